// Filling shelf 1 of the shelves record from the data holders.

#include <algorithm>
#include <cctype>
#include <cmath>

#include "data/ACInput.hpp"
#include "data/DCOutput.hpp"
#include "data/DeviceInfo.hpp"
#include "data/PSUInfo.hpp"
#include "data/Thermal.hpp"
#include "dbus/PowerEquipmentManagerAdapter.hpp"

namespace DBus {

namespace {

// An output voltage at or below lowVoltageBound uses the low-voltage capacity, and one at or above
// highVoltageBound uses the high one; between them computeOutputLoad interpolates.
constexpr double lowVoltageBound = 50.5;
constexpr double highVoltageBound = 54.5;

// The cast to unsigned char keeps std::isspace defined for negative char values.
bool isScanfSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void skipSpace(std::string_view text, size_t& pos) {
    while (pos < text.size() && isScanfSpace(text[pos])) ++pos;
}

// A decimal integer as "%d" reads it (leading white space, optional sign, at least one
// digit). Values beyond a few digits are refused instead of wrapping around.
std::optional<int> readInteger(std::string_view text, size_t& pos) {
    // White space is skipped before the sign but not between the sign and the digits, as with %d.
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
        // Digits are still consumed after the cap, so pos ends past the whole number. 9999999 is
        // read, but 10000000 or more sets tooLarge.
        if (value < 1000000) {
            value = value * 10 + (text[pos] - '0');
        } else {
            tooLarge = true;
        }
        ++pos;
    }
    // No digits, as in "PSU-" or "PSUx", gives no value.
    if (pos == firstDigit || tooLarge) return std::nullopt;
    return static_cast<int>(negative ? -value : value);
}

}  // namespace

// Accepts names such as "PSU2Sensor3" or "PSU 2 Sensor 3", and returns (supply, sensor) only for a
// supply in 1..supplySlots and a sensor in 1..3. Text after the sensor number is not checked, so
// "PSU1Sensor2x" also matches.
std::optional<std::pair<int, int>> parseSupplySensorName(std::string_view name) {
    constexpr std::string_view prefix = "PSU";
    constexpr std::string_view middle = "Sensor";
    if (!name.starts_with(prefix)) return std::nullopt;
    size_t pos = prefix.size();
    const auto supply = readInteger(name, pos);
    if (!supply) return std::nullopt;
    skipSpace(name, pos);
    // substr clamps at the end of the name, so a name that ends early compares short and fails.
    if (name.substr(pos, middle.size()) != middle) return std::nullopt;
    pos += middle.size();
    const auto sensor = readInteger(name, pos);
    if (!sensor) return std::nullopt;
    if (*supply < 1 || *supply > static_cast<int>(supplySlots) || *sensor < 1 || *sensor > 3) {
        return std::nullopt;
    }
    return std::pair{*supply, *sensor};
}

// Maps grading levels to the record's status texts; any other level reads UNKNOWN.
std::string statusWord(int level) {
    switch (level) {
        case levelNormal:
            return "OK";
        case levelWarning:
            return "WARNING";
        case levelCritical:
            return "ALARM";
        default:
            return "UNKNOWN";
    }
}

// Orders status texts so that a stronger one can replace a weaker one. An unknown text ranks 0, so
// it never replaces anything and any known text replaces it.
int supplyStatusRank(std::string_view status) {
    if (status == "ALARM") return 3;
    if (status == "WARNING") return 2;
    if (status == "OK") return 1;
    return 0;
}

