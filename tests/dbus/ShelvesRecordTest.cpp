// Filling shelf 1 from the data holders: the record on its own, no bus.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "RecordTestSupport.hpp"
#include "data/ACInput.hpp"
#include "data/DCOutput.hpp"
#include "data/DeviceInfo.hpp"
#include "data/PSUInfo.hpp"
#include "data/Thermal.hpp"
#include "dbus/ShelvesRecord.hpp"

namespace korvan::test {
namespace {

using DBus::ShelfInfo;
using DBus::SupplyEntry;

class RecordAssembly : public ::testing::Test {
  protected:
    ShelfInfo shelf1() { return shelvesRecord.shelves().at(0); }

    void thermal(std::vector<TemperatureReading> readings) {
        Thermal holder;
        holder.temperatures = std::move(readings);
        shelvesRecord.updateThermal(holder);
    }

    void supplies(std::vector<PowerSupplyRecord> records, std::vector<int> absent = {}) {
        PSUInfo holder;
        holder.supplies = std::move(records);
        holder.absentUnits = std::move(absent);
        shelvesRecord.updateSupplies(holder);
    }

    static PowerSupplyRecord record(int unit, std::string name, std::string state) {
        PowerSupplyRecord r;
        r.unit = unit;
        r.name = std::move(name);
        r.productionDate = "2024-01-0" + std::to_string(r.name.size() % 10);
        r.state = std::move(state);
        return r;
    }

