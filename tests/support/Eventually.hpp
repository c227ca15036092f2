#pragma once

#include <chrono>
#include <thread>

namespace korvan::test {

// Polls a condition until it holds or a generous deadline passes; returns its last value.
// Tests wait on conditions, never on fixed sleeps, so a loaded machine only makes them slower.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return predicate();
}

}  // namespace korvan::test
