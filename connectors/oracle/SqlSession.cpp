#include "SqlSession.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "SqlDialect.h"

namespace {

constexpr int numwidth = 8;

// The call each function code of the cursor area names, for the log.
struct FunctionName {
    int code;
    const char* name;
};
constexpr FunctionName kFunctionNames[] = {
    {2, "OSQL"},
    {OciFc::Exec, "OEXEC, OEXN"},
    {6, "OBIND"},
    {OciFc::Defin, "ODEFIN"},
    {10, "ODSRBN"},
    {OciFc::Fetch, "OFETCH, OFEN"},
    {OciFc::Open, "OOPEN"},
    {OciFc::Close, "OCLOSE"},
    {22, "ODSC"},
    {24, "ONAME"},
    {26, "OSQL3"},
    {OciFc::Bndrv, "OBNDRV"},
    {30, "OBNDRN"},
    {34, "OOPT"},
    {52, "OCAN"},
    {OciFc::Parse, "OPARSE"},
    {56, "OEXFET"},
    {58, "OFLNG"},
    {OciFc::Descr, "ODESCR"},
    {62, "OBNDRA"},
    {63, "OBINDPS"},
    {64, "ODEFINPS"},
    {65, "OGETPI"},
    {66, "OSETPI"},
};

const char* functionName(int code) {
    for (const FunctionName& f : kFunctionNames)
        if (f.code == code) return f.name;
    return "not used";
}

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

SqlSession::~SqlSession() {
    // The areas release their logon themselves; in a child they release
    // nothing of the parent's (see DbBackend.h).
}

void SqlSession::openDB(const std::string& login, const std::string& password, const std::string& connect) {
    // The cursor's statement belongs to the old logon: both go first.
    if (isOpen_) closeDB();
    if (olog(&lda_, login.c_str(), -1, password.c_str(), -1, connect.c_str(), -1, 0) != 0) {
        logonFailed(errorText());
        throw std::runtime_error("olog() - Cannot connect as " + login);
    }
    if (oopen(&cda_, &lda_) != 0) {
        logonFailed(errorText());
        ologof(&lda_);
        throw std::runtime_error("oopen() - Cannot open oracle");
    }
    isOpen_ = true;
    lost_ = false;
    loggedOn();
    login_ = login;
    password_ = password;
    connect_ = connect;
}

void SqlSession::loggedOn() {
    logonFailed_ = false;
    logonSchedule_.reset();
}

// A database that is down fails every logon the same way: its text is
// logged with the first failure only.
void SqlSession::logonFailed(const std::string& text) {
    if (!logonFailed_) logError(text);
    logonWait(text);
}

void SqlSession::logonWait(const std::string& why) {
    if (!logonFailed_)
        std::cerr << "Waiting for the database: logging on again after " << OutageSchedule::firstPauseSecs
                  << " s, doubling to " << OutageSchedule::longestPauseSecs << " s" << std::endl;
    logonFailed_ = true;
    lostText_ = why;
    logonSchedule_.failed();
}

bool SqlSession::logonDue() const { return !logonFailed_ || logonSchedule_.due(); }

void SqlSession::logOnAnew() {
    oclose(&cda_);
    ologof(&lda_);
    if (olog(&lda_, login_.c_str(), -1, password_.c_str(), -1, connect_.c_str(), -1, 0) != 0 ||
        oopen(&cda_, &lda_) != 0) {
        const std::string text = errorText();
        logonFailed(text);
        throw std::runtime_error("olog() - Cannot connect as " + login_ + ": " + text);
    }
    lost_ = false;
    loggedOn();
}

void SqlSession::logOnAgain() {
    logOnAnew();
    std::cerr << "Logged on to the database again" << std::endl;
}

void SqlSession::logOnAgainWhenDue() {
    if (!isOpen_ || !lost_ || !logonDue()) return;
    try {
        logOnAgain();
    } catch (const std::exception&) {
        // Noted on the schedule; the outage's text was logged at its start.
    }
}

void SqlSession::renewInDaemon() {
    if (!isOpen_) return;
    lost_ = true;
    lostText_ = "no logon of this process yet";
    try {
        logOnAnew();
    } catch (const std::exception& e) {
        std::cerr << "ERR: " << e.what() << std::endl;
    }
}

void SqlSession::closeDB() {
    if (oclose(&cda_) != 0) std::cerr << "Error closing cursor!" << std::endl;
    if (ologof(&lda_) != 0) std::cerr << "Error logging off!" << std::endl;
    std::cerr << "Logged off" << std::endl;
    isOpen_ = false;
    lost_ = false;
}

void SqlSession::giveUpLogon(const std::string& why) {
    closeDB();
    logonWait(why);
}

const SqlDialect& SqlSession::dialect() const {
    if (!lda_.conn) throw std::runtime_error("the database is not open");
    return lda_.conn->dialect();
}

void SqlSession::executeMethod(Map& request, const std::map<std::string, ServletObjectInfo>& objs,
                               const std::string& assignedName, const std::string& getSql, const std::string& setSql) {
    auto object = request.find("sysObject");
    if (object == request.end()) throw std::runtime_error("executeMethod() - Missing sysObject in input data");
    // Without its logon the connector knows no tables: the outage is the
    // answer, not an unknown object.
    if (!isOpen_ && logonFailed_) throw std::runtime_error("no connection to the database: " + lostText_);
    auto info = objs.find(object->second);
    if (info == objs.end()) throw std::runtime_error("executeMethod() - unknown object requested: " + object->second);
    std::string method = request.count("sysMethod") ? request["sysMethod"] : "";
    if (!info->second.methods.count(method))
        throw std::runtime_error("executeMethod() - unknown method requested: " + method);
    std::cerr << "Calling: " << assignedName << "." << object->second << "." << method << std::endl;
    if (method == "Get") {
        std::cerr << "doGet for object " << object->second << std::endl;
        if (!getSql.empty()) executeSql(request, getSql);
    } else if (method == "Set") {
        if (!setSql.empty()) executeSql(request, setSql);
    }
}

void SqlSession::executeSql(Map& m, const std::string& statement) {
    // A cut statement could run as a different one.
    if (statement.size() >= sizeof sql_statement_)
        throw std::runtime_error("1 - Hitting fatal error in parse statement longer than " +
                                 std::to_string(sizeof sql_statement_ - 1) + " bytes");
    if (lost_) {
        if (!logonDue()) throw std::runtime_error("no connection to the database: " + lostText_);
        logOnAgain();
    }
    std::snprintf(sql_statement_, sizeof sql_statement_, "%s", statement.c_str());
    std::cerr << "---------------------- " << sql_statement_ << std::endl;
    const char* failure = nullptr;
    int parsed = oparse(&cda_, sql_statement_, -1, 0, 2);
    if (parsed == DbCode::SessionEnded) {
        // The server ended the session while it sat idle (a restart): found
        // before anything of this statement ran, so the statement goes
        // once more on a new logon. Only a failed logon starts the wait.
        lost_ = true;
        lostText_ = errorText();
        std::cerr << "The database ended the session (" << lostText_ << "): logging on again" << std::endl;
        logOnAgain();
        parsed = oparse(&cda_, sql_statement_, -1, 0, 2);
    }
    if (parsed != 0) {
        failure = "1 - Hitting fatal error in parse ";
    } else {
        sql_function_ = cda_.ft;
        if (!std::strstr(sql_statement_, "TRIGGER") && do_binds(sql_statement_) < 0)
            failure = "2 - Hitting fatal error do_bind() in parse ";
    }
    int count = 0;
    if (!failure && sql_function_ == OCI_FT_QUERY && (count = describe_define()) < 0)
        failure = "3 - Hitting fatal error do_bind() in parse ";
    if (!failure && oexec(&cda_) != 0) failure = "4 - Hitting fatal error do_bind() in parse ";
    if (failure) {
        std::string message = std::string(failure) + sql_statement_;
        std::cerr << message << std::endl;
        std::string text = oci_error();
        // A statement left prepared would hold an SQLite handle open while
        // the daemon is idle, for a poller forked then to inherit.
        cda_.statement.reset();
        // The statement may have run: it is not sent again, but the next
        // one logs on at once.
        if (lda_.conn && lda_.conn->lost() && !lost_) {
            lost_ = true;
            lostText_ = text;
        }
        throw std::runtime_error(message + ": " + text);
    }
    if (sql_function_ == OCI_FT_QUERY) {
        print_header(m, count);
        print_rows(m, count);
    }
}

// Placeholders bind NULL: the daemon's standard input is /dev/null, and a
// daemon started from a terminal must never stop to read one.
int SqlSession::do_binds(char* text) {
    bool quoted = false;
    int bound = 0;
    for (char* p = text; *p; ++p) {
        if (*p == '\'') {
            quoted = !quoted;
            continue;
        }
        if (quoted || *p != ':') continue;
        // "::" is a cast, not a placeholder.
        if (p[1] == ':') {
            ++p;
            continue;
        }
        char* name = p + 1;
        char* end = name;
        while (isNameChar(*end) && end - name < 31) ++end;
        if (end == name) continue;
        char saved = *end;
        // The name ends the text from here on, so the error report shows
        // the statement up to the placeholder that binding reached.
        *end = '\0';
        std::cerr << "Binding NULL to :" << name << std::endl;
        if (bound >= maxColumns || obndrv(&cda_, name, -1, nullptr, 0, OciExt::Char, -1, &nullIndicator_) != 0) {
            oci_error();
            return -1;
        }
        ++bound;
        if (saved == '\0') break;
        p = end;
    }
    return bound;
}

int SqlSession::describe_define() {
    int n;
    for (n = 1; n <= maxColumns; ++n) {
        Desc& d = desc_[n - 1];
        Def& f = def_[n - 1];
        d.nameLength = sizeof d.name - 1;
        std::memset(d.name, 0, sizeof d.name);
        if (odescr(&cda_, n, &d.size, &d.type, d.name, &d.nameLength, &d.displaySize, &d.precision, &d.scale,
                   &d.nullOk) != 0)
            break;
        int rc;
        if (d.type == DbType::Number) {
            d.size = numwidth;
            if (d.scale != 0) {
                d.type = OciExt::Float;
                rc = odefin(&cda_, n, &f.real, sizeof f.real, OciExt::Float, -1, &f.indicator, nullptr, -1, -1,
                            &f.length, &f.code);
            } else {
                d.type = OciExt::Integer;
                rc = odefin(&cda_, n, &f.integer, sizeof f.integer, OciExt::Integer, -1, &f.indicator, nullptr, -1, -1,
                            &f.length, &f.code);
            }
        } else {
            if (d.type == DbType::Date)
                d.size = 9;
            else if (d.type == 11)
                d.size = 18;
            int length = std::min<int>(d.size + 1, sizeof f.text);
            rc =
                odefin(&cda_, n, f.text, length, OciExt::String, -1, &f.indicator, nullptr, -1, -1, &f.length, &f.code);
        }
        if (rc != 0) {
            oci_error();
            return -1;
        }
    }
    if (n > maxColumns) return maxColumns;
    const Desc& d = desc_[n - 1];
    std::cerr << ">>>>>>>>>>>>>>>>>>>>>>>>>>>>> " << d.name << "\n"
              << "dbtype: " << d.type << "\n"
              << "buflen: " << d.size << "\n"
              << "nullok: " << d.nullOk << "\n"
              << "dsize: " << d.displaySize << "\n"
              << "scale: " << d.scale << std::endl;
    if (cda_.rc == DbCode::NotInSelectList) return n - 1;
    oci_error();
    return -1;
}

void SqlSession::print_header(Map& m, int count) {
    for (int i = 0; i < count; ++i)
        m["sysColumnName" + std::to_string(i)] = std::string(desc_[i].name, desc_[i].nameLength);
}

void SqlSession::print_rows(Map& m, int count) {
    bool indexed = m.count("sysIndex") && m["sysIndex"] == "True";
    for (int row = 0;; ++row) {
        int rc = ofetch(&cda_);
        if (rc == DbCode::NoDataFound) break;
        if (rc != 0 && rc != DbCode::FetchedNull) {
            // A row that cannot be read whole is not stored, and the next
            // fetch would likely fail the same way.
            std::cerr << "Fetch failed, row " << row << " not stored and the remaining rows skipped" << std::endl;
            oci_error();
            break;
        }
        for (int i = 0; i < count; ++i) {
            std::string header = "sysColumnName" + std::to_string(i);
            if (!m.count(header))
                std::cerr << "<<<<<<<<<<<------------------COLUMN NOT FOUND "
                             "------------------------------------->>>>>>>>>>>>>>>>>>>>>>>"
                          << std::endl;
            std::string name = std::string(desc_[i].name, desc_[i].nameLength);
            std::cerr << "Doing colName: " << name << std::endl;
            const Def& f = def_[i];
            if (f.indicator < 0) continue;
            char value[64];
            std::string text;
            if (desc_[i].type == OciExt::Integer) {
                std::snprintf(value, sizeof value, "%lld", static_cast<long long>(f.integer));
                text = value;
            } else if (desc_[i].type == OciExt::Float) {
                std::snprintf(value, sizeof value, "%f", f.real);
                text = value;
            } else {
                text = f.text;
            }
            m[indexed ? name + std::to_string(row) : name] = text;
        }
    }
}

std::string SqlSession::oci_error() {
    std::string text = errorText();
    logError(text);
    return text;
}

std::string SqlSession::errorText() {
    char message[512];
    int code = cda_.lda ? cda_.rc : lda_.rc;
    oerhms(&lda_, code, message, sizeof message);
    std::string text = message;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

void SqlSession::logError(const std::string& text) const {
    std::cerr << "\n-- ORACLE ERROR --\n" << text << "\n";
    std::cerr << "Processing OCI function " << functionName(cda_.fc) << "\n" << std::flush;
}