    DBus::ShelvesRecord shelvesRecord;
};

TEST_F(RecordAssembly, OutputLoadAndCapacity) {
    struct Case {
        int32_t supplies;
        double power;
        double voltage;
        double load;
        double capacity;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {0, 5000, 54, 0, 0},         // no supplies: nothing, whatever the power
        {-1, 5000, 54, 0, 0},        //
        {3, 0, 54, 0, 0},            // no power
        {3, -10, 54, 0, 0},          //
        {3, nan, 54, 0, 0},          //
        {3, 5400, 54.0, 50, 10800},  //
        {1, 1818, 50, 51, 3600},     // 50.5 % rounds up
        {1, 1782, 50, 50, 3600},     // 49.5 % rounds up as well
        {1, 1780, 50, 49, 3600},     //
        {2, 7164, 50, 100, 7200},    // 99.5 % rounds up
        {1, 4000, 50, 100, 3600},    // 111 % is capped
        {6, 10800, 52.5, 50, 21600},
        {5, 9000, 56, 50, 18000},
        {4, 1440, 50.5, 10, 14400},
        {7, 1800, 50, 50, 3600},  // no such row: the one-supply row
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.supplies << " supplies, " << c.power << " W, " << c.voltage << " V");
        const auto [load, capacity] = DBus::computeOutputLoad(c.supplies, c.power, c.voltage);
        EXPECT_EQ(load, c.load);
        EXPECT_EQ(capacity, c.capacity);
    }
}

TEST_F(RecordAssembly, OutputSectionIsGradedByTheWorseOfVoltageAndCurrent) {
    struct Case {
        double voltage;
        double current;
        const char* status;
    };
    const Case cases[] = {{50.5, 52, "OK"},    {50.9, 52, "WARNING"}, {50.5, 60, "WARNING"},
                          {53, 0, "ALARM"},    {53, 52, "ALARM"},     {50.5, 81, "ALARM"},
                          {45.4, 52, "ALARM"}, {50.3, 10, "WARNING"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.voltage << " V, " << c.current << " A");
        DCOutput output;
        output.voltage = c.voltage;
        output.currentAmps = c.current;
        output.powerWatts = 2500;
        shelvesRecord.updateOutput(output);
        // No supply is present yet: capacity and load stay 0 whatever the power.
        EXPECT_EQ(shelf1().output, (DBus::OutputReadings{"Combined Output", c.current, c.voltage,
                                                         2500, 0, 0, c.status}));
    }
}

TEST_F(RecordAssembly, OutputUsesTheSupplyCountOfTheLastSupplyUpdate) {
    supplies(
        {record(1, "PSU1", "Enabled"), record(2, "PSU2", "Enabled"), record(3, "PSU3", "Enabled")});
    ASSERT_EQ(shelvesRecord.presentSupplies(), 3);
    DCOutput output;
    output.voltage = 54.0;
    output.currentAmps = 100;
    output.powerWatts = 5400;
    shelvesRecord.updateOutput(output);
    EXPECT_EQ(shelf1().output,
              (DBus::OutputReadings{"Combined Output", 100, 54.0, 5400, 10800, 50, "ALARM"}));
}

TEST_F(RecordAssembly, InputSectionsCarryReadingsAndGrades) {
    struct Case {
        double voltages[3];
        double currents[3];
        const char* voltageStatus;
        const char* currentStatus;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 0}, "OK", "OK"},  // never read: zeros, graded as normal
        {{230, 0, 310}, {5, 5, 5}, "ALARM", "OK"},
        {{230, 231, 229}, {20, 5, 5}, "OK", "WARNING"},
        {{180, 231, 229}, {5, 26, 5}, "WARNING", "ALARM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.voltages[0] << "/" << c.currents[0]);
        ACInput input;
        input.voltageLine1ToNeutral = c.voltages[0];
        input.voltageLine2ToNeutral = c.voltages[1];
        input.voltageLine3ToNeutral = c.voltages[2];
        input.currentAmpsLine1 = c.currents[0];
        input.currentAmpsLine2 = c.currents[1];
        input.currentAmpsLine3 = c.currents[2];
        input.powerWattsLine1ToNeutral = c.voltages[0] * c.currents[0];
        input.powerWattsLine2ToNeutral = 2;
        input.powerWattsLine3ToNeutral = 3;
        shelvesRecord.updateInput(input);
        const ShelfInfo shelf = shelf1();
        EXPECT_EQ(shelf.inputVoltage,
                  (DBus::PhaseReadings{"Input Voltage", c.voltages[0], c.voltages[1], c.voltages[2],
                                       c.voltageStatus}));
        EXPECT_EQ(shelf.inputCurrent,
                  (DBus::PhaseReadings{"Input Current", c.currents[0], c.currents[1], c.currents[2],
                                       c.currentStatus}));
        // Input power is not graded: its status is the circuit's state text, empty if unread.
        EXPECT_EQ(shelf.inputPower,
                  (DBus::PhaseReadings{"Input Power", c.voltages[0] * c.currents[0], 2, 3, ""}));
    }
    ACInput enabled;
    enabled.state = "Enabled";
    shelvesRecord.updateInput(enabled);
    EXPECT_EQ(shelf1().inputPower.status, "Enabled");
}

TEST_F(RecordAssembly, DeviceSectionIsCopiedUnchanged) {
    DeviceInfo unread;  // a holder whose reads all failed: empty texts replace the defaults
    shelvesRecord.updateDeviceInfo(unread);
    EXPECT_EQ(shelf1().device, (DBus::DeviceIdentity{"", "", "", "", "", "", "", ""}));

    DeviceInfo info;
    info.presence = "Enabled";
    info.model = "RMU-2";
    info.serialNumber = "SN123";
    info.uuid = "0f2c";
    info.powerState = "On";
    info.state = "Enabled";
    info.id = "RMU1";
    info.firmwareVersion = "1.2.3";
    info.manufacturer = "not copied";
    shelvesRecord.updateDeviceInfo(info);
    EXPECT_EQ(shelf1().device, (DBus::DeviceIdentity{"Enabled", "RMU-2", "SN123", "0f2c", "On",
                                                     "Enabled", "RMU1", "1.2.3"}));
}

