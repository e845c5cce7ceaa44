// The statement loop of a transaction: blocks, if/else, try/catch, finish,
// assignments and comparisons. Servlet calls are in ProcessMsgServletCalls.
#include <stdexcept>

#include "model/InterpreterLog.h"
#include "interpreter/ProcessMsg.h"
#include "model/TransSpec.h"
#include "inttostr.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Compares the leading decimal numbers of two texts that both begin with a
// digit, as integers of any size: no conversion, so nothing can overflow.
int compareLeadingNumbers(const std::string& a, const std::string& b) {
    auto digits = [](const std::string& s) {
        size_t end = 0;
        while (end < s.size() && isDigit(s[end])) ++end;
        size_t start = 0;
        while (start + 1 < end && s[start] == '0') ++start;
        return s.substr(start, end - start);
    };
    // Example: "007x" and "12" give "7" and "12", and the shorter run is the smaller number, so
    // the result is -1. Only the leading runs count, so "12abc" equals "12".
    std::string x = digits(a), y = digits(b);
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return x.compare(y);
}

// Needs two characters so that a lone quote is not taken as an empty literal.
bool isLiteral(const std::string& operand) {
    return operand.size() >= 2 && operand.front() == '"' && operand.back() == '"';
}

}  // namespace

void ProcessMsg::runStatements() {
    // One entry per try entered and not yet closed by its catch; only whether it is empty is
    // tested.
    std::list<int> tryStack;
    while (!actions.empty()) {
        int code = actions.front();
        std::string text = lines.front();
        switch (code) {
        case TransSpec::OpenBraces:
        case TransSpec::CloseBraces:
            nextCodeLine();
            break;
        // skipElse holds the code line of each else whose if took its branch; conditionStatement
        // records it.
        case TransSpec::Else:
            // The block behind an else runs only when its if did not.
            if (skipElse.count(codeLine))
                nextScope(actions, lines);
            else
                nextCodeLine();
            break;
        case TransSpec::ConditionalStatement:
            conditionStatement(text, data, actions, lines);
            break;
        case TransSpec::RunStatement:
            runStatement(text, data, actions, lines);
            break;
        // Emptying both lists ends the loop at once, so no later catch or close brace runs.
        case TransSpec::Finish:
            lines.clear();
            actions.clear();
            break;
        case TransSpec::CatchStatement:
            if (!tryStack.empty()) {
                // The try block ran to its end: its catch block is skipped.
                nextScope(actions, lines);
                tryStack.pop_back();
            } else {
                // Reached when the error path below has already popped the try, so the catch block
                // runs.
                nextCodeLine();
            }
            break;
        case TransSpec::TryStatement:
            tryStack.push_back(TransSpec::TryStatement);
            nextCodeLine();
            break;
        case TransSpec::Assignement:
            assignement(text, data, actions, lines);
            break;
        default:
            throw std::runtime_error("ERR: unknown action encountered: " + int_to_str(code));
        }
        // Checked after every statement. Inside a try, a status of "-1" drops lines up to, but not
        // including, the next catch, and pops the try so that the catch case lets its block run.
        // With no open try, the status is ignored here.
        if (data["sysResultStatus"] == "-1" && !tryStack.empty()) {
            logParts("sysResultStatus == -1 is TRUE Moving on to 'catch' scope\n");
            while (!actions.empty() && actions.front() != TransSpec::CatchStatement) nextCodeLine();
            tryStack.pop_back();
        }
    }
}

// Both lists must be non-empty. Popping them together keeps their fronts on the same line and
// keeps codeLine matching the skipElse keys.
void ProcessMsg::nextCodeLine() {
    lines.pop_front();
    actions.pop_front();
    ++codeLine;
}

// Consumes the opening statement and everything up to the brace that closes its block, leaving
// that brace for the loop's CloseBraces case. Example: for if, {, x, {, y, }, } the inner open
// brace raises depth to 2, the inner close lowers it to 1, and the outer close stops the walk.
void ProcessMsg::nextScope(std::list<int>& actions, std::list<std::string>& lines) {
    auto consume = [&]() {
        lines.pop_front();
        actions.pop_front();
        ++codeLine;
    };
    consume();
    // Counting braces rather than block-opening statements also skips the
    // bare blocks that create_bo leaves behind.
    int depth = 0;
    while (!actions.empty()) {
        int code = actions.front();
        if (code == TransSpec::CloseBraces) {
            if (depth <= 1) return;
            --depth;
        } else if (code == TransSpec::OpenBraces) {
            ++depth;
        }
        consume();
    }
}

