#pragma once

#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "dbus/Freshness.hpp"
#include "dbus/ShelfInfo.hpp"

// The two output forms of korvan-shelves: the readable table and the JSON document.
namespace korvan::reader {

// The text with every control byte (and DEL) written as an escape ("\n", "\x1B", ...), and so,
// byte by byte, C1 controls, text-direction overrides and bytes that are not UTF-8, so that
// text from the shelf cannot move the cursor, recolour or reorder the operator's terminal.
std::string printable(std::string_view text);

// A time in microseconds since the epoch as local clock time: "HH:MM:SS" on the day of `now`,
// "YYYY-MM-DD HH:MM:SS" on any other day, "never" for 0.
std::string clockText(uint64_t microseconds, std::time_t now);

// The freshness line(s) first, then per shelf the manager, the three input rows, the output,
// the thermal summary and the six supply slots.
std::string formatTable(const DBus::Freshness& freshness,
                        const std::vector<DBus::ShelfInfo>& shelves, std::time_t now);

// {"freshness": {...}, "shelves": [...]}, with the field names listed in the help text.
nlohmann::json toJson(const DBus::Freshness& freshness,
                      const std::vector<DBus::ShelfInfo>& shelves);

}  // namespace korvan::reader
