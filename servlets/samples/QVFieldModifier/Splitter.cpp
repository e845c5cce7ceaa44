#include "Splitter.h"

#include <cctype>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The leading digits of a token as a width. A number too large for size_t
// saturates: such a width reaches past the end of any value anyway.
size_t leadingNumber(const std::string& token) {
    const size_t most = std::numeric_limits<size_t>::max();
    size_t n = 0;
    for (char c : token) {
        if (!isDigit(c)) break;
        size_t digit = static_cast<size_t>(c - '0');
        n = n > (most - digit) / 10 ? most : n * 10 + digit;
    }
    return n;
}

std::vector<std::string> tokens(const std::string& config) {
    std::string cleaned;
    for (char c : config)
        if (!isBlank(c)) cleaned += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<std::string> result;
    size_t start = 0;
    for (;;) {
        size_t comma = cleaned.find(',', start);
        result.push_back(cleaned.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return result;
}

// Where a soft part that starts at p and may reach e (< value's length)
// ends: before the last whitespace within the width, so the next part
// begins with it. A part without whitespace is cut at the width.
size_t softEnd(const std::string& v, size_t p, size_t e) {
    size_t cut = e;
    while (cut > p && !isBlank(v[cut - 1])) --cut;
    return cut > p ? cut - 1 : e;
}

}  // namespace

int Splitter::run(std::map<std::string, std::string>& request) {
    auto method = request.find("sysMethod");
    if (method != request.end() && method->second == "Get") return Get(request);
    return 0;
}

int Splitter::Set(std::map<std::string, std::string>&) {
    std::fprintf(stderr, "Set Splitter\n");
    return 0;
}

int Splitter::Get(std::map<std::string, std::string>& request) {
    auto fail = [&request](const char* text) {
        request["sysResultStatus"] = "-1";
        request["sysResultString"] = text;
        return 0;
    };
    auto field = request.find("sysSplitField");
    if (field == request.end()) return fail("ERR: Missing sysSplitField parameter");
    auto config = request.find("sysSplitConfig");
    if (config == request.end()) return fail("ERR: Missing sysSplitConfig parameter");
    auto source = request.find(field->second);
    if (source == request.end()) return fail("ERR: Request split field was not found in data set");

    std::vector<size_t> widths;
    hardMode = false;
    for (const std::string& token : tokens(config->second)) {
        std::printf("Token - %s\n", token.c_str());
        if (!token.empty() && isDigit(token[0]))
            widths.push_back(leadingNumber(token));
        else if (token == "HARD")
            hardMode = true;
    }

    const std::string name = field->second;
    const std::string v = source->second;
    const size_t length = v.size();
    size_t p = 0;
    size_t n = 0;
    for (; n < widths.size() && p < length; ++n) {
        size_t e = widths[n] >= length - p ? length : p + widths[n];
        if (!hardMode && e < length) e = softEnd(v, p, e);
        request[name + "_Split" + std::to_string(n)] = v.substr(p, e - p);
        p = e;
    }
    for (; n < widths.size(); ++n) request.emplace(name + "_Split" + std::to_string(n), "");
    return 0;
}
