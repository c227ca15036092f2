/*
 * Tests four pieces of the grading code. The first grades single readings against limit tables.
 * The second is ReadingEvaluations, which keeps each quantity's latest check and derives the worst
 * level from them, including the three-phase input grading that packs a voltage level and a
 * current level into one value. The last two are the status words for levels and the parser of
 * supply sensor names. Levels are 0 for normal, 1 for warning and 2 for critical, as the expected
 * description texts show.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dbus/RangeEvaluation.hpp"
#include "dbus/ShelvesRecord.hpp"
#include "dbus/SupplySensorName.hpp"

namespace DBus {
namespace {

// NaN fails every comparison with a limit, so the cases expect it to grade as normal.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// One expected grading: the quantity, its name in the limits table, the reading, the level and the
// exact description text.
struct RangeCase {
    Graded quantity;
    const char* name;
    double value;
    uint8_t level;
    const char* text;
};

// Limits are strict: a reading equal to a limit stays at the milder level, so 173 V against a
// critical low of 173 is only a warning, as is 308 V against a critical high of 308. Numbers in
// the texts have six significant digits, so 1234567 prints as 1.23457e+06. A reading of -40 A
// grading normal shows that InputCurrent has no low limits, and -300 staying a warning shows that
// AmbientTemperature has no critical low.
TEST(RangeEvaluation, GradesAgainstStrictLimitsWithExactTexts) {
    const RangeCase cases[] = {
        {Graded::InputVoltage, "InputVoltage", 150, 2,
         "InputVoltage below critical low (150 < 173)"},
        {Graded::InputVoltage, "InputVoltage", 173, 1,
         "InputVoltage below warning low (173 < 190)"},
        {Graded::InputVoltage, "InputVoltage", 190, 0, "InputVoltage within normal range"},
        {Graded::InputVoltage, "InputVoltage", 230.5, 0, "InputVoltage within normal range"},
        {Graded::InputVoltage, "InputVoltage", 295, 0, "InputVoltage within normal range"},
        {Graded::InputVoltage, "InputVoltage", 308, 1,
         "InputVoltage above warning high (308 > 295)"},
        {Graded::InputVoltage, "InputVoltage", 308.5, 2,
         "InputVoltage above critical high (308.5 > 308)"},
        {Graded::InputVoltage, "InputVoltage", 1234567, 2,
         "InputVoltage above critical high (1.23457e+06 > 308)"},
        {Graded::InputCurrent, "InputCurrent", 0.5, 0, "InputCurrent within normal range"},
        {Graded::InputCurrent, "InputCurrent", -40, 0, "InputCurrent within normal range"},
        {Graded::InputCurrent, "InputCurrent", 19.6, 0, "InputCurrent within normal range"},
        {Graded::InputCurrent, "InputCurrent", 19.61, 1,
         "InputCurrent above warning high (19.61 > 19.6)"},
        {Graded::InputCurrent, "InputCurrent", 25.5, 2,
         "InputCurrent above critical high (25.5 > 25)"},
        {Graded::OutputVoltage, "OutputVoltage", 51, 1,
         "OutputVoltage above warning high (51 > 50.875)"},
        {Graded::OutputVoltage, "OutputVoltage", 50.3, 1,
         "OutputVoltage below warning low (50.3 < 50.375)"},
        {Graded::OutputVoltage, "OutputVoltage", 45.4, 2,
         "OutputVoltage below critical low (45.4 < 45.5)"},
        {Graded::OutputCurrent, "OutputCurrent", 60, 1,
         "OutputCurrent above warning high (60 > 59.2)"},
        {Graded::OutputCurrent, "OutputCurrent", 80.25, 2,
         "OutputCurrent above critical high (80.25 > 80)"},
        {Graded::AmbientTemperature, "AmbientTemperature", -3, 1,
         "AmbientTemperature below warning low (-3 < 5)"},
        {Graded::AmbientTemperature, "AmbientTemperature", -300, 1,
         "AmbientTemperature below warning low (-300 < 5)"},
        {Graded::AmbientTemperature, "AmbientTemperature", 56, 2,
         "AmbientTemperature above critical high (56 > 55)"},
        {Graded::AmbientTemperature, "AmbientTemperature", 0.000123456789, 1,
         "AmbientTemperature below warning low (0.000123457 < 5)"},
        {Graded::InputVoltage, "InputVoltage", nan, 0, "InputVoltage within normal range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The name is passed apart from the limits; the next line checks that it equals the
        // table's own name.
        const RangeCheck check = evaluateRange(limitsOf(c.quantity).limits, c.name, c.value);
        EXPECT_EQ(limitsOf(c.quantity).name, c.name);
        EXPECT_EQ(check.level, c.level);
        EXPECT_EQ(check.description, c.text);
        // Skipped for NaN, because NaN never compares equal to itself.
        if (!std::isnan(c.value)) {
            EXPECT_EQ(check.value, c.value);
        }
    }
}

// A quantity that was never evaluated reads as {0.0, 0, ""}. When AmbientTemperature goes back to
// 20, the overall level drops from 2 to 1, because OutputVoltage's latest check is still the
// warning from 51.
TEST(RangeEvaluation, GradingOperationsKeepTheLatestCheckAndTheWorstLevel) {
    ReadingEvaluations evaluations;
    EXPECT_EQ(evaluations.overallLevel(), 0);
    EXPECT_EQ(evaluations.check(Graded::InputVoltage), (RangeCheck{0.0, 0, ""}));

    EXPECT_EQ(evaluations.evaluate(Graded::OutputVoltage, 51), 1);
    EXPECT_EQ(evaluations.overallLevel(), 1);
    EXPECT_EQ(evaluations.evaluate(Graded::AmbientTemperature, 56), 2);
    EXPECT_EQ(evaluations.overallLevel(), 2);
    EXPECT_EQ(evaluations.check(Graded::AmbientTemperature).description,
              "AmbientTemperature above critical high (56 > 55)");
    // The worst level follows the latest checks, not the history.
    EXPECT_EQ(evaluations.evaluate(Graded::AmbientTemperature, 20), 0);
    EXPECT_EQ(evaluations.overallLevel(), 1);
    EXPECT_EQ(evaluations.evaluate(Graded::OutputVoltage, 50.5), 0);
    EXPECT_EQ(evaluations.evaluate(Graded::OutputCurrent, 10), 0);
    EXPECT_EQ(evaluations.evaluate(Graded::InputCurrent, 26), 2);
    EXPECT_EQ(evaluations.overallLevel(), 2);
    EXPECT_EQ(evaluations.evaluate(Graded::InputVoltage, 300), 1);
    EXPECT_EQ(evaluations.evaluate(Graded::InputCurrent, 1), 0);
    EXPECT_EQ(evaluations.overallLevel(), 1);
}

// Three voltage and three current readings, the expected levels, and which reading each check
// keeps afterwards.
struct PhaseCase {
    const char* what;
    double voltages[3];
    double currents[3];
    uint8_t voltageLevel;
    uint8_t currentLevel;
    double keptVoltage;  // value of the InputVoltage check afterwards
    double keptCurrent;
};

// Lines are taken in order, and a later reading replaces the kept one only with a strictly higher
// level. In "higher level replaces", 296 V (warning) is kept first, 150 V (critical) replaces it,
// and 400 V, also critical, does not. Readings of zero or below are skipped, so all zeros leave
// both checks at level 0 and value 0.
TEST(RangeEvaluation, InputPhasesKeepTheFirstWorstReadingOfEachKind) {
    const PhaseCase cases[] = {
        {"all zero: nothing graded", {0, 0, 0}, {0, 0, 0}, 0, 0, 0, 0},
        {"one critical voltage", {230, 0, 310}, {5, 5, 5}, 2, 0, 310, 5},
        {"negative readings skipped", {-400, 230, 231}, {-30, 1, 2}, 0, 0, 230, 1},
        {"first of equal levels stays", {296, 300, 230}, {20, 21, 5}, 1, 1, 296, 20},
        {"higher level replaces", {296, 150, 400}, {20, 26, 30}, 2, 2, 150, 26},
        {"both critical in the first pair", {150, 400, 100}, {30, 40, 50}, 2, 2, 150, 30},
        {"not a number is graded as normal", {nan, 0, 0}, {nan, 0, 0}, 0, 0, nan, nan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReadingEvaluations evaluations;
        // The level 1 from this reading is why the expected overall level below is never under 1.
        evaluations.evaluate(Graded::OutputVoltage,
                             51);  // another quantity's level must not leak in
        const PhaseLevels levels =
            evaluations.evaluateInputPhases(c.voltages[0], c.voltages[1], c.voltages[2],
                                            c.currents[0], c.currents[1], c.currents[2]);
        EXPECT_EQ(phaseVoltageLevel(levels), c.voltageLevel);
        EXPECT_EQ(phaseCurrentLevel(levels), c.currentLevel);
        // The voltage level sits in the low byte and the current level in the next byte, so levels
        // 2 and 2 pack to 2 | 2 << 8 = 514.
        EXPECT_EQ(levels, c.voltageLevel | (c.currentLevel << 8));
        EXPECT_EQ(evaluations.check(Graded::InputVoltage).level, c.voltageLevel);
        EXPECT_EQ(evaluations.check(Graded::InputCurrent).level, c.currentLevel);
        if (std::isnan(c.keptVoltage)) {
            EXPECT_TRUE(std::isnan(evaluations.check(Graded::InputVoltage).value));
            EXPECT_TRUE(std::isnan(evaluations.check(Graded::InputCurrent).value));
        } else {
            EXPECT_EQ(evaluations.check(Graded::InputVoltage).value, c.keptVoltage);
            EXPECT_EQ(evaluations.check(Graded::InputCurrent).value, c.keptCurrent);
        }
        EXPECT_EQ(evaluations.overallLevel(),
                  std::max<uint8_t>({c.voltageLevel, c.currentLevel, 1}));
    }
}

// Every graded quantity counts in the overall level.
TEST(RangeEvaluation, EveryQuantityCountsInTheOverallLevel) {
    // 1e9 is above every row's critical high, so each quantity alone must lift the overall level
    // to critical.
    for (const GradedLimits& row : gradingLimits) {
        ReadingEvaluations evaluations;
        EXPECT_EQ(evaluations.evaluate(row.quantity, 1e9), levelCritical) << row.name;
        EXPECT_EQ(evaluations.overallLevel(), levelCritical) << row.name;
    }
}

// Without this reset, a past alarm would hold the overall level at 2 after the inputs stop
// reporting.
TEST(RangeEvaluation, InputPhasesAfterAnAlarmClearTheOldChecks) {
    ReadingEvaluations evaluations;
    evaluations.evaluateInputPhases(150, 150, 150, 30, 30, 30);
    ASSERT_EQ(evaluations.overallLevel(), 2);
    // No reading above zero: both checks become neutral, nothing is graded as 0 V.
    EXPECT_EQ(evaluations.evaluateInputPhases(0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(evaluations.check(Graded::InputVoltage).level, 0);
    EXPECT_EQ(evaluations.check(Graded::InputCurrent).level, 0);
    EXPECT_EQ(evaluations.overallLevel(), 0);
}

// Only levels 0, 1 and 2 have words; anything else, whether negative or above 2, is UNKNOWN.
TEST(RangeEvaluation, StatusWords) {
    const std::pair<int, const char*> cases[] = {{0, "OK"},      {1, "WARNING"},  {2, "ALARM"},
                                                 {3, "UNKNOWN"}, {-1, "UNKNOWN"}, {255, "UNKNOWN"}};
    for (const auto& [level, word] : cases) EXPECT_EQ(statusWord(level), word) << level;
}

// The cases fix the accepted form: "PSU", a unit from 1 to 6, "Sensor", then a sensor from 1 to 3.
// Whitespace between tokens is optional, a leading '+' is accepted and trailing text is ignored. A
// leading space or other prefix, a different letter case, a missing number or an int overflow is
// refused.
TEST(RangeEvaluation, SupplySensorNamesAreReadLikeTheScanfPattern) {
    using Numbers = std::optional<std::pair<int, int>>;
    const std::pair<const char*, Numbers> cases[] = {
        {"PSU 2 Sensor 1", std::pair{2, 1}},
        {"PSU 6 Sensor 3", std::pair{6, 3}},
        {"PSU1Sensor2", std::pair{1, 2}},
        {"PSU \t 3  Sensor\n2", std::pair{3, 2}},
        {"PSU +4 Sensor +1", std::pair{4, 1}},
        {"PSU 5 Sensor 1 Inlet", std::pair{5, 1}},
        {"PSU 5 Sensor 12", std::nullopt},
        {"PSU 7 Sensor 1", std::nullopt},
        {"PSU 0 Sensor 1", std::nullopt},
        {"PSU -1 Sensor 1", std::nullopt},
        {"PSU 1 Sensor 4", std::nullopt},
        {"PSU 1 Sensor 0", std::nullopt},
        {"Inlet PSU 1 Sensor 1", std::nullopt},
        {" PSU 1 Sensor 1", std::nullopt},
        {"psu 1 Sensor 1", std::nullopt},
        {"PSU 1 sensor 1", std::nullopt},
        {"PSU 1 Sensor", std::nullopt},
        {"PSU Sensor 1", std::nullopt},
        {"PSU 1 Sensor -", std::nullopt},
        {"PSU", std::nullopt},
        {"PS", std::nullopt},
        {"", std::nullopt},
        // Numbers too large for an int are refused, not wrapped into range.
        {"PSU 4294967297 Sensor 1", std::nullopt},
        {"PSU 1 Sensor 4294967298", std::nullopt},
    };
    for (const auto& [name, numbers] : cases) {
        EXPECT_EQ(parseSupplySensorName(name), numbers) << '"' << name << '"';
    }
    // The view holds 15 characters with a NUL after "PSU". The NUL is not skipped like whitespace,
    // so the name is refused.
    EXPECT_EQ(parseSupplySensorName(std::string_view("PSU\0 1 Sensor 1", 15)), std::nullopt);
}

}  // namespace
}  // namespace DBus