TEST_F(RecordAssembly, ThermalReadingsFillSupplySensorsAndStatus) {
    thermal({{"PSU 2 Sensor 1", 40},
             {"PSU 2 Sensor 2", 41.5},
             {"PSU 2 Sensor 3", 42.25},
             {"PSU 1 Sensor 1", 25},
             {"PSU 3 Sensor 2", 30}});
    ShelfInfo shelf = shelf1();
    EXPECT_EQ(shelf.thermal, (DBus::ThermalSummary{"Thermal Status", "No Valid Data"}));
    EXPECT_EQ(shelf.supplies[1], (SupplyEntry{"N/A", "N/A", "WARNING", 40, 41.5, 42.25}));
    EXPECT_EQ(shelf.supplies[0], (SupplyEntry{"N/A", "N/A", "OK", 25, 0, 0}));
    // Only sensor 1 is graded.
    EXPECT_EQ(shelf.supplies[2], (SupplyEntry{"N/A", "N/A", "N/A", 0, 30, 0}));

    // A normal reading leaves a warning or an alarm in place; a non-normal one replaces it.
    thermal({{"PSU 2 Sensor 1", 30}, {"PSU 1 Sensor 1", 56}});
    shelf = shelf1();
    EXPECT_EQ(shelf.supplies[1].status, "WARNING");
    EXPECT_EQ(shelf.supplies[1].sensor1, 30);
    EXPECT_EQ(shelf.supplies[0].status, "ALARM");
    thermal({{"PSU 1 Sensor 1", 20}});
    EXPECT_EQ(shelf1().supplies[0].status, "ALARM");
    thermal({{"PSU 1 Sensor 1", 2}});
    EXPECT_EQ(shelf1().supplies[0].status, "WARNING");

    // Readings of any other form change nothing.
    const std::vector<SupplyEntry> before = shelf1().supplies;
    thermal({{"PSU 7 Sensor 1", 90},
             {"PSU 1 Sensor 4", 90},
             {"Inlet PSU 1 Sensor 1", 90},
             {"PSU 0 Sensor 1", 90},
             {"PS", 90},
             {"", 90},
             {"PSU 4294967297 Sensor 1", 90}});
    EXPECT_EQ(shelf1().supplies, before);
}

// Every supply keeps its own slot, whichever units answered.
TEST_F(RecordAssembly, SuppliesStayInTheirOwnSlots) {
    auto all = [] {
        std::vector<PowerSupplyRecord> records;
        for (int unit = 1; unit <= 6; ++unit) {
            records.push_back(record(unit, "PSU" + std::to_string(unit), "Enabled"));
        }
        return records;
    };
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& entry : shelf1().supplies) out.push_back(entry.name);
        return out;
    };
    using Names = std::vector<std::string>;

    // Only unit 2 answers: entry 2 holds it, the others stay empty.
    supplies({record(2, "PSU2", "Enabled")});
    EXPECT_EQ(names(), (Names{"N/A", "PSU2", "N/A", "N/A", "N/A", "N/A"}));
    EXPECT_EQ(shelf1().supplies[1].status, "Enabled");
    EXPECT_EQ(shelvesRecord.presentSupplies(), 1);

    supplies(all());
    EXPECT_EQ(shelvesRecord.presentSupplies(), 6);

    // Unit 3 is pulled (404): its entry is emptied and no longer counts; the others stay put.
    auto withoutThree = all();
    withoutThree.erase(withoutThree.begin() + 2);
    supplies(withoutThree, {3});
    EXPECT_EQ(names(), (Names{"PSU1", "PSU2", "N/A", "PSU4", "PSU5", "PSU6"}));
    EXPECT_EQ(shelf1().supplies[2], SupplyEntry{});
    EXPECT_EQ(shelvesRecord.presentSupplies(), 5);

    // Unit 3 is back; then it fails otherwise (no record, not absent): it keeps its entry.
    supplies(all());
    EXPECT_EQ(names()[2], "PSU3");
    supplies(withoutThree);
    EXPECT_EQ(names()[2], "PSU3");
    EXPECT_EQ(shelvesRecord.presentSupplies(), 6);

    // Records with a unit outside 1 to 6 go nowhere.
    supplies({record(0, "zero", "Enabled"), record(7, "seven", "Enabled")});
    EXPECT_EQ(names(), (Names{"PSU1", "PSU2", "PSU3", "PSU4", "PSU5", "PSU6"}));
}

