#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Grading of readings against fixed warning and critical limits.
namespace DBus {

// Levels: 0 normal, 1 warning, 2 critical.
inline constexpr uint8_t levelNormal = 0;
inline constexpr uint8_t levelWarning = 1;
inline constexpr uint8_t levelCritical = 2;

// Thresholds of one quantity. An absent threshold takes no part in the comparison.
struct RangeLimits {
    std::optional<double> warningLow;
    std::optional<double> warningHigh;
    std::optional<double> criticalLow;
    std::optional<double> criticalHigh;
};

struct RangeCheck {
    double value = 0.0;
    uint8_t level = levelNormal;
    std::string description;

    bool operator==(const RangeCheck&) const = default;
};

// Grades a reading; the first limit that the value is strictly beyond decides, critical
// before warning, low before high. A reading that is not a number is within range.
RangeCheck evaluateRange(const RangeLimits& limits, std::string_view name, double value);

// Worst voltage level in the low byte, worst current level in the next byte.
using PhaseLevels = uint16_t;
inline constexpr uint8_t phaseVoltageLevel(PhaseLevels levels) { return levels & 0xFF; }
inline constexpr uint8_t phaseCurrentLevel(PhaseLevels levels) { return (levels >> 8) & 0xFF; }

// The quantities graded against limits; each indexes the limit table and the grades.
enum class Graded : size_t {
    InputVoltage,
    InputCurrent,
    OutputVoltage,
    OutputCurrent,
    AmbientTemperature,
};
inline constexpr size_t gradedQuantities = 5;

struct GradedLimits {
    Graded quantity;
    std::string_view name;  // in the grade's text
    RangeLimits limits;
};

// The limits of every graded quantity, in the order of Graded.
inline constexpr std::array<GradedLimits, gradedQuantities> gradingLimits{{
    {Graded::InputVoltage, "InputVoltage", {190.0, 295.0, 173.0, 308.0}},
    {Graded::InputCurrent, "InputCurrent", {std::nullopt, 19.6, std::nullopt, 25.0}},
    {Graded::OutputVoltage, "OutputVoltage", {50.375, 50.875, 45.5, 52.5}},
    {Graded::OutputCurrent, "OutputCurrent", {std::nullopt, 59.2, std::nullopt, 80.0}},
    {Graded::AmbientTemperature, "AmbientTemperature", {5.0, 35.0, std::nullopt, 55.0}},
}};

constexpr bool gradingLimitsInOrder() {
    for (size_t i = 0; i < gradingLimits.size(); ++i) {
        if (static_cast<size_t>(gradingLimits[i].quantity) != i) return false;
    }
    return true;
}
static_assert(gradingLimitsInOrder(), "gradingLimits holds one row per quantity, in order");

constexpr const GradedLimits& limitsOf(Graded quantity) {
    return gradingLimits[static_cast<size_t>(quantity)];
}

// The latest grade of each graded quantity and the worst of them.
class ReadingEvaluations {
  public:
    const RangeCheck& check(Graded quantity) const {
        return checks_[static_cast<size_t>(quantity)];
    }
    // The worst level of all graded quantities.
    uint8_t overallLevel() const;

    // Grades the reading against the quantity's limits, keeps the result and returns its level.
    uint8_t evaluate(Graded quantity, double value);

    // Grades the three phases of the AC input and keeps the worst voltage and the worst
    // current. Readings of 0 or below are skipped; among equal levels the first one stays.
    PhaseLevels evaluateInputPhases(double voltage1, double voltage2, double voltage3,
                                    double current1, double current2, double current3);

    bool operator==(const ReadingEvaluations&) const = default;

  private:
    std::array<RangeCheck, gradedQuantities> checks_{};
};

}  // namespace DBus
