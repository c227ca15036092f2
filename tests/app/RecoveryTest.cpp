#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/Recovery.hpp"
#include "app/StopFlag.hpp"

namespace korvan {
namespace {

TEST(Recovery, JitterStaysWithinItsBounds) {
    struct Case {
        int base, spread, low, high;
    };
    const Case cases[] = {
        {1, 2, 1, 1}, {5, 0, 5, 5},    {5, -1, 5, 5},
        {0, 2, 0, 0}, {2, 2, 1, 4},  // a draw down to 0 becomes 1
        {5, 2, 3, 7}, {30, 2, 28, 32}, {INT_MAX - 1, 2, INT_MAX - 3, INT_MAX},
    };
    for (const auto& c : cases) {
        std::set<int> seen;
        for (int i = 0; i < 2000; ++i) {
            const int value = jitterSeconds(c.base, c.spread);
            ASSERT_GE(value, c.low) << c.base << "," << c.spread;
            ASSERT_LE(value, c.high) << c.base << "," << c.spread;
            seen.insert(value);
        }
        if (c.base == 5 && c.spread == 2) {
            EXPECT_EQ(seen.size(), 5u) << "every offset is drawn";
        }
    }
}

TEST(Recovery, BackoffDoublesFromItsFirstValueAndCapsAtThirty) {
    auto series = [](int first, bool dns) {
        std::vector<int> values;
        int current = 0;
        for (int i = 0; i < 6; ++i)
            values.push_back(current = nextBackoffSeconds(current, first, dns));
        return values;
    };
    EXPECT_EQ(series(5, false), (std::vector<int>{5, 10, 20, 30, 30, 30}));
    EXPECT_EQ(series(2, false), (std::vector<int>{2, 4, 8, 16, 30, 30}));
    EXPECT_EQ(series(5, true), (std::vector<int>{10, 20, 30, 30, 30, 30}));
    EXPECT_EQ(series(2, true), (std::vector<int>{4, 8, 16, 30, 30, 30}));
    EXPECT_EQ(nextBackoffSeconds(4, 5, true), 8) << "a running series ignores the first value";
}

// A pause is one wait: a stop ends it at once, and only the watchdog ping wakes it before.
TEST(Recovery, PauseIsOneWaitThatAStopEndsAtOnce) {
    stopRequested = 0;
    sleepSeconds(0);
    sleepSeconds(-3);

    static std::atomic<int> pings;
    pings = 0;
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        handleStopSignal(SIGTERM);
    });
    const auto start = std::chrono::steady_clock::now();
    sleepSeconds(
        600, [] { ++pings; }, std::chrono::milliseconds(300));
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_LT(took, std::chrono::seconds(60)) << "the stop did not end the pause";
    // At the start, then every 300 ms until the stop after 1 s: 4 (one more or less on a
    // loaded machine).
    EXPECT_GE(pings.load(), 3);
    EXPECT_LE(pings.load(), 5);

    // A flag cleared again (as tests do) does not end later pauses before they begin; a pause
    // without a ping sleeps through, not one second at a time.
    stopRequested = 0;
    const auto switches = [] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_nvcsw;
    };
    const auto again = std::chrono::steady_clock::now();
    const auto before = switches();
    sleepSeconds(3);
    EXPECT_LE(switches() - before, 2) << "woke up during the pause";
    EXPECT_GE(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(2900));
}

TEST(Recovery, StopHandlerTakesOnlyIntAndTerm) {
    stopRequested = 0;
    handleStopSignal(SIGHUP);
    handleStopSignal(SIGUSR1);
    EXPECT_EQ(stopRequested.load(), 0);
    handleStopSignal(SIGTERM);
    EXPECT_EQ(stopRequested.load(), 1);
    stopRequested = 0;
    handleStopSignal(SIGINT);
    EXPECT_EQ(stopRequested.load(), 1);
    stopRequested = 0;
}

}  // namespace
}  // namespace korvan
