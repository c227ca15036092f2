/*
 * Renders shelf readings and the record's freshness three ways: a text table for people, a
 * one-line check result with performance data, and JSON. printable and lineText escape every text
 * that came from the shelf before it reaches a terminal or the status line, while toJson keeps raw
 * values. Times arrive as microseconds since the epoch; clockText, ageSeconds and durationText
 * turn them into clock times and ages, and checkFreshness maps the record state to a check status.
 */
#include "reader/ShelvesOutput.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "logging/Utf8.hpp"

namespace korvan::reader {
namespace {

// Embeddings, overrides and isolates (U+202A-U+202E, U+2066-U+2069) turn the text after them
// around on a terminal, so a shelf's text could make a line read differently than it is.
bool isDirectionOverride(char32_t codePoint) {
    // Works on decoded code points; printable then escapes the encoded bytes one by one.
    return (codePoint >= 0x202A && codePoint <= 0x202E) ||
           (codePoint >= 0x2066 && codePoint <= 0x2069);
}

std::string phaseRow(const DBus::PhaseReadings& reading, std::string_view unit) {
    // Label left-aligned in 15 columns, then three readings 9 wide with two decimals, so the A, V
    // and W rows line up.
    return fmt::format("  {:<15} {:9.2f} {:9.2f} {:9.2f} {:<2} [{}]\n", printable(reading.label),
                       reading.line1, reading.line2, reading.line3, unit,
                       printable(reading.status));
}

void appendShelf(std::string& out, const DBus::ShelfInfo& shelf) {
    const DBus::DeviceIdentity& d = shelf.device;
    out += fmt::format("Shelf {}: manager {} {} s/n {} fw {} ({}, {}, power {})\n",
                       shelf.shelfNumber, printable(d.id), printable(d.model),
                       printable(d.serialNumber), printable(d.firmwareVersion),
                       printable(d.presence), printable(d.state), printable(d.powerState));
    out += phaseRow(shelf.inputCurrent, "A");
    out += phaseRow(shelf.inputVoltage, "V");
    out += phaseRow(shelf.inputPower, "W");
    const DBus::OutputReadings& o = shelf.output;
    out += fmt::format("  {:<15} {:.2f} V  {:.2f} A  {:.1f} W  of {:.0f} W = {:.0f}% [{}]\n",
                       printable(o.label), o.voltage, o.currentAmps, o.powerWatts, o.capacityWatts,
                       o.loadPercent, printable(o.status));
    out +=
        fmt::format("  {:<15} {}\n", printable(shelf.thermal.label), printable(shelf.thermal.text));
    // Slots are shown counting from 1, in vector order.
    for (size_t slot = 0; slot < shelf.supplies.size(); ++slot) {
        const DBus::SupplyEntry& s = shelf.supplies[slot];
        out += fmt::format("  slot {}: {:<6} {:<8} {:5.1f} {:5.1f} {:5.1f} °C  made {}\n", slot + 1,
                           printable(s.name), printable(s.status), s.sensor1, s.sensor2, s.sensor3,
                           printable(s.productionDate));
    }
}

nlohmann::json phaseJson(const DBus::PhaseReadings& p) {
    return {{"label", p.label},
            {"line1", p.line1},
            {"line2", p.line2},
            {"line3", p.line3},
            {"status", p.status}};
}

std::string_view statusWord(CheckStatus status) {
    // Any value not listed, unknown included, falls through to "UNKNOWN".
    switch (status) {
        case CheckStatus::ok:
            return "OK";
        case CheckStatus::warning:
            return "WARNING";
        case CheckStatus::critical:
            return "CRITICAL";
        case CheckStatus::unknown:
            break;
    }
    return "UNKNOWN";
}

// Text of the status line: printable, and without '|', which would start the performance data.
std::string lineText(std::string_view text) {
    std::string out;
    for (const char c : printable(text)) {
        // Escaped in printable's own \xNN style, so "a|b" appears as "a\x7Cb".
        if (c == '|') {
            out += "\\x7C";
        } else {
            out += c;
        }
    }
    return out;
}

// Whole seconds from `at` to `now`; 0 for a time ahead of the clock (the clock was set back).
uint64_t ageSeconds(uint64_t at, uint64_t now) { return now > at ? (now - at) / 1'000'000 : 0; }

// "42 s", "17 min", "5 h", "3 days", rounded down: readable at a glance; the performance data
// keep the seconds.
std::string durationText(uint64_t seconds) {
    // Each unit starts at twice its size: 119 gives "119 s", 120 gives "2 min", 7199 gives "119
    // min", 7200 gives "2 h" and 172800 gives "2 days".
    if (seconds < 120) return fmt::format("{} s", seconds);
    if (seconds < 120 * 60) return fmt::format("{} min", seconds / 60);
    if (seconds < 48 * 3600) return fmt::format("{} h", seconds / 3600);
    return fmt::format("{} days", seconds / 86400);
}

// A performance data label holds no space, '=' or quote. The section names never do; one that
// did would be left out rather than break the line.
bool plainLabel(std::string_view name) {
    // Only letters, digits, '_' and '-' pass; an empty name fails.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
    });
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += fmt::format("\\x{:02X}", byte);
        } else if (byte >= 0x80) {
            const logging::Utf8Character character = logging::decodeUtf8(text, at);
            // An invalid byte (length 0) still advances by one, so the scan never stalls and each
            // byte is looked at once.
            const size_t length = std::max<size_t>(character.length, 1);
            // A valid character is copied whole or escaped byte by byte: U+202E, encoded E2 80 AE,
            // becomes "\xE2\x80\xAE".
            const bool escape = character.length == 0 ||
                                logging::isC1Control(character.codePoint) ||
                                isDirectionOverride(character.codePoint);
            for (size_t i = 0; i < length; ++i) {
                if (escape) {
                    out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[at + i]));
                } else {
                    out += text[at + i];
                }
            }
            at += length;
            continue;
        } else {
            out += static_cast<char>(byte);
        }
        ++at;
    }
    return out;
}

