// The transaction table: every transaction ("model") compiled from the
// transaction specification files, by name, and the business processes.
//
// Language, one significant line at a time:
//   [bizProc "."] name ":" [attribute {"," attribute}]
//   "{"
//     statements: assignment, run_method host:instance.object.method,
//     if <condition>, else, try ... catch, finish, create_bo, nested blocks
//   "}"
// Each statement is stored as a code (ActionType) and its text with every
// white-space character removed; the interpreter gives them their meaning.
//
// Ownership: the table owns its FuncSpec and BizProcInfo values. The daemon
// keeps one current table; request children receive copies of its maps.
// Parsing happens only in the daemon (start-up and synchronous commands).
//
// Failures are std::runtime_error with the parser's message (line number
// first where there is one). A failed installTrans leaves no half-parsed
// transaction behind: a redefined transaction gets its previous definition
// back, and a new transaction that was still open when the error struck is
// removed; transactions completed before the error stay.
//
// REQUIRES: D_EROR_TRANSSPECDIR names the specification directory for
// installTrans and TransSpec(file).
#pragma once

#include <istream>
#include <list>
#include <map>
#include <string>

#include "model/BizProcInfo.h"
#include "model/FuncSpec.h"
#include "model/HostInfo.h"

class TransSpec {
public:
    // Statement codes stored in FuncSpec::actions. DeclareSection and
    // CreateBO are never recorded by the parser.
    enum ActionType {
        OpenBraces = 10,
        CloseBraces = 11,
        ConditionalStatement = 12,
        RunStatement = 13,
        Finish = 14,
        CatchStatement = 15,
        TryStatement = 16,
        Assignement = 17,
        DeclareSection = 18,
        CreateBO = 19,
        Else = 20
    };

    // Code -> name, used in the table dump and the requirement scan's log.
    static const std::map<int, std::string> actionMapping;
    // Name of a code; the decimal code itself for an unknown one.
    static std::string actionName(int code);
    // Allowed attribute words are the substrings of this text.
    static const std::string validAttributes;

    // An empty table. Call installTrans once per specification file.
    TransSpec();
    // A fresh table from the one file D_EROR_TRANSSPECDIR/file, without
    // business processes. Throws when the file cannot be opened, has a
    // syntax error, or defines no transaction.
    explicit TransSpec(std::string file);
    ~TransSpec();

    // Parses D_EROR_TRANSSPECDIR/file into this table, replacing transactions
    // of the same name, then rebuilds bizProcs and dumps the table to the log.
    void installTrans(std::string file);
    // The same for `text` given as the content of the file `file` (not read):
    // an upload is parsed before anything is stored.
    void installText(std::string file, const std::string& text);

    // Reads the next significant line: comment lines skipped, "//" tails cut,
    // blanks and tabs trimmed. Physical lines may be of any length. Counts
    // every physical line in lineNumber. Returns 0 with a line, 1 at the end.
    int getCodeLine(std::istream& in, std::string& line);

    // Enters into `hosts` every servlet instance that a stored statement
    // text names (host ":" instance), with the next port of its host; a host
    // first met here starts its run at basePort + 1. Text inside double
    // quotes is a constant and names nothing. Throws std::runtime_error on a
    // duplicate assignment of an instance to two models and when a port
    // would pass 65535, std::out_of_range on a reference without a host.
    void getServletList(std::map<std::string, HostInfo>& hosts, int basePort);

    // The parser's states: 0 header, 1 block opener, 2 statement,
    // 3 the "}" after finish, 4 the catch after a try block.
    void state0(int& state, std::string& line);
    void state1(int& state, std::string& line);
    void state2(int& state, std::string& line);
    void state3(int& state, std::string& line);
    void state4(int& state, std::string& line);
    // Statement classifiers of state 2; each records the statement when it
    // accepts the line.
    bool isAssignement(std::string& line);
    bool isRunStatement(std::string& line);
    bool isConditionStatement(std::string& line);
    // Parses a header's attribute list into the attributes of `name`.
    void getAttributes(std::string name, std::string text);
    // Writes the whole table to the log.
    void dump();

    std::map<std::string, FuncSpec> transactions;
    std::map<std::string, BizProcInfo> bizProcs;
    std::string cmdFile;        // file being parsed, relative to D_EROR_TRANSSPECDIR
    FuncSpec backup;            // previous definition of the transaction being redefined
    bool replacing = false;     // the last accepted header redefined a transaction
    std::list<int> braceStack;  // one entry per open block
    std::list<int> tryStack;    // block depth of each open try
    std::string transName;      // transaction being parsed
    int lineNumber = 0;         // physical lines read from the current file

private:
    // Parses one opened file into the table (state machine from state 0).
    // `state` is left as it was when a handler threw.
    void parse(std::istream& in, int& state);
    // installTrans and installText once the text is at hand.
    void installFrom(std::istream& in);
    // Appends a statement to transaction transName.
    void record(int code, const std::string& text);
    // Undoes the transaction that a failed installTrans was parsing.
    void restoreAfterFailure(int state);
    void rebuildBizProcs();

    // The record of transName while its statements are parsed (map nodes
    // never move), so that recording a statement needs no lookup. Set by
    // every accepted header; null outside a parse.
    FuncSpec* current_ = nullptr;
};
