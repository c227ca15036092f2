/*
 * Maps each FailureKind to what the loop does at login and in a cycle, using a constant table that
 * responseTo searches by kind. It also sorts an exception into a kind: first the kind the
 * exception carries, and failing that, the phrases in its text.
 */
#include "app/FailurePolicy.hpp"

#include <algorithm>
#include <array>

namespace korvan {
namespace {

using enum FailureKind;

// Only the two refused-path rows carry status words; every other row leaves refusedStatus empty.
constexpr std::array<FailureResponse, 7> failurePolicy{{
    {Refused, LoginStep::RefusedBackoff, CycleStep::RefusedBackoff,
     "Connection refused by the shelf"},
    {NameResolution, LoginStep::RefusedBackoff, CycleStep::RefusedBackoff,
     "Shelf name does not resolve"},
    {TimedOut, LoginStep::LoginTimeout, CycleStep::ResetRecord, {}},
    {Tls, LoginStep::Logged, CycleStep::GoOn, {}},
    {Transfer, LoginStep::Logged, CycleStep::GoOn, {}},
    {AuthRejected, LoginStep::Logged, CycleStep::RenewSession, {}},
    {BadAnswer, LoginStep::Logged, CycleStep::GoOn, {}},
}};

// True when any phrase occurs in text, with letter case counted; an empty list gives false.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> phrases) {
    return std::ranges::any_of(phrases, [&](std::string_view phrase) {
        return text.find(phrase) != std::string_view::npos;
    });
}

}  // namespace

const FailureResponse& responseTo(FailureKind kind) {
    const auto* row = std::ranges::find(failurePolicy, kind, &FailureResponse::kind);
    // Every kind has its row; a kind added without one is a transfer failure until it does.
    return row != failurePolicy.end() ? *row : responseTo(Transfer);
}

std::optional<FailureKind> kindOf(const std::exception& error) {
    if (auto kind = carriedKind(error)) return kind;
    return kindByPhrases(error.what());
}

// The order of the tests decides mixed texts. "timed out after 500 ms" is TimedOut, not
// AuthRejected, because time-outs are tested first. "HTTP 403 Forbidden" is AuthRejected, and a
// text naming none of the phrases gives nullopt.
std::optional<FailureKind> kindByPhrases(std::string_view text) {
    if (containsAny(text, {"Connection refused"})) return Refused;
    if (containsAny(text, {"Name or service not known", "Temporary failure in name resolution",
                           "No address associated with hostname", "getaddrinfo",
                           "nodename nor servname provided, or not known",
                           "hostname nor servname provided"})) {
        return NameResolution;
    }
    if (containsAny(text, {"timed out"})) return TimedOut;
    if (containsAny(text,
                    {"401", "403", "500", "Unauthorized", "Forbidden", "Internal Server Error"})) {
        return AuthRejected;
    }
    return std::nullopt;
}

}  // namespace korvan
