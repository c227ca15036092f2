#pragma once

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

inline const RangeLimits inputVoltageLimits{190.0, 295.0, 173.0, 308.0};
inline const RangeLimits inputCurrentLimits{std::nullopt, 19.6, std::nullopt, 25.0};
inline const RangeLimits outputVoltageLimits{50.375, 50.875, 45.5, 52.5};
inline const RangeLimits outputCurrentLimits{std::nullopt, 59.2, std::nullopt, 80.0};
inline const RangeLimits ambientTemperatureLimits{5.0, 35.0, std::nullopt, 55.0};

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

// The latest grade of each graded quantity and the worst of them.
class ReadingEvaluations {
  public:
    RangeCheck inputVoltage;
    RangeCheck inputCurrent;
    RangeCheck outputVoltage;
    RangeCheck outputCurrent;
    RangeCheck ambientTemperature;
    uint8_t overallLevel = levelNormal;

    // Each grades the reading, stores the result and returns its level.
    uint8_t evaluateInputVoltage(double value);
    uint8_t evaluateInputCurrent(double value);
    uint8_t evaluateOutputVoltage(double value);
    uint8_t evaluateOutputCurrent(double value);
    uint8_t evaluateAmbientTemperature(double value);

    // Grades the three phases of the AC input and keeps the worst voltage and the worst
    // current. Readings of 0 or below are skipped; among equal levels the first one stays.
    PhaseLevels evaluateInputPhases(double voltage1, double voltage2, double voltage3,
                                    double current1, double current2, double current3);

  private:
    void store(RangeCheck& slot, RangeCheck check);
};

}  // namespace DBus
