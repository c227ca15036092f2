#include "dbus/RangeEvaluation.hpp"

#include <algorithm>
#include <sstream>
#include <utility>

namespace DBus {

namespace {

constexpr std::string_view inputVoltageName = "InputVoltage";
constexpr std::string_view inputCurrentName = "InputCurrent";

// "<name> <what> (<value> <op> <limit>)" with numbers as a default-formatted stream writes
// them: six significant digits, no trailing zeros.
std::string beyondLimitText(std::string_view name, std::string_view what, double value,
                            std::string_view op, double limit) {
    std::ostringstream text;
    text << name << ' ' << what << " (" << value << ' ' << op << ' ' << limit << ')';
    return text.str();
}

// The worst graded reading of one kind seen so far, if any reading of that kind was graded.
struct WorstReading {
    std::optional<double> value;
    uint8_t level = levelNormal;

    void consider(const RangeCheck& check) {
        if (!value || check.level > level) {
            value = check.value;
            level = check.level;
        }
    }
};

}  // namespace

RangeCheck evaluateRange(const RangeLimits& limits, std::string_view name, double value) {
    if (limits.criticalLow && value < *limits.criticalLow) {
        return {value, levelCritical,
                beyondLimitText(name, "below critical low", value, "<", *limits.criticalLow)};
    }
    if (limits.criticalHigh && value > *limits.criticalHigh) {
        return {value, levelCritical,
                beyondLimitText(name, "above critical high", value, ">", *limits.criticalHigh)};
    }
    if (limits.warningLow && value < *limits.warningLow) {
        return {value, levelWarning,
                beyondLimitText(name, "below warning low", value, "<", *limits.warningLow)};
    }
    if (limits.warningHigh && value > *limits.warningHigh) {
        return {value, levelWarning,
                beyondLimitText(name, "above warning high", value, ">", *limits.warningHigh)};
    }
    return {value, levelNormal, std::string(name) + " within normal range"};
}

void ReadingEvaluations::store(RangeCheck& slot, RangeCheck check) {
    slot = std::move(check);
    overallLevel = std::max({inputVoltage.level, inputCurrent.level, outputVoltage.level,
                             outputCurrent.level, ambientTemperature.level});
}

uint8_t ReadingEvaluations::evaluateInputVoltage(double value) {
    store(inputVoltage, evaluateRange(inputVoltageLimits, inputVoltageName, value));
    return inputVoltage.level;
}

uint8_t ReadingEvaluations::evaluateInputCurrent(double value) {
    store(inputCurrent, evaluateRange(inputCurrentLimits, inputCurrentName, value));
    return inputCurrent.level;
}

uint8_t ReadingEvaluations::evaluateOutputVoltage(double value) {
    store(outputVoltage, evaluateRange(outputVoltageLimits, "OutputVoltage", value));
    return outputVoltage.level;
}

uint8_t ReadingEvaluations::evaluateOutputCurrent(double value) {
    store(outputCurrent, evaluateRange(outputCurrentLimits, "OutputCurrent", value));
    return outputCurrent.level;
}

uint8_t ReadingEvaluations::evaluateAmbientTemperature(double value) {
    store(ambientTemperature, evaluateRange(ambientTemperatureLimits, "AmbientTemperature", value));
    return ambientTemperature.level;
}

PhaseLevels ReadingEvaluations::evaluateInputPhases(double voltage1, double voltage2,
                                                    double voltage3, double current1,
                                                    double current2, double current3) {
    const std::pair<double, double> phases[] = {
        {voltage1, current1}, {voltage2, current2}, {voltage3, current3}};
    WorstReading worstVoltage;
    WorstReading worstCurrent;
    for (const auto& [voltage, current] : phases) {
        // "Not above zero" is spelled this way so that a reading that is not a number is
        // still graded (and found within range).
        if (!(voltage <= 0.0)) {
            worstVoltage.consider(evaluateRange(inputVoltageLimits, inputVoltageName, voltage));
        }
        if (!(current <= 0.0)) {
            worstCurrent.consider(evaluateRange(inputCurrentLimits, inputCurrentName, current));
        }
        if (worstVoltage.level == levelCritical && worstCurrent.level == levelCritical) break;
    }

    // A kind with no graded reading keeps a neutral check rather than a grade of 0 V or 0 A,
    // which would read as a critical input voltage.
    if (worstVoltage.value) {
        evaluateInputVoltage(*worstVoltage.value);
    } else {
        store(inputVoltage,
              {0.0, levelNormal, std::string(inputVoltageName) + " within normal range"});
    }
    if (worstCurrent.value) {
        evaluateInputCurrent(*worstCurrent.value);
    } else {
        store(inputCurrent,
              {0.0, levelNormal, std::string(inputCurrentName) + " within normal range"});
    }
    return static_cast<PhaseLevels>(worstVoltage.level | (worstCurrent.level << 8));
}

}  // namespace DBus