std::string clockText(uint64_t microseconds, std::time_t now) {
    // 0 means the record holds no time at all.
    if (microseconds == 0) return "never";
    const auto seconds = static_cast<std::time_t>(microseconds / 1'000'000);
    std::tm at{};
    std::tm today{};
    // If either local-time conversion fails, the raw microsecond count is shown instead.
    if (localtime_r(&seconds, &at) == nullptr || localtime_r(&now, &today) == nullptr) {
        return fmt::format("{} µs", microseconds);
    }
    // The same local calendar day shows only the clock time, otherwise the date as well; the 19
    // characters of the long form fit the 32-byte buffer.
    const bool sameDay = at.tm_year == today.tm_year && at.tm_yday == today.tm_yday;
    char text[32];
    const size_t length =
        std::strftime(text, sizeof text, sameDay ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &at);
    return std::string(text, length);
}

std::string formatTable(const DBus::Freshness& freshness,
                        const std::vector<DBus::ShelfInfo>& shelves, std::time_t now) {
    std::string out = fmt::format("Record: {}, last complete update {}", printable(freshness.state),
                                  clockText(freshness.lastUpdate, now));
    if (freshness.consecutiveFailures != 0) {
        out += fmt::format(", {} failed passes since", freshness.consecutiveFailures);
    }
    out += '\n';
    if (!freshness.lastError.empty()) {
        out += fmt::format("  last error: {}\n", printable(freshness.lastError));
    }
    // When not Live, sections whose time differs from the last complete update are listed with
    // their own time.
    if (freshness.state != "Live") {
        std::string older;
        for (const auto& [section, at] : freshness.sectionUpdates) {
            if (at == freshness.lastUpdate) continue;
            older += fmt::format("{}{} {}", older.empty() ? "" : ", ", printable(section),
                                 clockText(at, now));
        }
        if (!older.empty()) out += "  sections: " + older + "\n";
    }
    for (const DBus::ShelfInfo& shelf : shelves) appendShelf(out, shelf);
    return out;
}

