#include "LogContext.hpp"

namespace korvan::logging {
namespace {

bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

size_t wordEnd(std::string_view text, size_t from) {
    while (from < text.size() && isWordChar(text[from])) ++from;
    return from;
}

}  // namespace

// The first "<word>::<word>" followed by optional blanks and "(", as the pattern
// (\w+)::(\w+)\s*\( finds it. Scanned by hand: this runs for every log statement.
std::string logContext(std::string_view prettyFunction) {
    const std::string_view text = prettyFunction;
    for (size_t start = 0; start < text.size();) {
        if (!isWordChar(text[start])) {
            ++start;
            continue;
        }
        const size_t classEnd = wordEnd(text, start);
        const size_t methodStart = classEnd + 2;
        if (text.substr(classEnd, 2) == "::") {
            const size_t methodEnd = wordEnd(text, methodStart);
            size_t next = methodEnd;
            while (next < text.size() && isSpace(text[next])) ++next;
            if (methodEnd > methodStart && next < text.size() && text[next] == '(') {
                return std::string(text.substr(start, classEnd - start)) +
                       "::" + std::string(text.substr(methodStart, methodEnd - methodStart));
            }
        }
        // A match cannot start inside this word either: its end is fixed by the "::" test.
        start = classEnd;
    }
    return "<unknown>::<unknown>";
}

}  // namespace korvan::logging
