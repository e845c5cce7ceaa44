// Any bytes as a transaction specification file end in a transaction table
// or in one of the parser's own error messages: never a crash, a hang, or
// an exception of another kind. The table that parses is also scanned for
// servlet requirements, whose failures are equally its own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <streambuf>
#include <string>

#include "model/HostInfo.h"
#include "model/TransSpec.h"

namespace {

// The parser logs several lines per statement; the fuzzer needs none.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c == EOF ? 0 : c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::string specDir;

void removeSpecDir() {
    std::remove((specDir + "/base.trs").c_str());
    std::remove((specDir + "/input.trs").c_str());
    std::remove(specDir.c_str());
}

void setUp() {
    static NullBuffer nothing;
    std::cerr.rdbuf(&nothing);
    char name[] = "/tmp/fuzz_TransSpec.XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    specDir = name;
    setenv("D_EROR_TRANSSPECDIR", specDir.c_str(), 1);
    std::atexit(removeSpecDir);
    // Redefinitions of these exercise the restore after a failure.
    std::ofstream(specDir + "/base.trs") << "T:\n{\na = b\n}\nOrders.U: persistent\n{\nrun_method h:S_0.o.m\n}\n";
}

bool startsWithLineNumber(const std::string& m, const std::string& tail) {
    std::string::size_type i = 0;
    while (i < m.size() && m[i] >= '0' && m[i] <= '9') ++i;
    return i > 0 && m.compare(i, tail.size(), tail) == 0;
}

void checkParserMessage(const std::string& m) {
    if (startsWithLineNumber(m, " - TransSpec -> ") || m.rfind("Mismatching \" in the ", 0) == 0 ||
        m == "TransSpec -> No transactions found!")
        return;
    std::abort();
}

void checkTable(TransSpec& spec) {
    for (const auto& t : spec.transactions)
        if (t.second.actions.size() != t.second.lines.size()) std::abort();
    std::map<std::string, HostInfo> hosts;
    try {
        spec.getServletList(hosts, 8001);
    } catch (const std::out_of_range&) {
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()).rfind("Transaction specification error: ", 0) != 0) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setUp(), true);
    (void)ready;
    {
        std::ofstream out(specDir + "/input.trs", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    TransSpec installed;
    installed.installTrans("base.trs");
    try {
        installed.installTrans("input.trs");
    } catch (const std::runtime_error& e) {
        checkParserMessage(e.what());
    }
    // Redefined or not, failed or not: no earlier transaction is lost.
    if (installed.transactions.count("T") == 0 || installed.transactions.count("U") == 0) std::abort();
    checkTable(installed);

    try {
        TransSpec reload("input.trs");
        checkTable(reload);
    } catch (const std::runtime_error& e) {
        checkParserMessage(e.what());
    }
    return 0;
}
