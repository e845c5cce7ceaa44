// Port numbers written as text (environment variables, "host:port").
#pragma once

#include <cstddef>
#include <string>

// The port named by the leading decimal digits of `text`: 0 when `text`
// does not begin with a digit or the digits name no port in 1..65535.
// `digits`, when given, receives how many characters were read, so a caller
// that wants the whole text to be the number can say so.
int portNumber(const std::string& text, std::size_t* digits = nullptr);
