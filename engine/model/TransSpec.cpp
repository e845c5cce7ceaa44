/*
 * Compiles specification files into the table of FuncSpec models and derives the servlet plan from
 * it. A parse reads code lines through getCodeLine and drives a state machine: 0 expects a
 * transaction header, 1 a '{', 2 a statement, 3 the '}' after finish, 4 a catch. Each accepted
 * statement is recorded as a code and its white-space-free text. Installs wrap the parse so that a
 * failure undoes the open or replaced transaction, then regroup business processes and dump the
 * table. getServletList scans every stored statement for servlet references and enters each
 * instance into a host map with its own port.
 */
#include "model/TransSpec.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <iostream>
#include <stdexcept>

#include "model/EngineFiles.h"
#include "model/EngineInfo.h"
#include "model/Registry.h"
#include "model/ServletRef.h"
#include "inttostr.h"

namespace {

// The parser writes several trace lines per statement. Unbuffered standard
// error would cost one write per fragment; the lines are collected and
// written in large pieces instead, and always flushed before a public
// operation returns or throws, so nothing is left in the buffer at a fork.
std::string logBuffer;

// Writes the whole buffer in one call and empties it, so that another process's lines never fall
// inside one flushed piece.
void flushLog() {
    if (!logBuffer.empty()) {
        std::cerr.write(logBuffer.data(), static_cast<std::streamsize>(logBuffer.size()));
        std::cerr.flush();
        logBuffer.clear();
    }
}

void log(const std::string& line) {
    logBuffer += line;
    logBuffer += '\n';
    // At 64 KiB the buffer is flushed at once, so a long parse cannot grow it without bound;
    // smaller amounts wait for the flush at the end of the public operation.
    if (logBuffer.size() >= 64 * 1024) flushLog();
}

class LogFlush {
public:
    // Declared first in each public operation, so its destructor flushes on a normal return and
    // during an exception's unwinding alike.
    ~LogFlush() { flushLog(); }
};

const std::string dashes35(35, '-');

// A transaction's heading in the table dump and the requirement scan.
void logHeading(const std::string& name, const FuncSpec& f) {
    log(dashes35);
    log("Transaction: " + name);
    log(dashes35);
    if (f.lines.empty()) log("No functions recorded for this transaction");
}

void logStatement(int code, const std::string& text) {
    log("ACTI INFO: " + TransSpec::actionName(code));
    log("FUNC INFO: " + text);
}

std::string withoutSpace(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

bool startsWith(const std::string& s, const char* prefix) {
    // compare clips to the string's own length, so a string shorter than the prefix never matches.
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// A double quote without a second one after it.
bool oddQuote(const std::string& line) {
    std::string::size_type first = line.find('"');
    return first != std::string::npos && line.find('"', first + 1) == std::string::npos;
}

// The file in the specification directory, opened for reading; not open
// when it cannot be read or the directory is not known.
std::ifstream openSpecFile(const std::string& file) {
    std::ifstream in;
    // When the specification directory is not known, the stream stays unopened and each caller
    // reports the file as missing.
    if (EngineFiles::specDirSet()) in.open(EngineFiles::specDir() + "/" + file);
    return in;
}

const std::string missingFile = "TransSpec::TransSpec() Missing command file or D_EROR_TRANSSPECDIR not set! ";

// Calls visit(reference) for every servlet reference of a stored statement
// text: each ":" outside double quotes.
template <typename Visit>
void forEachReference(const std::string& text, const std::string& model, Visit visit) {
    bool quoted = false;
    for (std::string::size_type colon = 0; colon < text.size(); ++colon) {
        // In t="12:30" the first quote turns quoting on and the second turns it off, so the colon
        // between them is skipped.
        if (text[colon] == '"') quoted = !quoted;
        // A quoted text is a constant (a time of day, say), not a servlet
        // reference: scanning it would require an instance that never
        // exists and suspend the model for good.
        if (quoted || text[colon] != ':') continue;
        // A colon as the very first character has no host before it; out_of_range is a
        // std::logic_error, which SpecDirectory::checkNextStart turns into a runtime_error.
        if (colon == 0)
            throw std::out_of_range("Transaction specification error: no host name before ':' in " + text +
                                    " of transaction " + model);
        visit(ServletRef::at(text, colon));
    }
}

// Enters the referenced instance into the plan for `model`, with the next
// port of its host; an instance already planned for the same model is left
// as it is.
void requireInstance(std::map<std::string, HostInfo>& hosts, int basePort, const ServletRef& ref,
                     const std::string& model) {
    std::string host = ref.host;
    // Host names are lower-cased, so "Srv1" and "srv1" share one host entry and one port sequence.
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string& instance = ref.instance;
    const std::string type = Registry::typeOf(instance);

    if (hosts.find(host) == hosts.end()) {
        log("Adding host: " + host);
        // The first instance of a host gets basePort + 1: with basePort 5000 the instances get
        // 5001, 5002 and so on, in the order their references are met.
        hosts[host].nextPort = basePort + 1;
        log("Setting default assignable port to: " + int_to_str(basePort + 1));
    }
    HostInfo& h = hosts[host];
    if (h.types.find(type) == h.types.end()) {
        log("Adding servlet type: " + type);
        ServletTypeInfo& nt = h.types[type];
        // initServletType leaves available at 0, so the decrement below makes it -1 after the
        // first required instance and -2 after the second.
        EngineInfo::initServletType(nt);
        log("AVAILABLE " + int_to_str(nt.available));
        log("TOTAL " + int_to_str(nt.total));
    }
    ServletTypeInfo& ty = h.types[type];
    auto inst = ty.instances.find(instance);
    // The same instance named again by the same model, in a second statement say, adds nothing;
    // naming it from a different model is refused, because an instance carries a single modelName.
    if (inst != ty.instances.end()) {
        if (inst->second.modelName != model)
            throw std::runtime_error("Transaction specification error: Duplicate assignement of servlet " + instance +
                                     " to models " + inst->second.modelName + " and " + model);
        return;
    }
    // addInstance takes nextPort without checking it, so the range is tested here first.
    if (!h.portLeft())
        throw std::runtime_error("Transaction specification error: no TCP port left for servlet " + instance +
                                 " on host " + host + " (the port plan passes 65535)");
    ServletInstanceInfo& ni = h.addInstance(ty, instance);
    ni.modelName = model;
    // The new record is only planned: it is neither live, counted nor free.
    ni.live = false;
    ni.counted = false;
    ni.isFree = false;
    --ty.available;
    log("SUBTRACTING 1 FROM AVAILABLE: " + type + " available: " + int_to_str(ty.available));
    log("hostName " + host);
    log("servletType " + type);
}

// Walks the whole host map, so each call logs every instance planned so far, not only those of the
// latest transaction.
void logRequirements(const std::map<std::string, HostInfo>& hosts) {
    log("-------------- ******* SERVLET REQUIREMENTS FOR TRANSACTIONS ***** ---------------");
    Registry::forEachInstance(hosts, [](const std::string& host, const std::string& type, const ServletTypeInfo&,
                                        const std::string& name, const ServletInstanceInfo& instance) {
        log("******* Host Name ********************* " + host);
        log("******* Servlet type ****************** " + type);
        log("******* Servlet Instance Name ********* " + name);
        log("******* Transaction Name ************** " + instance.modelName);
        log(std::string(57, '-'));
    });
    log("-------------- *********************** END *********************** ---------------");
    log("Done!");
}

}  // namespace

const std::map<int, std::string> TransSpec::actionMapping = {
    {OpenBraces, "Open Braces"},
    {CloseBraces, "Close Braces"},
    {ConditionalStatement, "Conditional Statement"},
    {RunStatement, "Run Statement"},
    {Finish, "Finish"},
    {CatchStatement, "Catch Statement"},
    {TryStatement, "Try Statement"},
    {Assignement, "Assignement"},
    {DeclareSection, "Declare Section"},
    {CreateBO, "Create BO"},
    {Else, "Else"},
};

const std::string TransSpec::validAttributes = "persistentasynchronousreapply";

// A code missing from actionMapping is shown as its number, so the dump never fails on an unlisted
// code.
std::string TransSpec::actionName(int code) {
    auto it = actionMapping.find(code);
    return it == actionMapping.end() ? int_to_str(code) : it->second;
}

TransSpec::TransSpec() {}

// Builds a table from a single file. A failure throws out of the constructor, so the object never
// exists; nothing is rolled back.
TransSpec::TransSpec(std::string file) {
    LogFlush flush;
    log("PARSING COMMAND FILE: " + file);
    cmdFile = file;
    std::ifstream in = openSpecFile(file);
    if (!in.is_open()) {
        log("TransSpec::TransSpec() Missing command file! ");
        log("TransSpec::TransSpec() possible cause: D_EROR_TRANSSPECDIR not set: " + file);
        throw std::runtime_error(missingFile + file);
    }
    int state = 0;
    parse(in, state);
    // A file without any header yields an empty table, which is refused.
    if (transactions.empty()) throw std::runtime_error("TransSpec -> No transactions found!");
    dump();
}

TransSpec::~TransSpec() {}

void TransSpec::installTrans(std::string file) {
    LogFlush flush;
    log("INSTALL PARSING COMMAND FILE: " + file);
    // Cleared before parsing, so that a parse failing before its first header cannot restore a
    // backup left by an earlier install.
    replacing = false;
    cmdFile = file;
    std::ifstream in = openSpecFile(file);
    if (!in.is_open()) {
        log(missingFile + file);
        throw std::runtime_error(missingFile + file);
    }
    installFrom(in);
}

void TransSpec::installText(std::string file, const std::string& text) {
    LogFlush flush;
    log("INSTALL PARSING COMMAND FILE: " + file);
    replacing = false;
    cmdFile = file;
    std::istringstream in(text);
    installFrom(in);
}

// Only transName is undone after a failure, so transactions completed earlier in the same stream
// stay installed.
void TransSpec::installFrom(std::istream& in) {
    int state = 0;
    try {
        parse(in, state);
    } catch (const std::exception& e) {
        std::string message = e.what();
        restoreAfterFailure(state);
        // Rethrown with the same text, so every parse failure, a std::logic_error included, leaves
        // as a std::runtime_error.
        throw std::runtime_error(message);
    }
    // Checked on the whole table, so a stream that adds nothing still passes when the table
    // already holds models.
    if (transactions.empty()) throw std::runtime_error("TransSpec -> No transactions found!");
    rebuildBizProcs();
    dump();
}

void TransSpec::restoreAfterFailure(int state) {
    // A replaced definition is put back whether the new one failed while open or after it closed;
    // a new name is dropped only while its transaction is still open.
    if (replacing) {
        transactions.erase(transName);
        transactions[transName] = backup;
    } else if (state != 0) {
        // The transaction was still open: a half-parsed model must never run.
        transactions.erase(transName);
    }
}

// Regroups every model under its bizProcName from scratch, so a model that moved to another
// process leaves its old group. For Place and Cancel under "Orders", Orders.models becomes
// [Cancel, Place] in the table's order, and each group starts suspended.
void TransSpec::rebuildBizProcs() {
    bizProcs.clear();
    for (const auto& t : transactions) {
        BizProcInfo& bp = bizProcs[t.second.bizProcName];
        bp.models.push_back(t.first);
        bp.suspended = true;
    }
}

void TransSpec::parse(std::istream& in, int& state) {
    // Counting starts again for each stream, so line numbers in messages refer to the stream being
    // parsed.
    lineNumber = 0;
    state = 0;
    current_ = nullptr;
    // However the parse ends, the pointer must not outlive it: a failed
    // install may erase the record it points at.
    struct Forget {
        FuncSpec*& p;
        ~Forget() { p = nullptr; }
    } forget{current_};
    std::string line;
    // getCodeLine returns 0 for each code line and 1 at the end of the stream; a line left empty
    // after comment removal is skipped without a change of state.
    while (getCodeLine(in, line) == 0) {
        if (line.empty()) continue;
        switch (state) {
        case 0:
            state0(state, line);
            break;
        case 1:
            state1(state, line);
            break;
        case 2:
            state2(state, line);
            break;
        case 3:
            state3(state, line);
            break;
        default:
            state4(state, line);
            break;
        }
    }
}

int TransSpec::getCodeLine(std::istream& in, std::string& line) {
    for (;;) {
        if (!std::getline(in, line)) return 1;
        ++lineNumber;
        // A line is skipped whole when its first character is '#' or '/' or its second character
        // is '/'.
        if (line.empty() || line[0] == '#' || line[0] == '/' || (line.size() > 1 && line[1] == '/')) continue;
        std::string::size_type comment = line.find("//");
        // A trailing // comment is cut before trimming, so "run_method h:a.b.c // go" keeps only
        // the statement.
        if (comment != std::string::npos) line.erase(comment);
        std::string::size_type first = line.find_first_not_of(" \t");
        // A line holding only spaces and tabs comes back empty, which parse skips.
        if (first == std::string::npos) {
            line.clear();
        } else {
            std::string::size_type last = line.find_last_not_of(" \t");
            line = line.substr(first, last - first + 1);
        }
        return 0;
    }
}

void TransSpec::record(int code, const std::string& text) {
    // During a parse current_ points at the open record; the look-up by transName is used only
    // when it is null.
    FuncSpec& f = current_ != nullptr ? *current_ : transactions[transName];
    f.actions.push_back(code);
    f.lines.push_back(text);
}

void TransSpec::state0(int& state, std::string& line) {
    std::string bizProc = "Generic";
    // The text before the first '.' names the business process: "Orders.Place: persistent" gives
    // bizProc "Orders" and leaves "Place: persistent".
    std::string::size_type dot = line.find('.');
    if (dot != std::string::npos) {
        bizProc = line.substr(0, dot);
        line = line.substr(dot + 1);
        log("------------------------ Rest of String is: " + line);
    }
    log("------------------------ USING BizProcName: " + bizProc);
    std::string::size_type colon = line.find(':');
    if (colon == std::string::npos)
        throw std::runtime_error(int_to_str(lineNumber) + " - TransSpec -> Syntax error: transaction name expected\n" +
                                 line);
    transName = line.substr(0, colon);
    replacing = false;
    auto existing = transactions.find(transName);
    // A duplicate name keeps the old definition in backup and is erased, so the new record starts
    // empty instead of adding to the old statements.
    if (existing != transactions.end()) {
        log(int_to_str(lineNumber) + " - TransSpec -> duplicate transaction name: " + transName +
            " found in command file\n" + line);
        log("Attempting to replace with new definition");
        backup = existing->second;
        transactions.erase(existing);
        replacing = true;
    }
    FuncSpec& f = transactions[transName];
    current_ = &f;
    f.modelFile = cmdFile;
    f.bizProcName = bizProc;
    tryStack.clear();
    // The nesting stacks belong to one transaction; clearing them drops anything a previous header
    // left open.
    braceStack.clear();
    // From here the new transaction exists and is open: a failure in its
    // attributes must undo it like a failure in its statements.
    state = 1;
    if (colon + 1 < line.size()) {
        std::string::size_type from = line.find_first_not_of(" \t\n", colon + 1);
        // Attributes are read only when at least two characters follow the white space after the
        // colon: in "Place: p" the text "p" is ignored.
        if (from != std::string::npos && from + 1 < line.size()) getAttributes(transName, line.substr(from));
    }
    log("Found Transaction name: " + transName);
}

void TransSpec::getAttributes(std::string name, std::string text) {
    std::list<std::string>& store = (current_ != nullptr ? *current_ : transactions[transName]).attributes[name];
    store.clear();
    std::string::size_type pos = 0;
    for (;;) {
        // Spaces and commas before a word are skipped and the word runs to the next comma:
        // "persistent,reapply" stores "persistent" and then "reapply" under the transaction's
        // name.
        pos = text.find_first_not_of(" ,", pos);
        if (pos == std::string::npos) pos = text.size();
        std::string::size_type end = text.find(',', pos);
        std::string word = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        log("ADDING att: " + word + " to func/trans name: " + name);
        if (validAttributes.find(word) == std::string::npos)
            throw std::runtime_error(int_to_str(lineNumber) + " - TransSpec -> invalid attribute: " + word);
        store.push_back(word);
        if (end == std::string::npos) break;
        pos = end;
    }
    log("Attribute store is: ");
    for (const std::string& w : store) log(w);
}

void TransSpec::state1(int& state, std::string& line) {
    if (line.find('{') == std::string::npos)
        throw std::runtime_error(int_to_str(lineNumber) + " - TransSpec -> Syntax error: '{' expected\n" + line);
    log("Found open bracket");
    record(OpenBraces, withoutSpace(line));
    // Each '{' pushes one level; the transaction closes when the count falls back to zero.
    braceStack.push_back(1);
    state = 2;
}

bool TransSpec::isAssignement(std::string& line) {
    // Only the first '=' decides. It must not follow '<', '>' or '!' nor be followed by '=', so
    // "a==b" and "a<=b" are not assignments, while "x=h:S.o.f" is.
    std::string::size_type eq = line.find('=');
    if (eq == std::string::npos) return false;
    if (eq > 0 && (line[eq - 1] == '<' || line[eq - 1] == '>' || line[eq - 1] == '!')) return false;
    if (eq + 1 < line.size() && line[eq + 1] == '=') return false;
    if (oddQuote(line)) throw std::runtime_error("Mismatching \" in the assignement expression\n" + line);
    log("Found assignement statement");
    record(Assignement, withoutSpace(line));
    return true;
}

bool TransSpec::isRunStatement(std::string& line) {
    if (!startsWith(line, "run_method")) return false;
    // 10 is the length of "run_method". The method starts at the first non-blank character after
    // it and ends at ';', a blank, a tab, a newline or a backslash.
    std::string rest = line.substr(10);
    std::string::size_type first = rest.find_first_not_of(" \t\n");
    if (first == std::string::npos || rest.find(':', first) == std::string::npos)
        throw std::runtime_error(int_to_str(lineNumber) +
                                 " - TransSpec -> Syntax error: fully qualified method expected: "
                                 "host:object.field.method\n" +
                                 line);
    std::string::size_type colon = rest.find(':', first);
    std::string::size_type end = rest.find_first_of("; \t\n\\", first);
    std::string method = rest.substr(first, end == std::string::npos ? std::string::npos : end - first);
    log("methodName: " + method);
    log("hostName: " + rest.substr(first, colon - first));
    record(RunStatement, withoutSpace(method));
    return true;
}

bool TransSpec::isConditionStatement(std::string& line) {
    if (!startsWith(line, "if ")) return false;
    if (oddQuote(line)) throw std::runtime_error("Mismatching \" in the condition expression\n" + line);
    log("Found condition");
    // substr(2) drops "if", so "if h:S.o.f==1" is stored as "h:S.o.f==1"; state 1 then waits for
    // the block's '{'.
    record(ConditionalStatement, withoutSpace(line.substr(2)));
    return true;
}

void TransSpec::state2(int& state, std::string& line) {
    // Assignments and run statements are tried before the keywords and leave the state at 2.
    if (isAssignement(line) || isRunStatement(line)) return;
    if (isConditionStatement(line)) {
        state = 1;
    } else if (startsWith(line, "finish")) {
        log("Found finish");
        record(Finish, withoutSpace(line));
        state = 3;
    } else if (startsWith(line, "try")) {
        log("Found try");
        if (!tryStack.empty())
            throw std::runtime_error(int_to_str(lineNumber) +
                                     " - TransSpec -> Nesting of 'try/catch' statements is not supported");
        // The try records the brace depth it sits at. Inside the transaction's own brace it pushes
        // 1, its block raises the depth to 2, and the '}' that brings it back to 1 ends the try
        // and expects a catch (state 4).
        tryStack.push_back(static_cast<int>(braceStack.size()));
        record(TryStatement, withoutSpace(line));
        state = 1;
    } else if (startsWith(line, "}")) {
        log("Found close bracket in state 2");
        record(CloseBraces, withoutSpace(line));
        if (!braceStack.empty()) braceStack.pop_back();
        if (!tryStack.empty() && tryStack.back() == static_cast<int>(braceStack.size())) {
            tryStack.pop_back();
            state = 4;
        }
        // Depth zero means the transaction's outer '}' has closed it; the next code line must be a
        // header.
        if (braceStack.empty()) state = 0;
    } else if (startsWith(line, "create_bo")) {
        // create_bo records no statement; it only moves to state 1, which requires a '{' next.
        log("Found create_bo in state 2");
        state = 1;
    } else if (startsWith(line, "else")) {
        log("Found else in state 2");
        record(Else, withoutSpace(line));
        state = 1;
    } else {
        throw std::runtime_error(int_to_str(lineNumber) +
                                 " - TransSpec -> Syntax error: expected 'run_method', 'if' 'try', "
                                 "'create_bo' statement or '}' Found: " +
                                 line);
    }
}

void TransSpec::state3(int& state, std::string& line) {
    if (line.find('}') == std::string::npos)
        throw std::runtime_error(int_to_str(lineNumber) + " - TransSpec -> Syntax error: '}' expected\n" + line);
    log("Found close bracket in state 3");
    record(CloseBraces, withoutSpace(line));
    if (!braceStack.empty()) braceStack.pop_back();
    // After finish, the '}' either closes the transaction or returns to the enclosing block.
    state = braceStack.empty() ? 0 : 2;
}

void TransSpec::state4(int& state, std::string& line) {
    if (!startsWith(line, "catch"))
        throw std::runtime_error(int_to_str(lineNumber) + " - TransSpec -> Syntax error: 'catch' expected\n" + line);
    log("Found catch statement");
    record(CatchStatement, withoutSpace(line));
    // The catch needs its own '{' block, read in state 1.
    state = 1;
}

// actions and lines have the same length, so the code iterator advanced beside each line stays in
// range.
void TransSpec::dump() {
    LogFlush flush;
    for (const auto& t : transactions) {
        logHeading(t.first, t.second);
        auto code = t.second.actions.begin();
        for (const std::string& text : t.second.lines) logStatement(*code++, text);
        log(dashes35);
        log("");
    }
}

void TransSpec::getServletList(std::map<std::string, HostInfo>& hosts, int basePort) {
    LogFlush flush;
    log("Scanning transaction spec for servlet requirements");
    // The plan builds up in the caller's map, so a map reused across calls keeps its earlier
    // instances and ports.
    for (const auto& t : transactions) {
        const std::string& model = t.first;
        logHeading(model, t.second);
        auto code = t.second.actions.begin();
        for (const std::string& text : t.second.lines) {
            logStatement(*code++, text);
            forEachReference(text, model, [&](const ServletRef& ref) { requireInstance(hosts, basePort, ref, model); });
        }
        // Logged after each transaction, so the log shows the plan as it grows.
        logRequirements(hosts);
    }
}
