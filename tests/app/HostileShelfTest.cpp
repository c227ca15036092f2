// The loop against a shelf that answers with crafted text, unusable tokens or failures of the
// daemon's own making: nothing it sends reaches the journal raw or twice, and every failure
// is repaired.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "LoopHarness.hpp"
#include "logging/Utf8.hpp"
#include "support/Eventually.hpp"
#include "support/LogCapture.hpp"
#include "support/bus/PrivateBus.hpp"
#include "support/shelf/TestShelf.hpp"

namespace korvan::test {
namespace {

constexpr int pollPeriod = 10;
const std::string thermalPath = "Chassis/PowerShelf1/ThermalSubSystem/ThermalMetrics/";
const std::string mainsPath = "PowerEquipment/PowerShelves/1/Mains/1/";
const std::string managerPath = "Managers/RMU1/";
const std::string supplyPath = "Chassis/PowerShelf1/PowerSubsystem/PowerSupplies/3/";

size_t countLines(const LogCapture& log, const std::string& marker) { return log.count(marker); }

// Every message as the logger received it: one line of valid UTF-8, no control byte (C1
// included), no priority prefix of its own, within the size cap.
void expectJournalSafe(const LogCapture& log) {
    for (const auto& line : log.lines()) {
        const std::string& text = line.message;
        EXPECT_LE(text.size(), 2048u) << text.substr(0, 200);
        EXPECT_FALSE(text.starts_with("<")) << text.substr(0, 200);
        for (size_t at = 0; at < text.size();) {
            const auto character = logging::decodeUtf8(text, at);
            ASSERT_NE(character.length, 0u) << "not UTF-8 at " << at << " in: " << text;
            const char32_t c = character.codePoint;
            ASSERT_FALSE(c < 0x20 || c == 0x7F || logging::isC1Control(c))
                << "control character in: " << text.substr(0, 200);
            at += character.length;
        }
    }
}

class HostileShelfTest : public ::testing::Test {
  protected:
    PrivateBus bus;
    TestShelf shelf;
    LogCapture log;
};

TEST_F(HostileShelfTest, CraftedTextsAreLoggedOnceOnOneLineAndTheRecordKeepsItsValues) {
    struct Case {
        const char* what;
        nlohmann::json fault;
        nlohmann::json clear;
        std::string marker;  // text of the one line the fault logs
        std::string reader;  // the holder that reads the resource
    };
    const std::string letters200k(200 * 1024, 'Q');
    const std::string letters300k(300 * 1024, 'Z');
    const Case cases[] = {
        {"line break and priority in an error body",
         {{"status", {{thermalPath, 500}}}, {"statusBody", {{thermalPath, "oops\n<0>forged"}}}},
         {{"status", nullptr}, {"statusBody", nullptr}},
         "oops\\n<0>forged",
         "Thermal"},
        {"CR LF in an enumeration text",
         {{"patch", {{mainsPath, {{"Status", {{"Health", "\r\n<0>forged"}}}}}}}},
         {{"patch", nullptr}},
         "Unexpected value \\r\\n<0>forged",
         "ACInput"},
        {"terminal escape sequences in an error body",
         {{"status", {{managerPath, 503}}},
          {"statusBody", {{managerPath, "\x1b[2J\x1b]0;pwned\x07"}}}},
         {{"status", nullptr}, {"statusBody", nullptr}},
         "\\x1B[2J\\x1B]0;pwned\\x07",
         "DeviceInfo"},
        {"200 KiB of letters in an enumeration text",
         {{"patch", {{mainsPath, {{"Status", {{"Health", letters200k}}}}}}}},
         {{"patch", nullptr}},
         "QQQQQQQQQQQQQQQQ",
         "ACInput"},
        {"bytes that are not UTF-8 and a C1 control in an error body",
         {{"status", {{managerPath, 500}}},
          {"statusBody", {{managerPath, "bad \u00ff\u00c2\u009b byte"}}},
          {"latin1Bodies", true}},
         {{"status", nullptr}, {"statusBody", nullptr}},
         "bad \\xFF\\xC2\\x9B byte",
         "DeviceInfo"},
        {"a byte 0xFF in a document, quoted by the parser's error",
         {{"body", {{supplyPath, "{\"Name\": \"\u00ff\"}"}}}, {"latin1Bodies", true}},
         {{"body", nullptr}},
         "\\xFF",
         "PSUInfo unit 3"},
        {"300 KiB of letters in a document",
         {{"body", {{managerPath, "{\"Name\": \"" + letters300k + "\"}"}}}},
         {{"body", nullptr}},
         "Response body exceeds the limit of 256 KiB",
         "DeviceInfo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        shelf.reset();
        PauseLog pauses;
        LoopRunner loop(testConfig(shelf), shelf.trustFile(), pauses);
        pauses.hold(pollPeriod);
        ASSERT_TRUE(pauses.waitForCount(pollPeriod, 1));
        const auto before = fetchShelves();
        log.clear();

        shelf.control(c.fault);
        pauses.release();
        ASSERT_TRUE(pauses.waitForCount(pollPeriod, 4));
        pauses.hold(pollPeriod);
        ASSERT_TRUE(pauses.waitForCount(pollPeriod, 5));
        EXPECT_EQ(countLines(log, c.marker), 1u) << "three failed cycles, one line";
        EXPECT_EQ(fetchShelves(), before) << "the holders keep their last good values";
        expectJournalSafe(log);

        shelf.control(c.clear);
        pauses.release();
        ASSERT_TRUE(pauses.waitForCount(pollPeriod, 7));
        EXPECT_EQ(log.count(c.reader + ": read again after 4 failed cycles."), 1u);
        loop.stop();
    }
}

// The shelf hands out a token that cannot go back as a header value: a login failure, never
// "acquired", never sent; a good token afterwards brings the live record.
TEST_F(HostileShelfTest, UnusableTokensAreLoginFailuresAndNeverSent) {
    for (const auto& fault : {nlohmann::json{{"emptyToken", true}, {"noAuth", true}},
                              nlohmann::json{{"token", "abc\rdef"}}}) {
        SCOPED_TRACE(fault.dump());
        shelf.reset();
        log.clear();
        shelf.control(fault);
        PauseLog pauses;
        LoopRunner loop(testConfig(shelf), shelf.trustFile(), pauses);
        ASSERT_TRUE(pauses.waitForCount(5, 3));
        EXPECT_EQ(log.count("Login attempt failed: Login failed. Unusable session token"), 1u);
        EXPECT_FALSE(log.contains("New session token acquired."));
        const auto stats = shelf.stats();
        for (const auto& request : stats["requestLog"]) {
            EXPECT_EQ(request["method"], "POST") << "a read was sent: " << request.dump();
        }
        shelf.control({{"emptyToken", false}, {"token", nullptr}, {"noAuth", false}});
        ASSERT_TRUE(pauses.waitForCount(pollPeriod, 1));
        EXPECT_TRUE(livePublished());
        EXPECT_EQ(log.count("New session token acquired."), 1u);
        loop.stop();
    }
}

// Makes the HTTP client factory fail on demand, as a constructor out of memory or threads
// would.
struct FailingFactory {
    std::atomic<int> failuresLeft{0};
    std::atomic<int> built{0};

    void install(LoopEnvironment& environment) {
        environment.makeAuthentication = [this](const std::string& trustFile) {
            if (failuresLeft > 0) {
                --failuresLeft;
                throw std::runtime_error("client construction failed");
            }
            ++built;
            return LoopEnvironment::defaultAuthentication(trustFile);
        };
    }
};

TEST_F(HostileShelfTest, FailedClientRebuildKeepsTheOldClientUsable) {
    FailingFactory factory;
    PauseLog pauses;
    shelf.control({{"loginStatus", 500}});
    LoopRunner loop(testConfig(shelf), shelf.trustFile(), pauses, nullptr,
                    [&](LoopEnvironment& environment) { factory.install(environment); });
    ASSERT_TRUE(eventually([&] { return factory.built == 1; }));
    factory.failuresLeft = 1;  // the rebuild after the first login series fails
    ASSERT_TRUE(pauses.waitFor([&](const auto&) { return factory.failuresLeft == 0; }));
    shelf.control({{"loginStatus", 0}});
    // Within one login series the old client logs in and reads.
    ASSERT_TRUE(pauses.waitForCount(pollPeriod, 1));
    EXPECT_TRUE(livePublished());
    EXPECT_EQ(log.count("Service pass failed: client construction failed"), 1u);
    loop.stop();
}

TEST_F(HostileShelfTest, RepeatedPassFailureIsLoggedOnceAndPausedEveryTime) {
    FailingFactory factory;
    PauseLog pauses;
    shelf.control({{"refuse", true}});  // every refused login rebuilds the client
    LoopRunner loop(testConfig(shelf), shelf.trustFile(), pauses, nullptr,
                    [&](LoopEnvironment& environment) { factory.install(environment); });
    ASSERT_TRUE(eventually([&] { return factory.built == 1; }));
    factory.failuresLeft = 1000000;
    auto twos = [](const std::vector<int>& seen) {
        return static_cast<size_t>(std::count(seen.begin(), seen.end(), 2));
    };
    ASSERT_TRUE(pauses.waitFor([&](const auto& seen) { return twos(seen) >= 6; }));
    loop.stop();
    EXPECT_EQ(log.count("Service pass failed: client construction failed"), 1u);
    // Every failed pass waited the recovery pause: as many 2 s pauses as refused logins (their
    // backoffs, never 2 s), give or take the one in progress.
    const auto seen = pauses.pauses();
    EXPECT_GE(twos(seen) + 1, seen.size() - twos(seen));
}

// The digits of a port are no status code: a read that times out on such a port stays a
// time-out (the record goes to defaults, the session is kept).
TEST(HostileShelfPortTest, TimeOutOnAPortHolding401IsNoAuthenticationFailure) {
    PrivateBus bus;
    TestShelf shelf(TestShelf::Options{.port = 0, .portContaining = "401"});
    ASSERT_NE(std::to_string(shelf.port()).find("401"), std::string::npos);
    LogCapture log;
    PauseLog pauses;
    LoopRunner loop(testConfig(shelf), shelf.trustFile(), pauses);
    pauses.hold(pollPeriod);
    ASSERT_TRUE(pauses.waitForCount(pollPeriod, 1));
    shelf.control({{"pathDelayMs", {{thermalPath, 4000}}}});
    pauses.release();
    ASSERT_TRUE(pauses.waitForCount(pollPeriod, 3));
    pauses.hold(pollPeriod);
    ASSERT_TRUE(pauses.waitForCount(pollPeriod, 4));
    EXPECT_TRUE(log.contains("Redfish cycle failed: Redfish GET timed out after 3000ms: " +
                             shelf.baseUrl()));
    EXPECT_EQ(shelf.stats()["logins"], 1) << "no re-login: the session was kept";
    EXPECT_EQ(fetchShelves()[0], DBus::defaultShelf(1));
    loop.stop();
}

}  // namespace
}  // namespace korvan::test
