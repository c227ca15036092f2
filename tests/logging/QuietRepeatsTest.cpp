/*
 * Checks QuietRepeats::admit on a failure that keeps coming back. The first text is returned as it
 * is. Texts that differ from it only in their numbers are held back (nullopt) until ten minutes
 * after it was told, when it is returned again with a count of the repeats. A text with other
 * words is told at once, and after clear() the next failure is told at once too.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "logging/QuietRepeats.hpp"

namespace {

using korvan::logging::QuietRepeats;
using namespace std::chrono_literals;

TEST(QuietRepeats, AnUnchangedFailureIsToldOnceThenEveryTenMinutesWithItsCount) {
    const QuietRepeats::Clock::time_point start{};
    const std::string refused =
        "Connection refused during authentication (streak 1 dnsFailure=false). Backoff base=5s.";
    struct Step {
        const char* what;
        std::string text;
        std::chrono::seconds at;
        std::optional<std::string> told;
    };
    // Times are offsets from the default time point start; told is what admit must return, nullopt
    // when the text is held back.
    const Step steps[] = {
        {"first", refused, 0s, refused},
        {"numbers changed only",
         "Connection refused during authentication (streak 2 "
         "dnsFailure=false). Backoff base=10s.",
         10s, std::nullopt},
        {"again", refused, 9min, std::nullopt},
        {"ten minutes on", refused, 10min, refused + " (repeated 3 times in 10 min)"},
        {"quiet again", refused, 11min, std::nullopt},
        {"words changed",
         "Connection refused during authentication (streak 7 "
         "dnsFailure=true). Backoff base=10s.",
         12min,
         "Connection refused during authentication (streak 7 dnsFailure=true). Backoff "
         "base=10s."},
    };
    QuietRepeats quiet;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(quiet.admit(step.text, start + step.at), step.told);
    }
    // Once the failure is over, the next one is told at once, whatever it says.
    quiet.clear();
    EXPECT_EQ(quiet.admit(refused, start + 13min), refused);
}

}  // namespace
