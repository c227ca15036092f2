#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "redfish/Failure.hpp"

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

// The kind of failure the action throws: set by the Redfish layer or the HTTP client; nullopt
// when it throws none, or an exception without a kind.
inline std::optional<FailureKind> failureKindOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return carriedKind(e);
    }
    return std::nullopt;
}

}  // namespace korvan::test
