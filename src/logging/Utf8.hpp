#pragma once

#include <cstddef>
#include <string_view>

namespace korvan::logging {

// One character read from UTF-8 text: how many bytes it takes and its code point.
struct Utf8Character {
    size_t length = 0;  // 0: the bytes at that place are not a valid character
    char32_t codePoint = 0;
};

// The character that starts at text[at], by the strict rules of UTF-8: a stray continuation
// byte, an overlong form, a surrogate, a value beyond U+10FFFF or a sequence cut short is no
// character (length 0), so that whoever escapes it escapes one byte and reads on.
constexpr Utf8Character decodeUtf8(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {1, lead};
    size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, smallest = 0x10000;
    } else {
        return {};
    }
    if (text.size() - at < length) return {};
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {};
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
    return {length, value};
}

// C1 control characters (U+0080-U+009F): terminals act on some of them like on ESC sequences.
constexpr bool isC1Control(char32_t codePoint) { return codePoint >= 0x80 && codePoint <= 0x9F; }

}  // namespace korvan::logging
