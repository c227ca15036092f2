#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvan::logging {

// Longest message that reaches the logger; longer ones are cut and end with "... [N bytes]".
inline constexpr size_t maxLogMessageBytes = 2048;
// A response body quoted in a log line is cut after this many bytes.
inline constexpr size_t loggedBodyBytes = 512;

// A message as it may go to the journal: journald splits at line breaks and reads a leading
// "<N>" as a priority, so text that came from the network must stay on one line, and the
// journal, D-Bus strings and the status line take only UTF-8. Bytes 0x00-0x1F and 0x7F become
// "\n", "\r", "\t" or "\xNN", and so do, as "\xNN" per byte, C1 controls (U+0080-U+009F) and
// every byte that is not part of a valid UTF-8 character; the result is at most
// maxLogMessageBytes long, cut on a character boundary, with the original size at its end.
std::string sanitizeLogText(std::string_view message);

// The first maxBytes of a text quoted in a log line (for example a response body), with
// "... [N bytes]" appended when it was longer.
std::string excerpt(std::string_view text, size_t maxBytes);

}  // namespace korvan::logging