namespace Server {

// Copies the identity onto the first shelf only; with no shelves nothing is recorded.
void PowerEquipmentManagerAdapter::updateDeviceInfo(const korvan::DeviceInfo& deviceInfo) {
    std::lock_guard lock(recordMutex_);
    if (shelves_.empty()) return;
    DeviceIdentity& device = shelves_.front().device;
    device.presence = deviceInfo.presence;
    device.model = deviceInfo.model;
    device.serialNumber = deviceInfo.serialNumber;
    device.uuid = deviceInfo.uuid;
    device.powerState = deviceInfo.powerState;
    device.state = deviceInfo.state;
    device.id = deviceInfo.id;
    device.firmwareVersion = deviceInfo.firmwareVersion;
}

void PowerEquipmentManagerAdapter::updateInput(const korvan::ACInput& input) {
    std::lock_guard lock(recordMutex_);
    if (shelves_.empty()) return;
    // Grading happens before any field is written, so the status texts below come from this
    // reading's levels; phases at 0 or below take no part.
    const PhaseLevels levels = evaluations_.evaluateInputPhases(
        input.voltageLine1ToNeutral, input.voltageLine2ToNeutral, input.voltageLine3ToNeutral,
        input.currentAmpsLine1, input.currentAmpsLine2, input.currentAmpsLine3);
    ShelfInfo& shelf = shelves_.front();
    shelf.inputCurrent = {"Input Current", input.currentAmpsLine1, input.currentAmpsLine2,
                          input.currentAmpsLine3, statusWord(phaseCurrentLevel(levels))};
    shelf.inputVoltage = {"Input Voltage", input.voltageLine1ToNeutral, input.voltageLine2ToNeutral,
                          input.voltageLine3ToNeutral, statusWord(phaseVoltageLevel(levels))};
    // Power carries the input's own state text rather than a grade, since no row of gradingLimits
    // covers power.
    shelf.inputPower = {"Input Power", input.powerWattsLine1ToNeutral,
                        input.powerWattsLine2ToNeutral, input.powerWattsLine3ToNeutral,
                        input.state};
}

void PowerEquipmentManagerAdapter::updateThermal(const korvan::Thermal& thermal) {
    std::lock_guard lock(recordMutex_);
    if (shelves_.empty()) return;
    ShelfInfo& shelf = shelves_.front();
    // The thermal summary is set to this fixed text on every call; the readings below go only into
    // the supply entries.
    shelf.thermal = {"Thermal Status", "No Valid Data"};
    for (const auto& reading : thermal.temperatures) {
        const auto numbers = parseSupplySensorName(reading.deviceName);
        if (!numbers) continue;
        const auto [supply, sensor] = *numbers;
        // Guards against a supply number that has no entry yet, for example before updateSupplies
        // has grown the list to supplySlots entries.
        if (static_cast<size_t>(supply) > shelf.supplies.size()) continue;
        SupplyEntry& entry = shelf.supplies[supply - 1];
        if (sensor == 2) {
            entry.sensor2 = reading.readingCelsius;
        } else if (sensor == 3) {
            entry.sensor3 = reading.readingCelsius;
        } else {
            // Only sensor 1 is graded. A non-normal level replaces the status outright, while a
            // normal one sets OK only when neither WARNING nor ALARM is already present.
            entry.sensor1 = reading.readingCelsius;
            const uint8_t level = evaluations_.evaluateAmbientTemperature(reading.readingCelsius);
            if (level != levelNormal) {
                entry.status = statusWord(level);
            } else if (entry.status != "ALARM" && entry.status != "WARNING") {
                entry.status = "OK";
            }
        }
    }
}

void PowerEquipmentManagerAdapter::updateSupplies(const korvan::PSUInfo& supplies) {
    std::lock_guard lock(recordMutex_);
    if (shelves_.empty()) return;
    std::vector<SupplyEntry>& entries = shelves_.front().supplies;
    // The list is grown to supplySlots entries so that unit numbers index it directly; a longer
    // list keeps its extra entries, which the count below ignores.
    if (entries.size() < supplySlots) entries.resize(supplySlots);

    // Each supply in its own slot: unit n in entry n - 1. A unit the shelf reports as not
    // there is emptied, so that it no longer counts; a unit that failed otherwise keeps
    // what it had.
    for (int unit : supplies.absentUnits) {
        // An absent unit's entry is reset to a default SupplyEntry; unit numbers out of range are
        // skipped.
        if (unit >= 1 && static_cast<size_t>(unit) <= supplySlots) entries[unit - 1] = {};
    }
    for (const korvan::PowerSupplyRecord& record : supplies.supplies) {
        if (record.unit < 1 || static_cast<size_t>(record.unit) > supplySlots) continue;
        SupplyEntry& entry = entries[record.unit - 1];
        // An entry counts as untouched while it is still named notAvailable and all three sensor
        // readings are 0.0. Only then does the reported state replace the status unconditionally.
        const bool untouched = entry.name == notAvailable && entry.sensor1 == 0.0 &&
                               entry.sensor2 == 0.0 && entry.sensor3 == 0.0;
        entry.name = record.name;
        entry.productionDate = record.productionDate;
        if (untouched) {
            entry.status = record.state;
            entry.sensor1 = entry.sensor2 = entry.sensor3 = 0.0;
        } else if (supplyStatusRank(record.state) > supplyStatusRank(entry.status)) {
            entry.status = record.state;
        }
    }
    // updateOutput passes this count to computeOutputLoad, so supplies must be updated before
    // output for the load to reflect the current units.
    presentSupplies_ = static_cast<int32_t>(
        std::count_if(entries.begin(), entries.begin() + supplySlots,
                      [](const SupplyEntry& entry) { return entry.name != notAvailable; }));
}

std::pair<double, double> PowerEquipmentManagerAdapter::computeOutputLoad(int32_t supplies,
                                                                          double powerWatts,
                                                                          double voltage) const {
    // The list never changes size after construction, so this read needs no lock.
    if (supplies <= 0 || shelves_.empty() || !(powerWatts > 0.0)) return {0.0, 0.0};

    // The table's last row is the fallback when no row matches the supply count exactly.
    const SupplyCapacityRow* row = &supplyCapacityTable[std::size(supplyCapacityTable) - 1];
    for (const auto& candidate : supplyCapacityTable) {
        if (candidate.supplies == static_cast<uint8_t>(supplies)) {
            row = &candidate;
            break;
        }
    }

    double capacity;
    if (voltage <= lowVoltageBound) {
        capacity = row->capacityLowVoltage;
    } else if (voltage >= highVoltageBound) {
        capacity = row->capacityHighVoltage;
    } else {
        // Interpolates linearly across the 4 V between the bounds, where 0.25 is one part per
        // volt. At 52.5 V this gives low + 2 × 0.25 × (high − low), halfway between the two
        // capacities.
        capacity =
            row->capacityLowVoltage + (voltage - lowVoltageBound) * 0.25 *
                                          (row->capacityHighVoltage - row->capacityLowVoltage);
    }
    // A zero, negative or NaN capacity yields no load rather than being divided by, but the
    // capacity is still reported.
    if (!(capacity > 0.0)) return {0.0, capacity};
    // The load is a whole percentage capped at 100: 1500 W over a 2000 W capacity gives 75, and
    // 2500 W gives 100.
    const double load = std::min(std::round(powerWatts / capacity * 100.0), 100.0);
    return {load, capacity};
}

void PowerEquipmentManagerAdapter::updateOutput(const korvan::DCOutput& output) {
    std::lock_guard lock(recordMutex_);
    if (shelves_.empty()) return;
    // computeOutputLoad takes no lock itself, so calling it while recordMutex_ is held cannot
    // deadlock.
    const auto [load, capacity] =
        computeOutputLoad(presentSupplies_, output.powerWatts, output.voltage);
    const uint8_t voltageLevel = evaluations_.evaluateOutputVoltage(output.voltage);
    const uint8_t currentLevel = evaluations_.evaluateOutputCurrent(output.currentAmps);
    // The status is the worse of the voltage and current grades; for example, a voltage warning
    // with a normal current reads WARNING.
    shelves_.front().output = {"Combined Output",
                               output.currentAmps,
                               output.voltage,
                               output.powerWatts,
                               capacity,
                               load,
                               statusWord(std::max(voltageLevel, currentLevel))};
}

}  // namespace Server
}  // namespace DBus
