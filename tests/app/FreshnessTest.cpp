// The Freshness interface beside the record: a reader can tell live readings from values
// frozen by an outage, per section, and is told when that changes.
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <map>
#include <string>

#include "LoopHarness.hpp"
#include "dbus/BusNames.hpp"
#include "support/Eventually.hpp"
#include "support/LogCapture.hpp"
#include "support/bus/PrivateBus.hpp"
#include "support/shelf/TestShelf.hpp"

namespace korvan::test {
namespace {

using namespace std::chrono_literals;

const std::string thermalPath = "Chassis/PowerShelf1/ThermalSubSystem/ThermalMetrics/";
using busnames::freshnessInterface;

struct FreshnessView {
    std::string state;
    uint64_t lastUpdate = 0;
    std::map<std::string, uint64_t> sections;
    uint32_t failures = 0;
    std::string lastError;
};

FreshnessView readFreshness() {
    auto proxy = sdbus::createProxy(
        sdbus::createSystemBusConnection(), sdbus::ServiceName{busnames::serviceName},
        sdbus::ObjectPath{busnames::objectPath}, sdbus::dont_run_event_loop_thread);
    FreshnessView view;
    view.state = proxy->getProperty("State").onInterface(freshnessInterface).get<std::string>();
    view.lastUpdate =
        proxy->getProperty("LastUpdate").onInterface(freshnessInterface).get<uint64_t>();
    view.sections = proxy->getProperty("SectionUpdates")
                        .onInterface(freshnessInterface)
                        .get<std::map<std::string, uint64_t>>();
    view.failures =
        proxy->getProperty("ConsecutiveFailures").onInterface(freshnessInterface).get<uint32_t>();
    view.lastError =
        proxy->getProperty("LastError").onInterface(freshnessInterface).get<std::string>();
    return view;
}

bool freshnessShows(const std::string& state) {
    try {
        return readFreshness().state == state;
    } catch (const sdbus::Error&) {
        return false;
    }
}

class FreshnessTest : public ::testing::Test {
  protected:
    PrivateBus bus;
    TestShelf shelf;
    LogCapture log;
};

TEST_F(FreshnessTest, StateFollowsTheShelfAndLastUpdateStandsStillWhileItIsDown) {
    struct Case {
        const char* what;
        nlohmann::json fault;
        nlohmann::json clear;
        std::string state;    // while the fault lasts
        std::string error;    // part of LastError
        bool onlyThermalOld;  // the other sections moved on
    };
    const Case cases[] = {
        {"refused", {{"refuse", true}}, {{"refuse", false}}, "Stale", "Connection refused", false},
        {"login 401",
         {{"expireTokens", true}, {"loginStatus", 401}},
         {{"loginStatus", 0}},
         "Stale",
         "Login failed. Status 401",
         false},
        {"one path hanging",
         {{"pathDelayMs", {{thermalPath, 4000}}}},
         {{"pathDelayMs", nullptr}},
         "Defaults",
         "Redfish GET timed out",
         false},
        {"one document malformed",
         {{"body", {{thermalPath, "{\"Id\": "}}}},
         {{"body", nullptr}},
         "Stale",
         "Thermal: Exception while parsing",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        shelf.reset();
        PauseLog pauses;
        LoopRunner loop(testConfig(shelf), shelf.trustFile(), pauses);
        pauses.hold(10);  // the loop waits after its first cycle until the fault is on
        ASSERT_TRUE(pauses.waitForCount(10, 1));
        const FreshnessView live = readFreshness();
        EXPECT_EQ(live.state, "Live");
        EXPECT_EQ(live.failures, 0u);
        EXPECT_EQ(live.lastError, "");
        for (const auto& [section, at] : live.sections) {
            EXPECT_GT(at, 0u) << section;
            EXPECT_LE(at, live.lastUpdate) << section;
        }

        shelf.control(c.fault);
        pauses.release();
        ASSERT_TRUE(eventually(
            [&] {
                const auto now = readFreshness();
                return now.state == c.state && now.failures >= 2;
            },
            90s))
            << readFreshness().state;
        const FreshnessView down = readFreshness();
        EXPECT_NE(down.lastError.find(c.error), std::string::npos) << down.lastError;
        EXPECT_EQ(down.lastUpdate, live.lastUpdate) << "LastUpdate moved while the shelf was down";
        // Values wiped by a reset were never read: their time is 0.
        EXPECT_EQ(down.sections.at("thermal"),
                  c.state == "Defaults" ? 0u : live.sections.at("thermal"));
        if (c.onlyThermalOld) {
            for (const char* section : {"device", "input", "supplies", "output"}) {
                EXPECT_GT(down.sections.at(section), live.sections.at(section)) << section;
            }
        }

        shelf.control(c.clear);
        ASSERT_TRUE(eventually([] { return freshnessShows("Live"); }, 90s));
        const FreshnessView again = readFreshness();
        EXPECT_GT(again.lastUpdate, live.lastUpdate);
        EXPECT_EQ(again.failures, 0u);
        EXPECT_EQ(again.lastError, "");
        loop.stop();
    }
}

// The properties tell the exact truth at every pause: a failure counts from the moment it is
// known; a reset to defaults wipes every section's time; sections read after it show their
// times, and the state stays "Defaults" until a cycle reads all five.
TEST_F(FreshnessTest, SectionTimesFollowWhatTheRecordHoldsAndFailuresCountAtOnce) {
    shelf.control({{"refuse", true}});
    PauseLog pauses;
    pauses.holdEvery();
    LoopRunner loop(testConfig(shelf), shelf.trustFile(), pauses);
    ASSERT_TRUE(pauses.waitFor([](const std::vector<int>& p) { return !p.empty(); }));
    FreshnessView view = readFreshness();
    EXPECT_EQ(view.state, "Starting");
    EXPECT_EQ(view.failures, 1u) << "during the first backoff pause";
    EXPECT_EQ(view.lastError, "Connection refused by the shelf");

    // Device and input are read, then thermal times out and the record is reset.
    shelf.control({{"refuse", false}, {"pathDelayMs", {{thermalPath, 4000}}}});
    pauses.hold(10);
    pauses.wakeAll();
    ASSERT_TRUE(pauses.waitForCount(10, 1));
    view = readFreshness();
    EXPECT_EQ(view.state, "Defaults");
    EXPECT_EQ(view.failures, 2u);
    for (const auto& [section, at] : view.sections) EXPECT_EQ(at, 0u) << section;
    EXPECT_EQ(fetchShelves().at(0).device, DBus::DeviceIdentity{});

    // Every section but thermal is read again: still "Defaults", with their times.
    shelf.control({{"pathDelayMs", nullptr}, {"body", {{thermalPath, "{\"Id\": "}}}});
    pauses.passOne();
    ASSERT_TRUE(pauses.waitForCount(10, 2));
    view = readFreshness();
    EXPECT_EQ(view.state, "Defaults");
    EXPECT_EQ(view.failures, 3u);
    EXPECT_EQ(view.sections.at("thermal"), 0u);
    for (const char* section : {"device", "input", "supplies", "output"}) {
        EXPECT_GT(view.sections.at(section), 0u) << section;
    }
    EXPECT_NE(fetchShelves().at(0).device, DBus::DeviceIdentity{});

    shelf.control({{"body", nullptr}});
    pauses.passOne();
    ASSERT_TRUE(pauses.waitForCount(10, 3));
    view = readFreshness();
    EXPECT_EQ(view.state, "Live");
    EXPECT_EQ(view.failures, 0u);
    for (const auto& [section, at] : view.sections) {
        EXPECT_GT(at, 0u) << section;
        EXPECT_LE(at, view.lastUpdate) << section;
    }
    loop.stop();
}

// A subscribed reader hears of every change; after a restart of the bus the object comes back
// with its freshness.
TEST_F(FreshnessTest, ChangesAreSignalledAndSurviveABusRestart) {
    auto connection = sdbus::createSystemBusConnection();
    auto proxy = sdbus::createProxy(*connection, sdbus::ServiceName{busnames::serviceName},
                                    sdbus::ObjectPath{busnames::objectPath});
    std::mutex mutex;
    std::vector<std::string> states;
    proxy->uponSignal("PropertiesChanged")
        .onInterface("org.freedesktop.DBus.Properties")
        .call([&](const std::string& interface,
                  const std::map<std::string, sdbus::Variant>& changed,
                  const std::vector<std::string>&) {
            if (interface != freshnessInterface || !changed.contains("State")) return;
            std::lock_guard lock(mutex);
            states.push_back(changed.at("State").get<std::string>());
        });
    connection->enterEventLoopAsync();
    auto seen = [&](const std::string& state) {
        std::lock_guard lock(mutex);
        return std::find(states.begin(), states.end(), state) != states.end();
    };

    PauseLog pauses;
    LoopRunner loop(testConfig(shelf), shelf.trustFile(), pauses);
    ASSERT_TRUE(eventually([&] { return seen("Live"); }, 30s));
    shelf.control({{"refuse", true}});
    ASSERT_TRUE(eventually([&] { return seen("Stale"); }, 60s));
    shelf.control({{"refuse", false}});
    ASSERT_TRUE(eventually([] { return freshnessShows("Live"); }, 60s));

    // A byte that is not UTF-8 in an error body reaches the properties escaped: they stay
    // readable and their change is still signalled.
    {
        std::lock_guard lock(mutex);
        states.clear();
    }
    shelf.control({{"status", {{thermalPath, 500}}},
                   {"statusBody", {{thermalPath, "broken \u00ff"}}},
                   {"latin1Bodies", true}});
    ASSERT_TRUE(eventually([&] { return seen("Stale"); }, 60s));
    EXPECT_NE(readFreshness().lastError.find("broken \\xFF"), std::string::npos)
        << readFreshness().lastError;
    shelf.control({{"status", nullptr}});
    ASSERT_TRUE(eventually([] { return freshnessShows("Live"); }, 60s));
    connection->leaveEventLoop();

    const uint64_t before = readFreshness().lastUpdate;
    bus.restart();
    ASSERT_TRUE(eventually(
        [&] {
            try {
                const auto now = readFreshness();
                return now.state == "Live" && now.lastUpdate > before;
            } catch (const sdbus::Error&) {
                return false;
            }
        },
        60s));
    loop.stop();
}

}  // namespace
}  // namespace korvan::test
