#include "dbus/RangeEvaluation.hpp"

#include <algorithm>
#include <sstream>
#include <utility>

namespace DBus {

namespace {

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

uint8_t ReadingEvaluations::overallLevel() const {
    uint8_t worst = levelNormal;
    for (const RangeCheck& graded : checks_) worst = std::max(worst, graded.level);
    return worst;
}

uint8_t ReadingEvaluations::evaluate(Graded quantity, double value) {
    const GradedLimits& limits = limitsOf(quantity);
    RangeCheck& slot = checks_[static_cast<size_t>(quantity)];
    slot = evaluateRange(limits.limits, limits.name, value);
    return slot.level;
}

PhaseLevels ReadingEvaluations::evaluateInputPhases(double voltage1, double voltage2,
                                                    double voltage3, double current1,
                                                    double current2, double current3) {
    const std::pair<double, double> phases[] = {
        {voltage1, current1}, {voltage2, current2}, {voltage3, current3}};
    const GradedLimits& voltageLimits = limitsOf(Graded::InputVoltage);
    const GradedLimits& currentLimits = limitsOf(Graded::InputCurrent);
    WorstReading worstVoltage;
    WorstReading worstCurrent;
    for (const auto& [voltage, current] : phases) {
        // "Not above zero" is spelled this way so that a reading that is not a number is
        // still graded (and found within range).
        if (!(voltage <= 0.0)) {
            worstVoltage.consider(evaluateRange(voltageLimits.limits, voltageLimits.name, voltage));
        }
        if (!(current <= 0.0)) {
            worstCurrent.consider(evaluateRange(currentLimits.limits, currentLimits.name, current));
        }
        if (worstVoltage.level == levelCritical && worstCurrent.level == levelCritical) break;
    }

    // A kind with no graded reading keeps a neutral check rather than a grade of 0 V or 0 A,
    // which would read as a critical input voltage.
    const auto keep = [this](const GradedLimits& limits, const WorstReading& worst) {
        if (worst.value) {
            evaluate(limits.quantity, *worst.value);
        } else {
            checks_[static_cast<size_t>(limits.quantity)] = {
                0.0, levelNormal, std::string(limits.name) + " within normal range"};
        }
    };
    keep(voltageLimits, worstVoltage);
    keep(currentLimits, worstCurrent);
    return static_cast<PhaseLevels>(worstVoltage.level | (worstCurrent.level << 8));
}

}  // namespace DBus
