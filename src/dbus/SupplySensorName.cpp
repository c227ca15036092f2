/*
 * Recognises temperature reading names made of the text PSU, a supply number, optional white
 * space, the text Sensor and a sensor number, and returns both numbers when they lie in range.
 * readInteger follows the integer conversion of scanf, so white space before each number is
 * accepted.
 */
#include "dbus/SupplySensorName.hpp"

#include <cctype>
#include <cstddef>

#include "dbus/ShelfInfo.hpp"

namespace DBus {

namespace {

bool isScanfSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void skipSpace(std::string_view text, size_t& pos) {
    while (pos < text.size() && isScanfSpace(text[pos])) ++pos;
}

// A decimal integer as "%d" reads it (leading white space, optional sign, at least one
// digit). Values beyond a few digits are refused instead of wrapping around.
std::optional<int> readInteger(std::string_view text, size_t& pos) {
    skipSpace(text, pos);
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const size_t firstDigit = pos;
    long value = 0;
    bool tooLarge = false;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Further digits are still consumed but mark the number as too large, so a long digit run
        // fails instead of overflowing.
        if (value < 1000000) {
            value = value * 10 + (text[pos] - '0');
        } else {
            tooLarge = true;
        }
        ++pos;
    }
    // A sign with no digits after it, as in PSU-Sensor1, fails here.
    if (pos == firstDigit || tooLarge) return std::nullopt;
    return static_cast<int>(negative ? -value : value);
}

}  // namespace

std::optional<std::pair<int, int>> parseSupplySensorName(std::string_view name) {
    constexpr std::string_view prefix = "PSU";
    constexpr std::string_view middle = "Sensor";
    // The prefix must start the name; white space is skipped only after it.
    if (!name.starts_with(prefix)) return std::nullopt;
    size_t pos = prefix.size();
    const auto supply = readInteger(name, pos);
    if (!supply) return std::nullopt;
    skipSpace(name, pos);
    // substr stops at the end of the name, so a truncated middle is shorter and fails the compare.
    if (name.substr(pos, middle.size()) != middle) return std::nullopt;
    pos += middle.size();
    const auto sensor = readInteger(name, pos);
    if (!sensor) return std::nullopt;
    if (*supply < 1 || *supply > static_cast<int>(supplySlots) || *sensor < 1 || *sensor > 3) {
        return std::nullopt;
    }
    return std::pair{*supply, *sensor};
}

}  // namespace DBus
