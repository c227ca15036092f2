#pragma once

// The troubleshooting table of docs/OPERATING.md names, per fault, the log line an operator
// sees, with <...> standing for run-time values. A test that causes such a fault holds the
// row's line exactly as the guide quotes it, in a literal after a name ending in "row" or
// "Row" (docs_test finds it there), and fills in the values it knows.

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/LogCapture.hpp"

namespace korvan::test {

// A value the test cannot know in advance (a jittered wait, a library's reason): any text.
inline const std::string anyValue = "\x01";

// The row's line with its placeholders replaced, in order, by the values. Throws when the
// number of values is not the number of placeholders, so that a row that gained or lost one
// fails its test rather than matching loosely.
inline std::regex rowLine(const std::string& row, const std::vector<std::string>& values = {}) {
    static const std::string special = R"(\^$.|?*+()[]{})";
    auto escaped = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            if (special.find(c) != std::string::npos) out += '\\';
            out += c;
        }
        return out;
    };
    std::string pattern;
    size_t used = 0;
    size_t at = 0;
    for (size_t open = row.find('<'); open != std::string::npos; open = row.find('<', at)) {
        const size_t close = row.find('>', open);
        if (close == std::string::npos) break;
        if (used == values.size())
            throw std::invalid_argument("no value for a placeholder of: " + row);
        pattern += escaped(row.substr(at, open - at));
        const std::string& value = values[used++];
        pattern += value == anyValue ? ".+" : escaped(value);
        at = close + 1;
    }
    if (used != values.size()) throw std::invalid_argument("more values than placeholders: " + row);
    pattern += escaped(row.substr(at));
    return std::regex(pattern);
}

// Whether the log holds messages matching the lines in this order (others in between).
inline bool logShows(const LogCapture& log, const std::vector<std::regex>& lines) {
    size_t next = 0;
    for (const auto& line : log.lines()) {
        if (next < lines.size() && std::regex_match(line.message, lines[next])) ++next;
    }
    return next == lines.size();
}

}  // namespace korvan::test
