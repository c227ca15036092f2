// The holders' getData against the project's Redfish test shelf over real TLS on loopback.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/ShelfShape.hpp"
#include "data/ACInput.hpp"
#include "data/DCOutput.hpp"
#include "data/DeviceInfo.hpp"
#include "data/PSUInfo.hpp"
#include "data/Thermal.hpp"
#include "redfish/Authentication.hpp"
#include "redfish/RedfishSession.hpp"
#include "redfish/ServicePaths.hpp"
#include "support/LogCapture.hpp"
#include "support/shelf/TestShelf.hpp"

namespace korvan {
namespace {

// Appends the unit number and a trailing slash to the collection path, so unit 3 gives
// powerSuppliesPath followed by "3/". The tests use this same form both to set per-unit overrides
// on the shelf and to look up request counts.
std::string unitPath(int unit) { return powerSuppliesPath + std::to_string(unit) + "/"; }

class ShelfRead : public ::testing::Test {
  protected:
    // Every test gets a fresh token from the shelf's default account first; if that fails the test
    // stops with the error text instead of every later read failing for an unclear reason.
    void SetUp() override {
        auto token = auth.acquireToken(shelf.baseUrl(), test::TestShelf::defaultUserName(),
                                       test::TestShelf::defaultPassword());
        ASSERT_TRUE(token.has_value()) << token.error().text;
        token_ = *token;
    }
    // Builds a new session from the shared client, this shelf's service root and the token from
    // SetUp, so SetUp must have run before it.
    RedfishSession session() { return {auth.client(), serviceRootUrl(shelf.baseUrl()), token_}; }
    // The shelf counts requests under the full path beginning with redfishRoot, hence the prefix;
    // a path never requested has no entry and counts as 0.
    int requests(const std::string& path) {
        const auto counts = shelf.stats()["requests"];
        const std::string raw = redfishRoot + path;
        return counts.contains(raw) ? counts[raw].get<int>() : 0;
    }
    int requests(int unit) { return requests(unitPath(unit)); }

    test::TestShelf shelf;
    // The trust file comes from the shelf, which works only because shelf is declared, and so
    // constructed, before auth.
    Authentication auth{shelf.trustFile()};
    std::string token_;
};

TEST_F(ShelfRead, EachHolderReadsItsOwnResource) {
    test::LogCapture log;
    ACInput input;
    DCOutput output;
    DeviceInfo info;
    Thermal thermal;
    const auto readSession = session();
    EXPECT_TRUE(info.getData(readSession, managerPath).wasRead());
    EXPECT_TRUE(input.getData(readSession, mainsPath).wasRead());
    EXPECT_TRUE(thermal.getData(readSession, thermalMetricsPath).wasRead());
    EXPECT_TRUE(output.getData(readSession, branchesPath).wasRead());
    EXPECT_EQ(info.id, "RMU1");
    EXPECT_EQ(info.presence, "Enabled");
    EXPECT_EQ(input.circuitType, "Mains");
    EXPECT_EQ(output.circuitType, "Branch");
    EXPECT_GT(thermal.temperatures.size(), 0u);
    EXPECT_EQ(thermal.temperatureReadingsCount, static_cast<int32_t>(thermal.temperatures.size()));
    // Exactly one request per path shows each holder read only its own resource and did not retry.
    for (const auto& path : {managerPath, mainsPath, thermalMetricsPath, branchesPath}) {
        EXPECT_EQ(requests(path), 1) << path;
    }
    EXPECT_EQ(log.lines().size(), 0u);
}

TEST_F(ShelfRead, PowerSuppliesReadsUnitsOneToSixAndSkipsThoseThatFail) {
    test::LogCapture log;
    // Unit 3 answers 404, and unit 5 answers a body whose Id is a number, which decoding rejects
    // because it expects a string.
    shelf.control({{"status", {{unitPath(3), 404}}}, {"body", {{unitPath(5), "{\"Id\": 5}"}}}});
    PSUInfo psus;
    psus.supplies.resize(7);  // whatever an earlier cycle left is dropped first
    const ReadOutcome section = psus.getData(session(), powerSuppliesPath);
    // A unit that is not there does not fail the section; one that cannot be decoded does.
    EXPECT_EQ(section.result, ReadOutcome::Result::Failed);
    EXPECT_EQ(section.reason,
              "Exception while parsing or constructing Chassis object: "
              "[json.exception.type_error.302] type must be string, but is number");
    // Unit 3 is recorded as absent and unit 5 is dropped, leaving four supplies in unit order: 1,
    // 2, 4 and 6.
    EXPECT_EQ(psus.absentUnits, std::vector<int>{3});
    ASSERT_EQ(psus.supplies.size(), 4u);
    EXPECT_EQ(psus.supplies[0].id, "1");
    EXPECT_EQ(psus.supplies[1].id, "2");
    EXPECT_EQ(psus.supplies[2].id, "4");
    EXPECT_EQ(psus.supplies[3].id, "6");
    EXPECT_EQ(psus.supplies[0].name, "PSU1");
    EXPECT_EQ(psus.supplies[0].health, "OK");
    EXPECT_EQ(log.count("PSUInfo response code: 404: "), 1u);
    EXPECT_EQ(log.count("Exception while parsing or constructing Chassis object: "
                        "[json.exception.type_error.302] type must be string, but is number"),
              1u);
    // Neither failure stops the loop: each unit from 1 to 6 is still requested exactly once.
    for (int unit = 1; unit <= 6; ++unit) EXPECT_EQ(requests(unit), 1) << unit;
}

TEST_F(ShelfRead, PowerSuppliesAuthenticationRefusalEndsTheCycleAfterTheUnitsRead) {
    // Unit 2 refuses with 401, which getData turns into an exception instead of a failed section.
    shelf.control({{"status", {{unitPath(2), 401}}}});
    PSUInfo psus;
    try {
        psus.getData(session(), powerSuppliesPath);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "AuthError: HTTP 401");
    }
    // Unit 1, read before the refusal, stays in supplies; units 3 to 6 are never requested because
    // the exception leaves getData at unit 2.
    ASSERT_EQ(psus.supplies.size(), 1u);
    EXPECT_EQ(psus.supplies[0].id, "1");
    EXPECT_EQ(requests(2), 1);
    for (int unit = 3; unit <= 6; ++unit) EXPECT_EQ(requests(unit), 0) << unit;
}

}  // namespace
}  // namespace korvan
