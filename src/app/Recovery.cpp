/*
 * Provides the waiting pieces of the recovery paths: pauses cut into stop-aware steps with
 * optional watchdog pings, a jittered wait around a base, and a doubling backoff capped at 30
 * seconds.
 */
#include "app/Recovery.hpp"

#include <algorithm>
#include <climits>
#include <random>
#include <string>

#include "app/StopFlag.hpp"

namespace korvan {
namespace {

constexpr int backoffCapSec = 30;

std::minstd_rand& jitterGenerator() {
    thread_local std::minstd_rand generator = [] {
        std::random_device device("default");
        auto seed = static_cast<std::minstd_rand::result_type>(device() % 2147483647u);
        return std::minstd_rand(seed == 0 ? 1 : seed);
    }();
    return generator;
}

}  // namespace

void sleepSeconds(int seconds) { sleepSeconds(seconds, nullptr); }

void sleepSeconds(int seconds, void (*ping)(), std::chrono::milliseconds pingEvery) {
    auto left = std::chrono::milliseconds(std::chrono::seconds(std::max(seconds, 0)));
    // Without a ping there is nothing to wake up for before the end.
    if (ping == nullptr) pingEvery = left;
    while (left.count() > 0 && !stopRequested) {
        if (ping != nullptr) ping();
        const auto step = std::min(left, pingEvery);
        if (waitForStop(step)) return;
        left -= step;
    }
}

int jitterSeconds(int base, int spread) {
    if (base < 2 || spread <= 0) return base;
    // Clamping the spread keeps base + spread within int, so the draw cannot overflow.
    spread = std::min(spread, INT_MAX - base);
    std::uniform_int_distribution<int> draw(-spread, spread);
    const int value = base + draw(jitterGenerator());
    return value < 1 ? 1 : value;
}

int nextBackoffSeconds(int currentSec, int firstSec, bool dnsFailure) {
    // With firstSec 5 the waits run 5, 10, 20, 30, 30; with a DNS failure they run 10, 20, 30.
    if (currentSec != 0) return std::min(currentSec * 2, backoffCapSec);
    return dnsFailure ? firstSec * 2 : firstSec;
}

}  // namespace korvan
