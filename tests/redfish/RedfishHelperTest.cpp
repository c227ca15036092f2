/*
 * Exercises RedfishHelper's synchronous GET and fetchAndProcess against the shared test shelf: how
 * root and path are joined, the X-Auth-Token header, the status policy that picks between
 * throwing, a Failed or NotPresent outcome, or calling the decoder, and time-outs, refused
 * connections and decoder exceptions. Each test starts from a reset shelf with a fresh
 * Authentication and a token acquired in SetUp, and every request goes through that
 * Authentication's client. Faults are switched on through shelf().control, effects are read back
 * from shelf().stats() counters and request logs, and LogCapture checks what was logged.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "redfish/Authentication.hpp"
#include "redfish/RedfishHelper.hpp"
#include "redfish/RedfishSession.hpp"
#include "support/ErrorOf.hpp"
#include "support/Eventually.hpp"
#include "support/LogCapture.hpp"
#include "support/shelf/SharedShelfTest.hpp"
#include "support/shelf/TestShelf.hpp"

namespace {

using namespace std::chrono_literals;
using korvan::Authentication;
using korvan::FailureKind;
using korvan::ReadOutcome;
using korvan::RedfishSession;
using korvan::test::failureKindOf;
using korvan::test::LogCapture;
using korvan::test::TestShelf;

using korvan::test::errorOf;
using korvan::test::eventually;

class RedfishHelperTest : public korvan::test::SharedShelfTest {
  protected:
    // The shelf is reset before logging in, so faults left by an earlier test cannot reach this
    // login; a failed login aborts the test with its error text.
    void SetUp() override {
        shelf().reset();
        auth_.emplace(shelf().trustFile());
        auto token = auth_->acquireToken(shelf().baseUrl(), TestShelf::defaultUserName(),
                                         TestShelf::defaultPassword());
        ASSERT_TRUE(token) << token.error().text;
        token_ = *token;
    }
    // Destroying the Authentication ends this test's client and cached token before the next SetUp
    // builds new ones.
    void TearDown() override { auth_.reset(); }

    // The root ends in a slash, so tests pass paths relative to it.
    std::string root() const { return shelf().baseUrl() + "/redfish/v1/"; }
    // Built anew on each call from the SetUp client, root and token.
    RedfishSession session() { return RedfishSession{auth_->client(), root(), token_}; }
    // Only the newest requestLog entry is read, so it names the request just made only if nothing
    // else reached the shelf since.
    static std::string lastPath() {
        return shelf().stats()["requestLog"].back()["path"].get<std::string>();
    }

    std::optional<Authentication> auth_;
    std::string token_;
};

TEST_F(RedfishHelperTest, UrlHasExactlyOneSlashAtTheJoint) {
    struct Case {
        std::string rootSuffix;
        std::string path;
        std::string requested;
    };
    // Exactly one slash sits at the joint: a slash ending the root and one starting the path
    // collapse into one, a root without one gets one, a double slash inside the root is kept, and
    // an empty path requests the root itself.
    const std::vector<Case> cases = {
        {"/redfish/v1/", "Managers/RMU1/", "/redfish/v1/Managers/RMU1/"},
        {"/redfish/v1/", "/Managers/RMU1/", "/redfish/v1/Managers/RMU1/"},
        {"/redfish/v1", "Managers/RMU1/", "/redfish/v1/Managers/RMU1/"},
        {"/redfish/v1//", "Managers/RMU1/", "/redfish/v1//Managers/RMU1/"},
        {"/redfish/v1/", "", "/redfish/v1/"},
        {"/redfish/v1/", "Chassis/PowerShelf1/ThermalSubSystem/ThermalMetrics/",
         "/redfish/v1/Chassis/PowerShelf1/ThermalSubSystem/ThermalMetrics/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rootSuffix + " + " + c.path);
        auto response = RedfishHelper::redfishGetSync(
            auth_->client(), shelf().baseUrl() + c.rootSuffix, token_, c.path);
        // A non-zero code shows the shelf answered, so its request log holds this request.
        EXPECT_NE(response.code(), 0);
        EXPECT_EQ(lastPath(), c.requested);
    }
}

TEST_F(RedfishHelperTest, StatusPolicyDecidesBetweenDecoderFailureAndOutcome) {
    using Result = ReadOutcome::Result;
    struct Case {
        int status;  // 0: the shelf's normal answer
        std::string expectedError;
        bool decoded;
        Result result;  // when nothing is thrown
    };
    // 401 and 403 throw an AuthRejected error, 500 and 201 give Failed, 404 gives NotPresent, and
    // only the shelf's normal answer reaches the decoder; 201 shows that another success code is
    // still not decoded.
    const std::vector<Case> cases = {
        {0, "", true, Result::Read},
        {401, "AuthError: HTTP 401", false, Result::Read},
        {403, "AuthError: HTTP 403", false, Result::Read},
        {500, "", false, Result::Failed},
        {404, "", false, Result::NotPresent},
        {201, "", false, Result::Failed},
    };
    const std::string path = "Managers/RMU1/";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // The status override is keyed by path and persists, so it is cleared before each case.
        shelf().control({{"status", nullptr}});
        if (c.status != 0) shelf().control({{"status", {{path, c.status}}}});
        // The same answer, as fetchAndProcess will see it.
        const auto direct = RedfishHelper::redfishGetSync(auth_->client(), root(), token_, path);
        if (c.status != 0) {
            ASSERT_EQ(direct.code(), c.status);
            ASSERT_FALSE(direct.body().empty());
        }

        LogCapture log;
        std::optional<http::Response> seen;
        std::optional<ReadOutcome> outcome;
        // A throw leaves outcome empty, which is what later checks rely on to tell the two paths
        // apart.
        const auto read = [&] {
            outcome =
                fetchAndProcess("DeviceInfo", session(), path, [&](const http::Response& response) {
                    seen = response;
                    return ReadOutcome::read();
                });
        };
        if (c.expectedError.empty()) {
            read();
            ASSERT_TRUE(outcome);
            EXPECT_EQ(outcome->result, c.result);
        } else {
            EXPECT_EQ(errorOf(read), c.expectedError);
            EXPECT_EQ(failureKindOf(read), FailureKind::AuthRejected);
        }
        EXPECT_EQ(seen.has_value(), c.decoded);
        if (seen) {
            EXPECT_EQ(nlohmann::json::parse(seen->body()).at("Id"), "RMU1");
        }
        auto lines = log.lines();
        // A non-read outcome gives one Error line equal to its reason, e.g. "DeviceInfo response
        // code: 500: " plus the body, under context "<unknown>::<unknown>"; thrown errors and read
        // outcomes log nothing.
        if (outcome && !outcome->wasRead()) {
            const std::string text =
                "DeviceInfo response code: " + std::to_string(c.status) + ": " + direct.body();
            EXPECT_EQ(outcome->reason, text);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, LogCapture::Level::Error);
            EXPECT_EQ(lines[0].context, "<unknown>::<unknown>");
            EXPECT_EQ(lines[0].message, text);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST_F(RedfishHelperTest, TokenTravelsInTheHeaderEvenWhenEmpty) {
    // The token from SetUp first, then an empty one, which must still travel as a header with an
    // empty value.
    for (const std::string& token : {token_, std::string()}) {
        SCOPED_TRACE(token);
        RedfishHelper::redfishGetSync(auth_->client(), root(), token, "Managers/RMU1/");
        auto headers = shelf().stats()["lastHeaders"]["/redfish/v1/Managers/RMU1/"];
        ASSERT_TRUE(headers.contains("X-Auth-Token")) << headers.dump();
        EXPECT_EQ(headers["X-Auth-Token"], token);
    }
}

// Three requests hang: the 300 ms GET, then read run twice (once by errorOf, once by
// failureKindOf), which fetchAndProcess bounds at 3000 ms.
TEST_F(RedfishHelperTest, ReadTimesOutAndTheLateAnswerIsDropped) {
    shelf().control({{"hang", true}});
    const std::string url = root() + "Managers/RMU1/";
    LogCapture log;
    EXPECT_EQ(errorOf([&] {
                  RedfishHelper::redfishGetSync(auth_->client(), root(), token_, "Managers/RMU1/",
                                                300ms);
              }),
              "Redfish GET timed out after 300ms: " + url);
    bool called = false;
    const auto read = [&] {
        fetchAndProcess("DeviceInfo", session(), "Managers/RMU1/", [&](const http::Response&) {
            called = true;
            return ReadOutcome::read();
        });
    };
    EXPECT_EQ(errorOf(read), "Redfish GET timed out after 3000ms: " + url);

    // A read given up on is a time-out.
    EXPECT_EQ(failureKindOf(read), FailureKind::TimedOut);

    // The shelf answers all three late; nobody takes the answers, nothing is logged, and the
    // next read is a request of its own.
    shelf().control({{"hang", false}});
    // Waiting for all three late answers ensures the next read cannot be served by one of them.
    ASSERT_TRUE(eventually([] { return shelf().stats()["responses"]["200"] == 3; }));
    read();
    EXPECT_TRUE(called);
    // Four requests: the three that timed out plus the fresh read.
    EXPECT_EQ(shelf().stats()["requests"]["/redfish/v1/Managers/RMU1/"], 4);
    EXPECT_TRUE(log.lines().empty());
}

// The shelf delays 2000 ms, so any answer is late; the message keeps the bound as given, e.g.
// "-5ms".
TEST_F(RedfishHelperTest, ZeroOrNegativeBoundTimesOutAtOnce) {
    shelf().control({{"delayMs", 2000}});
    const std::string url = root() + "Managers/RMU1/";
    for (auto bound : {0ms, -5ms}) {
        EXPECT_EQ(errorOf([&] {
                      RedfishHelper::redfishGetSync(auth_->client(), root(), token_,
                                                    "Managers/RMU1/", bound);
                  }),
                  "Redfish GET timed out after " + std::to_string(bound.count()) + "ms: " + url);
    }
}

// The error text carries the client's reason, the decoder is never called, and read runs twice, so
// two refused requests are made.
TEST_F(RedfishHelperTest, RefusedConnectionReachesTheCallerWithItsKindAndText) {
    shelf().control({{"refuse", true}});
    bool called = false;
    const auto read = [&] {
        fetchAndProcess("ACInput", session(), "PowerEquipment/PowerShelves/1/Mains/1/",
                        [&](const http::Response&) {
                            called = true;
                            return ReadOutcome::read();
                        });
    };
    const std::string error = errorOf(read);
    EXPECT_NE(error.find("Connection refused"), std::string::npos) << error;
    EXPECT_EQ(failureKindOf(read), FailureKind::Refused);
    EXPECT_FALSE(called);
}

TEST_F(RedfishHelperTest, ExceptionOfTheCallbackPassesThrough) {
    EXPECT_THROW(fetchAndProcess("Thermal", session(), "Managers/RMU1/",
                                 [](const http::Response&) -> ReadOutcome {
                                     throw std::invalid_argument("x");
                                 }),
                 std::invalid_argument);
    // An empty callback is called without a check, so std::bad_function_call reaches the caller.
    EXPECT_THROW(fetchAndProcess("Thermal", session(), "Managers/RMU1/", {}),
                 std::bad_function_call);
}

}  // namespace
