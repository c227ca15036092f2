#pragma once

#include <exception>
#include <optional>
#include <string_view>

#include "redfish/Failure.hpp"

// Where the loop's failures are sorted: each kind of failure and what the loop does about it,
// at login and in a cycle of reads.
namespace korvan {

enum class LoginStep {
    RefusedBackoff,  // say it once per outage, rebuild the client, back off (doubling, to 30 s)
    LoginTimeout,    // count it; the third in a row rebuilds the client; the login pause
    Logged,          // log the text once; the login pause (doubling for refused credentials)
};

enum class CycleStep {
    RefusedBackoff,  // rebuild the client, drop the token, back off (doubling, to 30 s)
    ResetRecord,     // the record goes back to its defaults; the next cycle follows as usual
    RenewSession,    // drop the token, rebuild the client, the recovery pause, log in again
    GoOn,            // the next cycle follows as usual
};

struct FailureResponse {
    FailureKind kind;
    LoginStep atLogin;
    CycleStep inCycle;
    // The status line's words for a login that takes the refused path.
    std::string_view refusedStatus;
};

// The response to a failure of this kind.
const FailureResponse& responseTo(FailureKind kind);

// The kind a failure carries, set where it was known; for any other exception, the kind its
// text names (kindByPhrases); nullopt when it names none.
std::optional<FailureKind> kindOf(const std::exception& error);

// The fallback for a failure that carries no kind: case-sensitive phrases in its text, in
// this order: a refused connection ("Connection refused"), a name that does not resolve, a
// time-out ("timed out"), a rejected authentication ("401", "403", "500", "Unauthorized",
// "Forbidden", "Internal Server Error").
std::optional<FailureKind> kindByPhrases(std::string_view text);

}  // namespace korvan