CheckResult checkFreshness(const DBus::Freshness& freshness, uint64_t nowMicroseconds) {
    CheckResult result;
    std::string text;
    // Only the four known state words map to a status; any other text, escaped for the line, gives
    // UNKNOWN.
    if (freshness.state == "Live") {
        result.status = CheckStatus::ok;
        text = "Live";
    } else if (freshness.state == "Stale") {
        result.status = CheckStatus::warning;
        text = "Stale";
    } else if (freshness.state == "Defaults") {
        result.status = CheckStatus::critical;
        text = "Defaults (the record was reset, nothing read since)";
    } else if (freshness.state == "Starting") {
        // After a start this lasts one cycle; it lasts on when the daemon cannot log in or the
        // shelf has been silent since the start, and the record then holds nothing but defaults.
        result.status = CheckStatus::critical;
        text = "Starting (nothing read from the shelf yet)";
    } else {
        result.status = CheckStatus::unknown;
        text = "unknown record state \"" + lineText(freshness.state) + "\"";
    }
    // With lastUpdate 0 the age would be the whole time since the epoch, so it is shown and
    // reported only for a nonzero time.
    const uint64_t age = ageSeconds(freshness.lastUpdate, nowMicroseconds);
    if (freshness.lastUpdate != 0) {
        text += ", last complete update " + durationText(age) + " ago";
    } else if (freshness.state != "Starting") {
        text += ", no complete update yet";
    }
    if (freshness.consecutiveFailures != 0) {
        text += fmt::format(", {} failed passes", freshness.consecutiveFailures);
    }
    if (!freshness.lastError.empty()) text += ", last error: " + lineText(freshness.lastError);

    std::string performance;
    // Each entry follows label=value;warn;crit;min with warn and crit empty and min 0, e.g.
    // "age=1020s;;;0 failures=3;;;0".
    if (freshness.lastUpdate != 0) performance += fmt::format("age={}s;;;0 ", age);
    performance += fmt::format("failures={};;;0", freshness.consecutiveFailures);
    for (const auto& [section, at] : freshness.sectionUpdates) {
        // Sections never updated (0) or with names unfit as labels are left out of the performance
        // data.
        if (at == 0 || !plainLabel(section)) continue;
        performance += fmt::format(" {}_age={}s;;;0", section, ageSeconds(at, nowMicroseconds));
    }
    // E.g. "KORVAN WARNING - Stale, last complete update 17 min ago, 3 failed passes |
    // age=1020s;;;0 failures=3;;;0".
    result.line = fmt::format("KORVAN {} - {} | {}", statusWord(result.status), text, performance);
    return result;
}

CheckResult checkFailure(CheckStatus status, std::string_view text) {
    // A failure line has no performance part, hence no '|'.
    return {status, fmt::format("KORVAN {} - {}", statusWord(status), lineText(text))};
}

nlohmann::json toJson(const DBus::Freshness& freshness,
                      const std::vector<DBus::ShelfInfo>& shelves) {
    // Section times go in as raw microsecond values, keyed by section name.
    nlohmann::json sections = nlohmann::json::object();
    for (const auto& [section, at] : freshness.sectionUpdates) sections[section] = at;
    nlohmann::json list = nlohmann::json::array();
    for (const DBus::ShelfInfo& shelf : shelves) {
        const DBus::DeviceIdentity& d = shelf.device;
        const DBus::OutputReadings& o = shelf.output;
        nlohmann::json supplies = nlohmann::json::array();
        for (const DBus::SupplyEntry& s : shelf.supplies) {
            supplies.push_back({{"name", s.name},
                                {"productionDate", s.productionDate},
                                {"status", s.status},
                                {"sensor1", s.sensor1},
                                {"sensor2", s.sensor2},
                                {"sensor3", s.sensor3}});
        }
        // All strings go in as stored; printable is used only for the text outputs.
        list.push_back({{"shelfNumber", shelf.shelfNumber},
                        {"device",
                         {{"presence", d.presence},
                          {"model", d.model},
                          {"serialNumber", d.serialNumber},
                          {"uuid", d.uuid},
                          {"powerState", d.powerState},
                          {"state", d.state},
                          {"id", d.id},
                          {"firmwareVersion", d.firmwareVersion}}},
                        {"inputCurrent", phaseJson(shelf.inputCurrent)},
                        {"inputVoltage", phaseJson(shelf.inputVoltage)},
                        {"inputPower", phaseJson(shelf.inputPower)},
                        {"output",
                         {{"label", o.label},
                          {"currentAmps", o.currentAmps},
                          {"voltage", o.voltage},
                          {"powerWatts", o.powerWatts},
                          {"capacityWatts", o.capacityWatts},
                          {"loadPercent", o.loadPercent},
                          {"status", o.status}}},
                        {"thermal", {{"label", shelf.thermal.label}, {"text", shelf.thermal.text}}},
                        {"supplies", std::move(supplies)}});
    }
    return {{"freshness",
             {{"state", freshness.state},
              {"lastUpdate", freshness.lastUpdate},
              {"sectionUpdates", std::move(sections)},
              {"consecutiveFailures", freshness.consecutiveFailures},
              {"lastError", freshness.lastError}}},
            {"shelves", std::move(list)}};
}

}  // namespace korvan::reader
