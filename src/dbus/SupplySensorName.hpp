#pragma once

#include <optional>
#include <string_view>
#include <utility>

namespace DBus {

// Supply and sensor numbers of a temperature reading named "PSU <n> Sensor <k>" (read the
// way scanf reads that pattern), or nothing when the name has another form or a number is
// out of range (supplies 1 to 6, sensors 1 to 3).
std::optional<std::pair<int, int>> parseSupplySensorName(std::string_view name);

}  // namespace DBus
