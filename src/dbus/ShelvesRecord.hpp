#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbus/RangeEvaluation.hpp"
#include "dbus/ShelfInfo.hpp"

namespace korvan {
class DeviceInfo;
class ACInput;
class Thermal;
class PSUInfo;
class DCOutput;
}  // namespace korvan

namespace DBus {

// The shelves record (shelf 1 filled from the data holders, shelf 2 always default) and the
// grading record behind its status texts. Knows nothing of the bus and holds no lock: the
// owner serialises the calls.
//
// Each update operation replaces one section of shelf 1 from its holder. Device and input
// stand alone; the power supply slots are written by three sections that build on each
// other, so within a cycle they are updated in this order:
//   1. thermal:  each supply's sensors, and the status its ambient temperature grades to;
//   2. supplies: each supply's name and date (its state as the status of a slot the thermal
//                section did not grade), and the number of supplies present;
//   3. output:   the readings, graded, with the load against the rated capacity of the
//                supplies counted by the last supplies update.
class ShelvesRecord {
  public:
    static constexpr uint32_t shelfCount = 2;

    ShelvesRecord();

    const std::vector<ShelfInfo>& shelves() const { return shelves_; }
    int32_t presentSupplies() const { return presentSupplies_; }
    const ReadingEvaluations& evaluations() const { return evaluations_; }

    // Puts every shelf back to its default content; the shelf numbers, the supply count and
    // the grading record stay.
    void resetToDefaults();

    void updateDeviceInfo(const korvan::DeviceInfo& deviceInfo);
    void updateInput(const korvan::ACInput& input);
    void updateThermal(const korvan::Thermal& thermal);
    void updateSupplies(const korvan::PSUInfo& supplies);
    void updateOutput(const korvan::DCOutput& output);

  private:
    ShelfInfo& liveShelf() { return shelves_.front(); }
    void recordSensorReading(SupplyEntry& entry, int sensor, double celsius);

    std::vector<ShelfInfo> shelves_;
    int32_t presentSupplies_ = 0;
    ReadingEvaluations evaluations_;
};

// (load percent, capacity in W) of an output power with the given number of supplies: the
// rated capacity by supply count, the load in whole percent, at most 100. The voltage does
// not change the rating.
std::pair<double, double> computeOutputLoad(int32_t supplies, double powerWatts, double voltage);

// Status word of a grading level: "OK", "WARNING", "ALARM", else "UNKNOWN".
std::string statusWord(int level);

}  // namespace DBus
