// The rows of the guide's troubleshooting table (docs/OPERATING.md, section 6) whose fault the
// test shelf or the bus can cause: each fault caused for real against the loop, with its real
// HTTP client and bus connection, and the row's log line checked with its values filled in.
// Rows that need the service manager (the password credential, the watchdog) are caused in
// scripts/test_system.sh, "--help" in DaemonProcessTest and a name that does not resolve in
// MainLoopResolveTest.
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "LoopHarness.hpp"
#include "support/Eventually.hpp"
#include "support/GuideRow.hpp"
#include "support/LogCapture.hpp"
#include "support/bus/PrivateBus.hpp"
#include "support/shelf/TestShelf.hpp"

namespace korvan::test {
namespace {

using namespace std::chrono_literals;

constexpr int pollPeriod = 10;
const std::string thermalPath = "Chassis/PowerShelf1/ThermalSubSystem/ThermalMetrics/";

// The log lines of the rows, as the guide quotes them.
const std::string loginRefusedRow = "Login attempt failed: Login failed. Status 401";
const std::string certificateRow =
    "Login attempt failed: Login request failed: POST <url>: SSL certificate problem: <reason>";
const std::string wrongHostRow =
    "Login attempt failed: Login request failed: POST <url>: SSL: no alternative certificate "
    "subject name matches target host name '<host>'";
const std::string trustFileRow =
    "Login attempt failed: Login request failed: POST <url>: error setting certificate file: "
    "<path>";
const std::string shelfDownRow =
    "Connection refused during authentication (streak <n> dnsFailure=false). Recreating "
    "client. Backoff base=<s>s jittered=<s>s.";
const std::string loginSilentRow = "Login request timed out after 5 seconds.";
const std::string readSilentRow = "Redfish cycle failed: Redfish GET timed out after 3000ms: <url>";
const std::string sessionExpiredRow = "Redfish cycle failed: AuthError: HTTP 401";
const std::string loggedInAgainRow = "New session token acquired.";
const std::string resourceFailingRow = "<reader> response code: <code>: <body>";
const std::string resourceBackRow = "<reader>: read again after <n> failed cycles.";
const std::string busPolicyRow =
    "D-Bus initialization failed: [org.freedesktop.DBus.Error.AccessDenied] Failed to request "
    "bus name (Permission denied). Will retry.";
const std::string nameTakenRow =
    "D-Bus initialization failed: [org.freedesktop.DBus.Error.FileExists] Failed to request bus "
    "name (File exists). Will retry.";

std::string logText(const LogCapture& log) {
    std::string text;
    for (const auto& line : log.lines()) text += line.message + "\n";
    return text;
}

class TroubleshootingTest : public ::testing::Test {
  protected:
    PrivateBus bus;
    TestShelf shelf;
    LogCapture log;
};

TEST_F(TroubleshootingTest, EachShelfFaultLogsItsRowsLine) {
    struct Line {
        std::string row;
        std::vector<std::string> values;
    };
    struct Case {
        const char* fault;
        nlohmann::json control;          // switched on at the shelf (null: nothing)
        bool whileLive;                  // after a first good cycle, else before the start
        std::vector<Line> lines;         // in this order
        nlohmann::json clear = nullptr;  // switched once the first line is there
        std::string trustFile{};         // instead of the shelf's own
    };
    const std::string loginUrl = shelf.baseUrl() + "/redfish/v1/SessionService/Sessions";
    const Case cases[] = {
        {"wrong password", {{"loginStatus", 401}}, false, {{loginRefusedRow, {}}}},
        {"trust file without the shelf's certificate",
         {},
         false,
         {{certificateRow, {loginUrl, anyValue}}},
         nullptr,
         shelf.untrustedTrustFile()},
        {"certificate valid from a later date than the clock's",
         {{"notYetValidCert", true}},
         false,
         {{certificateRow, {loginUrl, "certificate is not yet valid"}}}},
        {"certificate for another host",
         {{"wrongHostCert", true}},
         false,
         {{wrongHostRow, {loginUrl, "127.0.0.1"}}}},
        {"trust file missing",
         {},
         false,
         {{trustFileRow, {loginUrl, KORVAN_SOURCE_DIR "/tests/shelf/certs/absent.pem"}}},
         nullptr,
         KORVAN_SOURCE_DIR "/tests/shelf/certs/absent.pem"},
        {"shelf down", {{"refuse", true}}, false, {{shelfDownRow, {"1", "5", anyValue}}}},
        {"shelf silent at the login", {{"hang", true}}, false, {{loginSilentRow, {}}}},
        {"shelf silent on a read",
         {{"pathDelayMs", {{thermalPath, 4000}}}},
         true,
         {{readSilentRow, {shelf.baseUrl() + "/redfish/v1/" + thermalPath}}}},
        {"session expired",
         {{"expireTokens", true}},
         true,
         {{sessionExpiredRow, {}}, {loggedInAgainRow, {}}}},
        {"one resource failing",
         {{"status", {{thermalPath, 500}}}},
         true,
         {{resourceFailingRow, {"Thermal", "500", anyValue}},
          {resourceBackRow, {"Thermal", anyValue}}},
         {{"status", nullptr}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        shelf.reset();
        log.clear();
        std::vector<std::regex> lines;
        for (const auto& line : c.lines) lines.push_back(rowLine(line.row, line.values));

        PauseLog pauses;
        if (!c.whileLive && !c.control.is_null()) shelf.control(c.control);
        LoopRunner loop(testConfig(shelf), c.trustFile.empty() ? shelf.trustFile() : c.trustFile,
                        pauses);
        if (c.whileLive) {
            pauses.hold(pollPeriod);
            ASSERT_TRUE(pauses.waitForCount(pollPeriod, 1)) << logText(log);
            shelf.control(c.control);
            pauses.release();
        }
        if (!c.clear.is_null()) {
            ASSERT_TRUE(eventually([&] { return logShows(log, {lines.front()}); }, 60s))
                << logText(log);
            shelf.control(c.clear);
        }
        EXPECT_TRUE(eventually([&] { return logShows(log, lines); }, 60s)) << logText(log);
        loop.stop();
    }
}

// The bus refuses the name: nothing goes to the shelf until the name is owned, and once the
// other owner is gone the record is served.
TEST(TroubleshootingBusTest, BusRefusingTheNameLogsItsRowsLine) {
    struct Case {
        const char* fault;
        std::string policyAccount;  // the account the bus policy lets own the name
        bool nameTaken;
        std::string row;
    };
    const Case cases[] = {
        {"no policy for the daemon's account", "nobody", false, busPolicyRow},
        {"another connection owns the name", "", true, nameTakenRow},
    };
    TestShelf shelf;
    LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        auto bus = c.policyAccount.empty() ? std::make_unique<PrivateBus>()
                                           : std::make_unique<PrivateBus>(c.policyAccount);
        std::unique_ptr<sdbus::IConnection> owner;
        if (c.nameTaken) {
            owner = sdbus::createSystemBusConnection(sdbus::ServiceName{busnames::serviceName});
        }
        log.clear();
        PauseLog pauses;
        LoopRunner loop(testConfig(shelf), shelf.trustFile(), pauses);
        ASSERT_TRUE(pauses.waitForCount(2, 2)) << logText(log);
        EXPECT_TRUE(logShows(log, {rowLine(c.row)})) << logText(log);
        EXPECT_EQ(shelf.stats()["logins"], 0);
        if (owner) {
            owner.reset();
            EXPECT_TRUE(eventually(livePublished, 30s)) << logText(log);
        }
        loop.stop();
    }
}

}  // namespace
}  // namespace korvan::test
