#pragma once

#include <exception>
#include <functional>
#include <string>

namespace korvan::test {

// The text of what the action throws, or "(no exception)": lets a test compare error texts
// in one expectation.
inline std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

}  // namespace korvan::test