// A supply's state ("Enabled", "Absent", ...) is its slot's status only until the thermal
// section grades the slot: a grade is never replaced by a state.
TEST_F(RecordAssembly, SupplyStateNeverReplacesAThermalGrade) {
    thermal({{"PSU 1 Sensor 1", 25},
             {"PSU 2 Sensor 1", 40},
             {"PSU 3 Sensor 1", 60},
             {"PSU 4 Sensor 1", 25},
             {"PSU 5 Sensor 1", 40}});
    supplies({record(1, "A", "Enabled"), record(2, "B", "Absent"), record(3, "C", "Enabled"),
              record(4, "D", "UnavailableOffline"), record(5, "E", "Disabled"),
              record(6, "F", "Enabled")});
    const ShelfInfo shelf = shelf1();
    const char* expected[] = {"OK", "WARNING", "ALARM", "OK", "WARNING", "Enabled"};
    const char* names[] = {"A", "B", "C", "D", "E", "F"};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(shelf.supplies[i].status, expected[i]);
        EXPECT_EQ(shelf.supplies[i].name, names[i]);
        EXPECT_EQ(shelf.supplies[i].productionDate, record(0, names[i], "").productionDate);
    }
    // Sensors written by the thermal section stay.
    EXPECT_EQ(shelf.supplies[2].sensor1, 60);
}

TEST_F(RecordAssembly, ResetRestoresDefaultsAndKeepsCountsAndGrades) {
    DeviceInfo info;
    info.presence = "Enabled";
    shelvesRecord.updateDeviceInfo(info);
    ACInput input;
    input.voltageLine1ToNeutral = 150;
    shelvesRecord.updateInput(input);
    thermal({{"PSU 1 Sensor 1", 30}, {"PSU 2 Sensor 2", 31}});
    supplies({record(1, "PSU1", "Enabled"), record(2, "PSU2", "Enabled")});
    DCOutput output;
    output.voltage = 50.5;
    output.powerWatts = 3600;
    shelvesRecord.updateOutput(output);
    ASSERT_NE(shelvesRecord.shelves(), defaultShelves());
    const DBus::ReadingEvaluations grades = shelvesRecord.evaluations();

    shelvesRecord.resetToDefaults();
    EXPECT_EQ(shelvesRecord.shelves(), defaultShelves());
    EXPECT_EQ(shelvesRecord.presentSupplies(), 2);
    EXPECT_EQ(shelvesRecord.evaluations(), grades);

    // After a reset, an entry that the thermal section wrote is no longer untouched: the
    // supply's state text only replaces the thermal status if it ranks higher.
    thermal({{"PSU 1 Sensor 1", 40}, {"PSU 2 Sensor 2", 31}});
    supplies({record(1, "PSU1", "Enabled"), record(2, "PSU2", "Enabled")});
    const ShelfInfo shelf = shelf1();
    EXPECT_EQ(shelf.supplies[0],
              (SupplyEntry{"PSU1", record(1, "PSU1", "").productionDate, "WARNING", 40, 0, 0}));
    // Touched only by a sensor 2 reading: status stays "N/A" ("Enabled" ranks no higher).
    EXPECT_EQ(shelf.supplies[1],
              (SupplyEntry{"PSU2", record(2, "PSU2", "").productionDate, "N/A", 0, 31, 0}));
    EXPECT_EQ(shelvesRecord.shelves().at(1), DBus::defaultShelf(2));
}

}  // namespace
}  // namespace korvan::test
