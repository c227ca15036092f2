/*
 * Drives MainLoop against a test shelf and a private bus, running it on its own thread through
 * LoopRunner, with PauseLog standing in for every wait. Tests mostly read the sequence of
 * requested pauses to learn what the loop did: a pause of pollPeriod ends a cycle, other lengths
 * are backoffs and recovery pauses. Holding pauses of one length parks the loop between cycles, so
 * a test can change the shelf through control() or read the published record, then release it.
 * Assertions then check the shelf's stats, the captured log lines and the records fetched over the
 * bus.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <regex>

#include "LoopHarness.hpp"
#include "http/Client.hpp"
#include "support/Eventually.hpp"
#include "support/GuideRow.hpp"
#include "support/LogCapture.hpp"
#include "support/bus/PrivateBus.hpp"
#include "support/process/PrivateNetwork.hpp"
#include "support/shelf/TestShelf.hpp"

namespace korvan::test {
namespace {

// Length of the pause the loop requests between cycles under testConfig; the tests count pauses of
// this length as completed cycles.
constexpr int pollPeriod = 10;

// Backoff bases and jittered waits of the "Connection refused during authentication" lines.
std::vector<std::pair<int, int>> refusedLoginBackoffs(const LogCapture& log) {
    // Compiled once for every call; a line ending "Backoff base=5s jittered=6s." yields the pair
    // (5, 6).
    static const std::regex pattern(R"(Backoff base=(\d+)s jittered=(\d+)s\.)");
    std::vector<std::pair<int, int>> values;
    for (const auto& line : log.lines()) {
        std::smatch match;
        // Only refusal lines count, so backoff lines of other failures never enter the result.
        if (line.message.starts_with("Connection refused during authentication") &&
            std::regex_search(line.message, match, pattern)) {
            values.emplace_back(std::stoi(match[1]), std::stoi(match[2]));
        }
    }
    return values;
}

size_t loginsSeen(const TestShelf& shelf) { return shelf.stats()["logins"].get<size_t>(); }

// Test bodies declare their LoopRunner locally, so it is stopped and joined before these members,
// which the loop still uses, are destroyed.
class MainLoopTest : public ::testing::Test {
  protected:
    PrivateBus bus;
    TestShelf shelf;
    LogCapture log;
    PauseLog pauses;
};

TEST_F(MainLoopTest, FullCycleShowsLiveDataOnTheBus) {
    LoopRunner loop(testConfig(shelf), shelf.trustFile(), pauses);
    // Set before waiting, so the loop parks in its first poll pause and the record read below is
    // the one from that cycle.
    pauses.hold(pollPeriod);
    ASSERT_TRUE(pauses.waitForCount(pollPeriod, 1)) << "no cycle completed";

    const auto shelves = fetchShelves();
    ASSERT_EQ(shelves.size(), 2u);
    const auto& live = shelves[0];
    EXPECT_EQ(live.shelfNumber, 1u);
    EXPECT_EQ(live.device.presence, "Enabled");
    EXPECT_EQ(live.device.model, "RMU-3200");
    EXPECT_EQ(live.device.serialNumber, "RMU32K4118027");
    EXPECT_EQ(live.device.firmwareVersion, "2.14.3");
    EXPECT_EQ(live.inputCurrent.line1, 8.1);
    EXPECT_EQ(live.inputCurrent.status, "OK");
    EXPECT_EQ(live.inputVoltage.status, "OK");
    EXPECT_EQ(live.inputPower.status, "Enabled");
    EXPECT_EQ(live.output.label, "Combined Output");
    EXPECT_EQ(live.output.voltage, 50.6);
    EXPECT_EQ(live.output.capacityWatts, 21600.0);
    EXPECT_EQ(live.output.loadPercent, 9.0);  // 2034.1 W of 21600 W
    EXPECT_EQ(live.output.status, "OK");
    EXPECT_EQ(live.thermal.label, "Thermal Status");
    ASSERT_EQ(live.supplies.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(live.supplies[i].name, "PSU" + std::to_string(i + 1));
        EXPECT_EQ(live.supplies[i].status, "OK");
        EXPECT_GT(live.supplies[i].sensor1, 20.0);
    }
    // Only shelf one is read from the shelf; shelf two keeps the defaults.
    EXPECT_EQ(shelves[1], DBus::defaultShelf(2));
    EXPECT_TRUE(log.contains("New session token acquired."));
    EXPECT_EQ(loginsSeen(shelf), 1u);

    pauses.release();
    // Releasing lets two more cycles run; an unchanged login count then shows the token was
    // reused.
    ASSERT_TRUE(pauses.waitForCount(pollPeriod, 3));
    EXPECT_EQ(loginsSeen(shelf), 1u) << "the session is kept across cycles";
    // A stop through the flag makes run() return 0.
    EXPECT_EQ(loop.stop(), 0);
    EXPECT_TRUE(log.contains("Performing cleanup before shutdown..."));
    EXPECT_TRUE(log.contains("SIGINT/SIGTERM received, Korvan-Client exiting gracefully."));
}

TEST_F(MainLoopTest, StopBeforeRunMakesNoLogin) {
    stopRequested = 1;
    LoopEnvironment environment;
    environment.trustFile = shelf.trustFile();
    environment.pause = [this](int seconds) { pauses.pause(seconds); };
    MainLoop loop(testConfig(shelf), environment);
    stopRequested = 1;  // the loop constructor does not clear it
    // Run on the test thread itself; with the flag already set it returns before any login.
    EXPECT_EQ(loop.run(), 0);
    stopRequested = 0;
    EXPECT_EQ(loginsSeen(shelf), 0u);
    EXPECT_TRUE(log.contains("SIGINT/SIGTERM received, Korvan-Client exiting gracefully."));
    EXPECT_EQ(loop.currentState(), LoopState::ShuttingDown);
}

TEST_F(MainLoopTest, RefusedLoginBacksOffWithTheDoublingSeries) {
    shelf.control({{"refuse", true}});
    LoopRunner loop(testConfig(shelf), shelf.trustFile(), pauses);
    // Nothing is held, so each backoff returns after the token wait and five come quickly.
    ASSERT_TRUE(pauses.waitFor([&](const auto& seen) { return seen.size() >= 5; }));
    loop.stop();

    // The jittered waits of the doubling series.
    const auto seen = pauses.pauses();
    // Base 5 doubles to 10, 20, then 40 is capped at 30; each wait may be jittered by up to 2 s
    // either way.
    const int expected[] = {5, 10, 20, 30, 30};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_GE(seen[i], expected[i] - 2);
        EXPECT_LE(seen[i], expected[i] + 2);
    }
    // Told once: the streak and the backoff alone do not make a new line.
    const auto backoffs = refusedLoginBackoffs(log);
    // Only the first refusal of the streak logs its backoff line, though five backoffs ran.
    ASSERT_EQ(backoffs.size(), 1u);
    EXPECT_EQ(backoffs[0].first, 5);
    EXPECT_EQ(backoffs[0].second, seen[0]);
    EXPECT_TRUE(log.contains("(streak 1 dnsFailure=false)"));
}

TEST_F(MainLoopTest, OtherLoginErrorsCostFiveAttemptsThenANewClient) {
    shelf.control({{"loginStatus", 500}});
    LoopRunner loop(testConfig(shelf), shelf.trustFile(), pauses);
    // Two 2 s pauses mean two rounds of five failed attempts before the shelf answers again.
    ASSERT_TRUE(pauses.waitForCount(2, 2));
    shelf.control({{"loginStatus", 0}});
    ASSERT_TRUE(pauses.waitForCount(pollPeriod, 1));
    loop.stop();

    const auto seen = pauses.pauses();
    // Five 5 s retries, then the 2 s pause that comes with the new client, and the same round once
    // more.
    const std::vector<int> series{5, 5, 5, 5, 5, 2, 5, 5, 5, 5, 5, 2};
    ASSERT_GE(seen.size(), series.size());
    EXPECT_TRUE(std::equal(series.begin(), series.end(), seen.begin()));
    // Logged once, not once per attempt; recovery is logged when the service answers again.
    EXPECT_EQ(log.count("Login attempt failed: Login failed. Status 500"), 1u);
    EXPECT_TRUE(log.contains("Redfish service reachable again after"));
}

// Logins refused for their credentials back off, doubling up to five minutes, so that the
// shelf does not lock the account; the series and its new client stay as for other failures.
TEST_F(MainLoopTest, RefusedCredentialsBackOffToFiveMinutes) {
    // Each status gets a reset shelf and its own PauseLog, declared before the runner so the
    // runner is destroyed first.
    for (int status : {401, 403}) {
        SCOPED_TRACE(status);
        shelf.reset();
        shelf.control({{"loginStatus", status}});
        PauseLog series;
        LoopRunner loop(testConfig(shelf), shelf.trustFile(), series);
        ASSERT_TRUE(series.waitFor([](const auto& p) { return p.size() >= 12; }));
        loop.stop();
        // Doubling 5, 10, 20, 40, 80 spans the first round; after the 2 s pause it continues at
        // 160, then 320 is capped at 300.
        const std::vector<int> expected{5, 10, 20, 40, 80, 2, 160, 300, 300, 300, 300, 2};
        const auto seen = series.pauses();
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), seen.begin()))
            << testing::PrintToString(seen);
    }
}

TEST_F(MainLoopTest, ThirdLoginTimeoutInARowRecreatesTheClient) {
    // A 6000 ms answer outlasts the 5 s login timeout, so every login times out.
    shelf.control({{"pathDelayMs", {{"SessionService/Sessions", 6000}}}});
    LoopRunner loop(testConfig(shelf), shelf.trustFile(), pauses);
    ASSERT_TRUE(pauses.waitFor(
        [&](const auto&) {
            return log.contains("Repeated login timeouts (3). Recreating HTTP client.");
        },
        std::chrono::seconds(120)));
    loop.stop();
    EXPECT_EQ(log.count("Repeated login timeouts"), 1u);
    // Three timeouts ran, yet the timeout line appears only for the first.
    EXPECT_EQ(log.count("Login request timed out after 5 seconds."), 1u) << "told once";
    // The rebuild and the stop cancelled none of the late logins: each session the shelf
    // opened was closed when its answer came.
    EXPECT_TRUE(http::Client::waitForFinishingRequests(std::chrono::seconds(30)));
    // One token per timed-out login, three in all, none still open.
    EXPECT_EQ(shelf.stats()["tokens"], 3);
    EXPECT_EQ(shelf.stats()["activeTokens"], 0);
}

TEST_F(MainLoopTest, RefusedCycleDropsTheSessionAndBacksOffFromTwo) {
    LoopRunner loop(testConfig(shelf), shelf.trustFile(), pauses);
    // Parks the loop after one good cycle so the refusal hits the next cycle, not a login.
    pauses.hold(pollPeriod);
    ASSERT_TRUE(pauses.waitForCount(pollPeriod, 1));
    shelf.control({{"refuse", true}});
    pauses.release();
    // The cycle's refusal drops the session; the test waits until the following login also was
    // refused and logged its backoff.
    ASSERT_TRUE(pauses.waitFor([&](const auto&) { return refusedLoginBackoffs(log).size() >= 1; }));
    loop.stop();

    // After the first cycle's poll pause: the refused cycle's jittered wait (base 2), then the
    // refused login continues the same series at 4.
    const auto seen = pauses.pauses();
    const auto first = std::find(seen.begin(), seen.end(), pollPeriod);
    // The first non-poll pause after the first poll pause is the refused cycle's jittered wait; if
    // no poll pause exists the search starts at end and the assertion stops the test.
    const auto refusedWait = std::find_if(first, seen.end(), [](int s) { return s != pollPeriod; });
    ASSERT_NE(refusedWait, seen.end());
    EXPECT_GE(*refusedWait, 1);
    // Base 2 jittered by up to 2 s gives 1 to 4, the wait never going below 1.
    EXPECT_LE(*refusedWait, 4);
    // The login's backoff doubles the cycle's base 2 to 4 within the same series.
    EXPECT_EQ(refusedLoginBackoffs(log).front().first, 4);
    EXPECT_TRUE(log.contains("Redfish cycle failed:"));
    EXPECT_EQ(log.count("Connection refused during authentication"), 1u);
}

TEST_F(MainLoopTest, AuthenticationFailureInACycleLogsInAgainBeforeReading) {
    LoopRunner loop(testConfig(shelf), shelf.trustFile(), pauses);
    pauses.hold(pollPeriod);
    ASSERT_TRUE(pauses.waitForCount(pollPeriod, 1));
    // Makes the shelf reject the current token, so the next cycle's read gets HTTP 401.
    shelf.control({{"expireTokens", true}});
    pauses.release();
    ASSERT_TRUE(pauses.waitForCount(pollPeriod, 2));
    loop.stop();

    // The 401 forced a second login before the cycle read again.
    EXPECT_EQ(loginsSeen(shelf), 2u);
    const auto seen = pauses.pauses();
    const auto first = std::find(seen.begin(), seen.end(), pollPeriod);
    ASSERT_NE(first + 1, seen.end());
    // The 2 s recovery pause comes straight after the first poll pause, ahead of the re-login.
    EXPECT_EQ(*(first + 1), 2) << "the recovery pause follows the failed cycle";
    EXPECT_TRUE(log.contains("Redfish cycle failed: AuthError: HTTP 401"));
    EXPECT_TRUE(log.contains("Redfish service reachable again after 1 failed attempts."));
}

// A password that is not built in (a credential): until it can be read nothing goes to the
// shelf, least of all an empty password; the reason is logged once, the login step comes
// again after each 2 s recovery pause, and once read the password serves every later login.
TEST_F(MainLoopTest, PasswordFromACredentialIsReadBeforeTheFirstLogin) {
    const std::string missing = "Password credential 'shelf-password' missing: no file";
    std::atomic<bool> available = false;
    std::atomic<int> reads = 0;
    ServiceConfig config = testConfig(shelf);
    // With the built-in password empty, the loop must read it through the environment's password
    // hook.
    config.password.clear();
    LoopRunner loop(config, shelf.trustFile(), pauses, nullptr, [&](LoopEnvironment& environment) {
        // Counts every read and fails with the same message until the test flips available.
        environment.password = [&]() -> std::expected<std::string, std::string> {
            ++reads;
            if (!available) return std::unexpected(missing);
            return TestShelf::defaultPassword();
        };
    });
    // Three 2 s pauses mean three login steps that stopped at the unreadable password.
    ASSERT_TRUE(pauses.waitForCount(2, 3));
    EXPECT_EQ(loginsSeen(shelf), 0u);
    // Read three times, yet the reason is logged once.
    EXPECT_EQ(log.count(missing), 1u);
    const auto failing = pauses.pauses();
    // Before the password is read, every pause is the 2 s recovery pause.
    EXPECT_TRUE(std::all_of(failing.begin(), failing.end(), [](int p) { return p == 2; }));

    available = true;
    // Held before the login succeeds so the loop parks at its first poll pause.
    pauses.hold(pollPeriod);
    ASSERT_TRUE(pauses.waitForCount(pollPeriod, 1));
    EXPECT_EQ(loginsSeen(shelf), 1u);
    EXPECT_TRUE(log.contains("New session token acquired."));
    // Later logins must not raise this count.
    const int readsWhenLive = reads;

    shelf.control({{"expireTokens", true}});  // the next cycle logs in again
    pauses.release();
    ASSERT_TRUE(pauses.waitForCount(pollPeriod, 2));
    loop.stop();
    EXPECT_EQ(loginsSeen(shelf), 2u);
    // The re-login after the expired token used the password already read.
    EXPECT_EQ(reads, readsWhenLive) << "the password is read once";
}

TEST_F(MainLoopTest, TimedOutReadResetsTheRecordAndTheCycleStillCounts) {
    LoopRunner loop(testConfig(shelf), shelf.trustFile(), pauses);
    pauses.hold(pollPeriod);
    ASSERT_TRUE(pauses.waitForCount(pollPeriod, 1));
    ASSERT_EQ(fetchShelves()[0].device.presence, "Enabled");
    // 4500 ms outlasts the 3000 ms read timeout, so the cycle run after the release times out.
    shelf.control({{"pathDelayMs", {{"Managers/RMU1/", 4500}}}});
    pauses.release();
    ASSERT_TRUE(pauses.waitForCount(pollPeriod, 2));
    // Held only after the second poll pause, so the loop parks at the third, after the timed-out
    // cycle has finished.
    pauses.hold(pollPeriod);
    ASSERT_TRUE(pauses.waitFor(
        [&](const auto&) { return log.contains("Redfish GET timed out after 3000ms"); }));
    // The timed-out cycle still ends with a poll pause, so it is counted like any other.
    ASSERT_TRUE(pauses.waitForCount(pollPeriod, 3));

    const auto shelves = fetchShelves();
    // The timed-out read replaced the published record with shelf one's defaults.
    EXPECT_EQ(shelves[0], DBus::defaultShelf(1)) << "a timed-out cycle publishes the defaults";
    EXPECT_EQ(loginsSeen(shelf), 1u) << "a time-out keeps the session";
    pauses.release();
    loop.stop();
}

TEST_F(MainLoopTest, CycleErrorWithoutKnownPhraseStillCounts) {
    // A 5 MiB manager document makes the cycle fail with an error carrying none of the phrases the
    // loop recognises.
    shelf.control({{"oversized", {{"Managers/RMU1/", 5 * 1024 * 1024}}}});
    LoopRunner loop(testConfig(shelf), shelf.trustFile(), pauses);
    // The failed cycle still ends with a poll pause, and a second one follows.
    ASSERT_TRUE(pauses.waitForCount(pollPeriod, 2));
    loop.stop();
    EXPECT_EQ(loginsSeen(shelf), 1u);
    // Every cycle fails the same way, yet the failure is logged once.
    EXPECT_EQ(log.count("Redfish cycle failed:"), 1u) << "the same failure is logged once";
}

// Supplies keep their slots through the whole read: a pulled unit empties its own entry and
// the capacity follows; a unit whose document is broken keeps its entry.
TEST_F(MainLoopTest, PulledOrBrokenSupplyKeepsEveryOtherInItsSlot) {
    const std::string unit3 = "Chassis/PowerShelf1/PowerSubsystem/PowerSupplies/3/";
    LoopRunner loop(testConfig(shelf), shelf.trustFile(), pauses);
    pauses.hold(pollPeriod);
    ASSERT_TRUE(pauses.waitForCount(pollPeriod, 1));
    const auto before = fetchShelves()[0].supplies;

    // A truncated JSON body for supply 3 only.
    shelf.control({{"body", {{unit3, "{\"Name\": "}}}});
    pauses.release();
    ASSERT_TRUE(pauses.waitForCount(pollPeriod, 2));
    pauses.hold(pollPeriod);
    // Held after the second pause, so the loop parks at the third with at least one whole cycle
    // read on the broken body.
    ASSERT_TRUE(pauses.waitForCount(pollPeriod, 3));
    EXPECT_EQ(fetchShelves()[0].supplies, before) << "a broken document keeps the entry";

    // Clearing the body override and answering 404 makes supply 3 look pulled.
    shelf.control({{"body", nullptr}, {"status", {{unit3, 404}}}});
    pauses.release();
    ASSERT_TRUE(pauses.waitForCount(pollPeriod, 4));
    pauses.hold(pollPeriod);
    ASSERT_TRUE(pauses.waitForCount(pollPeriod, 5));
    const auto shelf1 = fetchShelves()[0];
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // Index 2 is unit 3; the other five keep their names in their slots.
        EXPECT_EQ(shelf1.supplies[i].name, i == 2 ? "N/A" : "PSU" + std::to_string(i + 1));
    }
    EXPECT_EQ(shelf1.supplies[2], DBus::SupplyEntry{});
    // Six supplies give 21600 W, so each gives 3600 W and five give 18000 W.
    EXPECT_EQ(shelf1.output.capacityWatts, 18000.0) << "the capacity of five supplies";
    pauses.release();
    loop.stop();
}

// The shelf keeps few sessions: whatever the loop goes through, it leaves at most the one it
// uses open, and none after a stop.
TEST_F(MainLoopTest, AtMostOneSessionIsLeftOpen) {
    auto liveSessions = [&] { return shelf.stats()["activeTokens"].get<int>(); };
    LoopRunner loop(testConfig(shelf), shelf.trustFile(), pauses);
    // Counts poll pauses expected so far; each round adds one.
    size_t cycles = 1;
    ASSERT_TRUE(pauses.waitForCount(pollPeriod, cycles));
    for (int round = 0; round < 2; ++round) {  // refused, then cleared
        shelf.control({{"refuse", true}});
        ASSERT_TRUE(pauses.waitFor([&](const auto&) {
            // Refusals add up across rounds, so round two waits for a second logged refusal.
            return log.count("Connection refused during authentication") >= size_t(round + 1);
        }));
        shelf.control({{"refuse", false}});
        ASSERT_TRUE(pauses.waitForCount(pollPeriod, ++cycles));
    }
    // Three logins answered after the 5 s wait; the third rebuilds the client.
    shelf.control({{"expireTokens", true}, {"pathDelayMs", {{"SessionService/Sessions", 6000}}}});
    ASSERT_TRUE(pauses.waitFor(
        [&](const auto&) {
            return log.contains("Repeated login timeouts (3). Recreating HTTP client.");
        },
        std::chrono::seconds(120)));
    // Without the delay the rebuilt client's login succeeds and cycles resume.
    shelf.control({{"pathDelayMs", nullptr}});
    ASSERT_TRUE(pauses.waitForCount(pollPeriod, ++cycles, std::chrono::seconds(120)));
    // Polled, because the timed-out logins close their sessions only when their late answers
    // arrive.
    EXPECT_TRUE(eventually([&] { return liveSessions() <= 1; }, std::chrono::seconds(20)))
        << liveSessions() << " sessions open";
    loop.stop();
    EXPECT_EQ(liveSessions(), 0) << "the stop closes the session";
}

TEST_F(MainLoopTest, HealthLineEveryCycleWithAnHourLongPeriod) {
    ManualClock clock;
    auto config = testConfig(shelf);
    config.pollPeriodSec = 3600;
    // With the manual clock, uptime and token age follow advance() instead of real time.
    LoopRunner loop(config, shelf.trustFile(), pauses, &clock);
    pauses.hold(3600);
    ASSERT_TRUE(pauses.waitForCount(3600, 1));
    // Moved while the loop is parked, so the second cycle's health line sees 7200 s of uptime.
    clock.advance(std::chrono::seconds(7200));
    pauses.release();
    ASSERT_TRUE(pauses.waitForCount(3600, 2));
    loop.stop();

    std::vector<std::string> health;
    for (const auto& line : log.lines()) {
        if (line.message.starts_with("[health]")) health.push_back(line.message);
    }
    ASSERT_GE(health.size(), 2u);
    EXPECT_EQ(health[0],
              "[health] uptime=0s cycles=1 loginTimeouts=0 tokenAge=0s pollPeriod=3600s");
    // The token from the first login is kept, so its age grows with the uptime.
    EXPECT_EQ(health[1],
              "[health] uptime=7200s cycles=2 loginTimeouts=0 tokenAge=7200s pollPeriod=3600s");
}

TEST_F(MainLoopTest, BusRestartWhileRunningReRegistersTheService) {
    LoopRunner loop(testConfig(shelf), shelf.trustFile(), pauses);
    ASSERT_TRUE(pauses.waitForCount(pollPeriod, 1));
    // The loop's bus handle dies with the old bus and is rebuilt on the new one in a later pass.
    bus.restart();
    // The handle notices the dead loop; the next pass rebuilds it on the new bus.
    EXPECT_TRUE(eventually(livePublished, std::chrono::seconds(30)));
    loop.stop();
}

// No fixture and no private bus: the bus address points at a socket that does not exist.
TEST(MainLoopWithoutBus, RetriesTheBusEveryTwoSecondsAndMakesNoRequest) {
    TestShelf shelf;
    LogCapture log;
    PauseLog pauses;
    const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied, since the string from getenv may be overwritten by the setenv below.
    const std::string saved = previous ? previous : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/korvan-test-bus", 1);
    {
        LoopRunner loop(testConfig(shelf), shelf.trustFile(), pauses);
        // Three 2 s pauses mean three failed attempts to reach the bus.
        ASSERT_TRUE(pauses.waitForCount(2, 3));
        loop.stop();
    }
    if (previous) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
    } else {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    EXPECT_EQ(log.count("D-Bus initialization failed: "), 1u) << "told once";
    EXPECT_TRUE(log.contains(". Will retry."));
    for (int seconds : pauses.pauses()) EXPECT_EQ(seconds, 2);
    EXPECT_EQ(loginsSeen(shelf), 0u);
    // The loop never connected to the shelf while the bus was down.
    EXPECT_EQ(shelf.stats()["connections"].get<int>(), 0);
}

// A shelf name that does not resolve at login takes the path of a refused connection, with the
// name-resolution backoff, as it does in a cycle. Run where no packet can leave the machine.
TEST(MainLoopResolveTest, UnresolvableShelfNameAtLoginIsHandledAsOne) {
    // Outside a private network namespace the test reruns itself inside one and reports that run;
    // an empty result means no namespace could be made.
    if (!inPrivateNetwork()) {
        const auto passed = runInPrivateNetwork("MainLoopResolveTest.*");
        if (!passed) GTEST_SKIP() << "no private network namespace available (unshare)";
        EXPECT_TRUE(*passed) << "the run inside the namespace failed";
        return;
    }
    PrivateBus bus;
    LogCapture log;
    PauseLog pauses;
    ServiceConfig config;
    // A name under .invalid never resolves.
    config.baseUrl = "https://shelf.korvan.invalid";
    config.userName = TestShelf::defaultUserName();
    config.password = TestShelf::defaultPassword();
    config.busName = busnames::serviceName;
    config.objectPath = busnames::objectPath;
    {
        // No TestShelf runs here, so the trust file comes from the source tree.
        LoopRunner loop(config, KORVAN_SOURCE_DIR "/tests/shelf/certs/server.pem", pauses);
        ASSERT_TRUE(pauses.waitFor([](const auto& p) { return p.size() >= 2; }));
        loop.stop();
    }
    // The guide's row for a shelf name that does not resolve.
    const std::string unresolvedRow =
        "Connection refused during authentication (streak <n> dnsFailure=true). Recreating "
        "client. Backoff base=<s>s jittered=<s>s.";
    // Streak 1 with base 10, jitter left open.
    EXPECT_TRUE(logShows(log, {rowLine(unresolvedRow, {"1", "10", anyValue})}));
    // The unresolved name never takes the generic login failure path.
    EXPECT_EQ(log.count("Login attempt failed"), 0u);
    const auto backoffs = refusedLoginBackoffs(log);
    ASSERT_GE(backoffs.size(), 1u);
    EXPECT_EQ(backoffs[0].first, 10) << "a name that does not resolve starts at twice the delay";
    const auto seen = pauses.pauses();
    EXPECT_GE(seen.at(1), 20 - 2);
    // The second wait is the doubled base 20, jittered by up to 2 s.
    EXPECT_LE(seen.at(1), 20 + 2);
}

}  // namespace
}  // namespace korvan::test
