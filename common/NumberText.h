// Numbers written as text: ports (environment variables, "host:port") and
// the counts and limits of requests and parameter files.
#pragma once

#include <cstddef>
#include <string>

// The port named by the leading decimal digits of `text`: 0 when `text`
// does not begin with a digit or the digits name no port in 1..65535.
// `digits`, when given, receives how many characters were read, so a caller
// that wants the whole text to be the number can say so.
int portNumber(const std::string& text, std::size_t* digits = nullptr);

// The leading decimal number of a text as C's atoi reads it (leading
// blanks, an optional sign, digits; 0 without digits), but held within the
// range of an int instead of undefined beyond it.
int leadingNumber(const std::string& text);
