// Parsing time of the transaction specification language as the file
// grows: a generated file of 100,000 lines against one of 10,000. The
// parser should grow linearly (ratio about 10; the goal is at most 12).
// The parser's log goes to /dev/null, so its writes are still counted.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Forked.h"
#include "TempTree.h"
#include "model/TransSpec.h"

namespace {

// One transaction of 20 lines using every statement form.
void writeTransaction(std::ostream& out, int n) {
    out << "Orders.Charge" << n << ": persistent, reapply\n"
        << "{\n"
        << "    // look the account up first\n"
        << "    account = host" << n % 7 << ":Desk_" << n % 50 << ".Account.id\n"
        << "    if account == \"closed account\"\n"
        << "    {\n"
        << "        finish\n"
        << "    }\n"
        << "    else\n"
        << "    {\n"
        << "        amount = \"100\"\n"
        << "    }\n"
        << "    try\n"
        << "    {\n"
        << "        run_method host" << n % 7 << ":Desk_" << n % 50 << ".Account.Charge;\n"
        << "    }\n"
        << "    catch\n"
        << "    {\n"
        << "        sysResultString = \"charge failed\"\n"
        << "    }\n"
        << "}\n";
}

const int linesPerTransaction = 21;

std::string generate(const std::string& dir, int lines) {
    std::string name = "bench_" + std::to_string(lines) + ".trs";
    std::ofstream out(dir + "/" + name);
    for (int n = 0; n < lines / linesPerTransaction; ++n) writeTransaction(out, n);
    return name;
}

// Each round parses in a child of its own, as the engine parses once per
// start: a table freed in the same process would leave the allocator's
// clean-up to be billed to the next round. The best round counts; -1 when
// a round fails.
double secondsToParse(const std::string& file) {
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        Forked parse([&file] {
            auto start = std::chrono::steady_clock::now();
            TransSpec spec;
            spec.installTrans(file);
            std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            char text[32];
            std::snprintf(text, sizeof text, "%.9f", took.count());
            return std::string(text);
        });
        Forked::Outcome parsed = parse.wait(600000);
        if (parsed.exitCode != 0 || parsed.result.empty()) return -1;
        best = std::min(best, std::strtod(parsed.result.c_str(), nullptr));
    }
    return best;
}

}  // namespace

int main() {
    TempTree tree;
    setenv("D_EROR_TRANSSPECDIR", tree.spec().c_str(), 1);
    std::string small = generate(tree.spec(), 10000);
    std::string large = generate(tree.spec(), 100000);

    int savedErr = dup(2);
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 2);
    double tSmall = secondsToParse(small);
    double tLarge = secondsToParse(large);
    dup2(savedErr, 2);
    close(devNull);
    close(savedErr);

    if (tSmall <= 0 || tLarge <= 0) {
        std::fprintf(stderr, "bench_TransSpec: a parsing round failed\n");
        return 1;
    }
    double ratio = tLarge / tSmall;
    std::printf("parse 10,000 lines:  %.4f s\n", tSmall);
    std::printf("parse 100,000 lines: %.4f s\n", tLarge);
    std::printf("ratio: %.2f (goal <= 12)\n", ratio);
    return 0;
}
