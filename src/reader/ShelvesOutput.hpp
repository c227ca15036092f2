#pragma once

#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "dbus/Freshness.hpp"
#include "dbus/ShelfInfo.hpp"

// The output forms of korvan-shelves: the readable table, the JSON document and the one status
// line of the check mode.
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

// Exit status of the check mode, as monitoring systems read a plugin's.
enum class CheckStatus { ok = 0, warning = 1, critical = 2, unknown = 3 };

struct CheckResult {
    CheckStatus status = CheckStatus::unknown;
    // One line: "KORVAN <OK|WARNING|CRITICAL|UNKNOWN> - <text>[ | <performance data>]".
    std::string line;
};

// The check of a freshness read at `nowMicroseconds` (since the epoch): OK for "Live", WARNING
// for "Stale", CRITICAL for "Starting" and "Defaults" (the record holds nothing read from the
// shelf), UNKNOWN for a state this reader does not know. The performance data give the age of
// the last complete update and of each section (left out while there is none) and the failed
// passes since.
CheckResult checkFreshness(const DBus::Freshness& freshness, uint64_t nowMicroseconds);

// The check when the freshness could not be read: `text` says why.
CheckResult checkFailure(CheckStatus status, std::string_view text);

}  // namespace korvan::reader