// Returns 1 when the condition holds and its block is entered, and 0 when the block is skipped.
int ProcessMsg::conditionStatement(std::string& text, Map& data, std::list<int>& actions,
                                   std::list<std::string>& lines) {
    if (debugOn(data)) logParts("Doing CONDITION Statement\n", text, '\n');
    if (!evalExpr(text, data)) {
        nextScope(actions, lines);
        return 0;
    }
    // Find the end of this if's block; an else right behind it is skipped
    // when the loop reaches it.
    int offset = 1;
    int depth = 0;
    auto it = actions.begin();
    for (++it; it != actions.end(); ++it, ++offset) {
        if (*it == TransSpec::OpenBraces) {
            ++depth;
        } else if (*it == TransSpec::CloseBraces) {
            if (depth <= 1) break;
            --depth;
        }
    }
    if (it != actions.end() && ++it != actions.end() && *it == TransSpec::Else) skipElse.insert(codeLine + offset + 1);
    nextCodeLine();
    return 1;
}

void ProcessMsg::assignement(std::string& text, Map& data, std::list<int>& actions, std::list<std::string>& lines) {
    if (debugOn(data)) logParts("Doing ASSIGNEMENT Statement\n", text, '\n');
    removeSpaces(text);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    size_t eq = text.find('=');
    std::string name = text.substr(0, eq);
    std::string expr = eq == std::string::npos ? "" : text.substr(eq + 1);
    std::string value;
    // Any quote in the line makes the right side a literal, and its first and last characters are
    // cut.
    if (text.find('"') != std::string::npos) {
        value = expr.size() >= 2 ? expr.substr(1, expr.size() - 2) : "";
    } else {
        // A name not yet in data is first fetched with loadField; its current value is then copied
        // into the target.
        if (data.find(expr) == data.end()) loadField(expr);
        value = data[expr];
    }
    data[name] = value;
    nextCodeLine();
}

bool ProcessMsg::evalExpr(std::string& text, Map& data) {
    removeSpaces(text);
    // The two-character operators come first so that a<=b splits at <= and not at <. The first
    // operator in this list that occurs anywhere wins, not the leftmost one in the text.
    static const char* const operators[] = {"==", "!=", "<=", ">=", ">", "<"};
    std::string op;
    size_t at = std::string::npos;
    for (const char* candidate : operators) {
        at = text.find(candidate);
        if (at != std::string::npos) {
            op = candidate;
            break;
        }
    }
    if (op.empty()) throw std::runtime_error("Syntax error encountered during evaluation of expression:\n" + text);

    auto valueOf = [&](const std::string& operand) {
        if (isLiteral(operand)) return operand.substr(1, operand.size() - 2);
        if (data.find(operand) == data.end()) loadField(operand);
        return data[operand];
    };
    std::string left = valueOf(text.substr(0, at));
    std::string right = valueOf(text.substr(at + op.size()));

    // Two sides that both start with a digit compare as numbers, and all others as byte strings:
    // "10" > "9" holds, while "a10" < "a9".
    int order = !left.empty() && !right.empty() && isDigit(left[0]) && isDigit(right[0])
                    ? compareLeadingNumbers(left, right)
                    : left.compare(right);
    if (op == "==") return order == 0;
    if (op == "!=") return order != 0;
    if (op == "<=") return order <= 0;
    if (op == ">=") return order >= 0;
    if (op == ">") return order > 0;
    return order < 0;
}

// Blanks go only before the first double quote, so literal text keeps its spaces; with no quote,
// find gives npos and every blank goes.
void ProcessMsg::removeSpaces(std::string& text) {
    size_t quote = text.find('"');
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (i < quote && (text[i] == ' ' || text[i] == '\t')) continue;
        out += text[i];
    }
    text.swap(out);
}
