#include "logging/LogText.hpp"

#include <fmt/format.h>

#include "logging/Utf8.hpp"

namespace korvan::logging {
namespace {

// Index at or before `at` where no UTF-8 continuation byte starts, so a cut never splits a
// multi-byte character.
size_t characterBoundary(std::string_view text, size_t at) {
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
        --at;
    }
    return at;
}

std::string cutMarker(size_t originalBytes) { return fmt::format("... [{} bytes]", originalBytes); }

void appendEscaped(std::string& out, unsigned char c) {
    switch (c) {
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default:
            out += fmt::format("\\x{:02X}", c);
    }
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::string sanitizeLogText(std::string_view message) {
    std::string out;
    out.reserve(std::min(message.size(), maxLogMessageBytes) + 16);
    // Escaping stops once the output is long enough to need the cut: only that much is read.
    size_t consumed = 0;
    while (consumed < message.size() && out.size() <= maxLogMessageBytes) {
        const auto c = static_cast<unsigned char>(message[consumed]);
        if (c < 0x80) {
            if (isControl(c)) {
                appendEscaped(out, c);
            } else {
                out += static_cast<char>(c);
            }
            ++consumed;
            continue;
        }
        // Journal lines, D-Bus strings and the status line must be UTF-8: a byte that starts
        // no valid character is escaped alone, a C1 control byte by byte.
        const Utf8Character character = decodeUtf8(message, consumed);
        if (character.length == 0) {
            appendEscaped(out, c);
            ++consumed;
        } else if (isC1Control(character.codePoint)) {
            for (size_t i = 0; i < character.length; ++i) {
                appendEscaped(out, static_cast<unsigned char>(message[consumed + i]));
            }
            consumed += character.length;
        } else {
            out.append(message.substr(consumed, character.length));
            consumed += character.length;
        }
    }
    if (consumed == message.size() && out.size() <= maxLogMessageBytes) return out;

    const std::string marker = cutMarker(message.size());
    size_t keep = maxLogMessageBytes - marker.size();
    // Never end inside an escape sequence: back off to the backslash that starts it.
    const size_t escape = out.rfind('\\', keep);
    if (escape != std::string::npos && keep - escape < 4) keep = escape;
    keep = characterBoundary(out, keep);
    out.resize(keep);
    return out + marker;
}

std::string excerpt(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    const size_t keep = characterBoundary(text, maxBytes);
    return std::string(text.substr(0, keep)) + cutMarker(text.size());
}

}  // namespace korvan::logging
