#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/FailurePolicy.hpp"
#include "http/Error.hpp"

namespace korvan {
namespace {

using enum FailureKind;

// What the loop does for each kind: the refused path for a refused connection and a name that
// does not resolve, a login time-out or a record reset for a time-out, a new session for a
// rejected one, and otherwise the failure is logged and the loop goes on.
TEST(FailurePolicy, EveryKindHasItsResponse) {
    struct Case {
        FailureKind kind;
        LoginStep atLogin;
        CycleStep inCycle;
    };
    const Case cases[] = {
        {Refused, LoginStep::RefusedBackoff, CycleStep::RefusedBackoff},
        {NameResolution, LoginStep::RefusedBackoff, CycleStep::RefusedBackoff},
        {TimedOut, LoginStep::LoginTimeout, CycleStep::ResetRecord},
        {Tls, LoginStep::Logged, CycleStep::GoOn},
        {Transfer, LoginStep::Logged, CycleStep::GoOn},
        {AuthRejected, LoginStep::Logged, CycleStep::RenewSession},
        {BadAnswer, LoginStep::Logged, CycleStep::GoOn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const FailureResponse& response = responseTo(c.kind);
        EXPECT_EQ(response.kind, c.kind);
        EXPECT_EQ(response.atLogin, c.atLogin);
        EXPECT_EQ(response.inCycle, c.inCycle);
        EXPECT_EQ(response.refusedStatus.empty(), c.atLogin != LoginStep::RefusedBackoff);
    }
}

// The kind travels with the failure from where it was known; words in the text do not
// change it (a port or a host in the text may hold "401" or "timed out").
TEST(FailurePolicy, AFailureKeepsTheKindItCarries) {
    struct Case {
        std::shared_ptr<std::exception> error;
        std::optional<FailureKind> kind;
    };
    const std::vector<Case> cases = {
        {std::make_shared<http::Error>(http::ErrorKind::Refused, "GET https://h:4401/x: refused"),
         Refused},
        {std::make_shared<http::Error>(http::ErrorKind::NameResolution, "Could not resolve"),
         NameResolution},
        {std::make_shared<http::Error>(http::ErrorKind::TimedOut, "no lane came free"), TimedOut},
        {std::make_shared<http::Error>(http::ErrorKind::Tls, "SSL: timed out 500"), Tls},
        {std::make_shared<http::Error>("Connection refused by a proxy"), Transfer},
        {std::make_shared<Failure>(AuthRejected, "AuthError: HTTP 401", 401), AuthRejected},
        {std::make_shared<Failure>(TimedOut, "Redfish GET timed out after 3000ms: https://h:401/"),
         TimedOut},
        // Without a kind, the text is all there is.
        {std::make_shared<std::runtime_error>("Connection refused"), Refused},
        {std::make_shared<std::runtime_error>("something else"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error->what());
        EXPECT_EQ(kindOf(*c.error), c.kind);
    }
}

// The rule for a failure that carries no kind: case-sensitive phrases, the first match wins.
TEST(FailurePolicy, FallbackPhrases) {
    struct Case {
        const char* text;
        std::optional<FailureKind> kind;
    };
    const Case cases[] = {
        {"Could not resolve host: shelf: Name or service not known", NameResolution},
        {"Temporary failure in name resolution", NameResolution},
        {"getaddrinfo() thread failed", NameResolution},
        {"No address associated with hostname", NameResolution},
        {"AuthError: HTTP 401", AuthRejected},
        {"AuthError: HTTP 403", AuthRejected},
        {"HTTP 500 Internal Server Error", AuthRejected},
        {"port 15003 reply", AuthRejected},  // the digits count anywhere
        {"Forbidden", AuthRejected},
        {"Transfer timed out after 30000 ms", TimedOut},
        {"timed out: 401", TimedOut},
        {"Failed to connect: Connection refused", Refused},
        {"Connection refused; timed out", Refused},
        {"connection refused", std::nullopt},  // case matters
        {"something else", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kindByPhrases(c.text), c.kind) << c.text;
    }
}

}  // namespace
}  // namespace korvan
