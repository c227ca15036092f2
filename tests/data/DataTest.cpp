// The five data holders: what a good read stores, and that every failed read is logged and
// leaves the last good values alone.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "HolderSnapshot.hpp"
#include "data/ACInput.hpp"
#include "data/DCOutput.hpp"
#include "data/DeviceInfo.hpp"
#include "data/PSUInfo.hpp"
#include "data/RedfishDocument.hpp"
#include "data/Thermal.hpp"
#include "support/FileText.hpp"
#include "support/LogCapture.hpp"

namespace korvan {
namespace {

using test::dataFixture;
using test::LogCapture;
using test::snapshot;
using Level = LogCapture::Level;

// What a holder stores for an enum-backed member that the body leaves out, as the partial and
// empty-object reads show; plain string members left out become empty instead.
const std::string invalid = "INVALID_VALUE_OPENAPI_GENERATED";

// Every response in this file has status 200, so each failure seen here comes from the body alone.
http::Response ok(const std::string& body) { return http::Response(200, body); }

// A body nested `depth` levels deep (the outer object included), inside an Oem member.
std::string nested(int depth) {
    // Depth must be at least 2: the outer object is level 1 and the Oem object level 2, then depth
    // − 2 nested arrays follow. For example, nested(65) gives 63 arrays, 65 levels in all, one
    // past the accepted 64.
    return R"({"Oem": {"V": )" + std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}}";
}

// The mains fixture sets every member, and a read that succeeds writes nothing to the log.
TEST(ACInput, GoodReadStoresEveryMember) {
    LogCapture log;
    ACInput input;
    input.processResponse(ok(dataFixture("mains.json")));
    EXPECT_EQ(input.circuitType, "Mains");
    EXPECT_EQ(input.id, "1");
    EXPECT_EQ(input.name, "Shelf AC Input");
    EXPECT_EQ(input.phaseWiringType, "ThreePhase5Wire");
    EXPECT_TRUE(input.powerEnabled);
    EXPECT_EQ(input.powerState, "On");
    EXPECT_EQ(input.voltageType, "AC");
    EXPECT_EQ(input.powerWatts, 5412.5);
    EXPECT_EQ(input.health, "OK");
    EXPECT_EQ(input.state, "Enabled");
    EXPECT_EQ(input.currentAmpsLine1, 7.81);
    EXPECT_EQ(input.currentAmpsLine2, 7.64);
    EXPECT_EQ(input.currentAmpsLine3, 8.02);
    EXPECT_EQ(input.voltageLine1ToNeutral, 231.4);
    EXPECT_EQ(input.voltageLine2ToNeutral, 229.8);
    EXPECT_EQ(input.voltageLine3ToNeutral, 230.6);
    EXPECT_EQ(input.powerWattsLine1ToNeutral, 1807.2);
    EXPECT_EQ(input.powerWattsLine2ToNeutral, 1755.6);
    EXPECT_EQ(input.powerWattsLine3ToNeutral, 1849.7);
    EXPECT_TRUE(log.lines().empty());
}

// The second read starts from a fully primed holder. Each member its body omits is reset to its
// default rather than kept from the earlier read: enum members to the invalid marker, numbers to
// 0, strings to empty.
TEST(ACInput, PartialCircuitStoresDefaultsForWhatIsMissing) {
    ACInput input;
    input.processResponse(ok(dataFixture("mains.json")));
    input.processResponse(ok(R"({
        "Id": "2", "PowerState": "PoweringOn", "Status": {"State": "Starting"},
        "PolyPhaseCurrentAmps": {"Line1": {"Reading": 1.5}, "Line2": {"Reading": 2}}})"));
    EXPECT_EQ(input.id, "2");
    EXPECT_EQ(input.powerState, "PoweringOn");
    // The body's Status carries State but no Health, so only Health falls back to the marker.
    EXPECT_EQ(input.health, invalid);
    EXPECT_EQ(input.state, "Starting");
    EXPECT_EQ(input.currentAmpsLine1, 1.5);
    // The integer Reading 2 in the body is stored as the double 2.0.
    EXPECT_EQ(input.currentAmpsLine2, 2.0);
    EXPECT_EQ(input.currentAmpsLine3, 0.0);
    EXPECT_EQ(input.voltageLine1ToNeutral, 0.0);
    EXPECT_EQ(input.voltageLine3ToNeutral, 0.0);
    EXPECT_EQ(input.circuitType, invalid);
    EXPECT_EQ(input.name, "");
}

TEST(DCOutput, GoodReadStoresEveryMember) {
    LogCapture log;
    DCOutput output;
    output.processResponse(ok(dataFixture("branch.json")));
    EXPECT_EQ(output.currentAmps, 98.4);
    EXPECT_EQ(output.voltage, 54.12);
    EXPECT_EQ(output.voltageType, "DC");
    EXPECT_EQ(output.powerWatts, 5325.4);
    EXPECT_EQ(output.powerState, "On");
    EXPECT_TRUE(output.powerEnabled);
    EXPECT_EQ(output.id, "1");
    EXPECT_EQ(output.name, "DC Output Bus");
    EXPECT_EQ(output.circuitType, "Branch");
    EXPECT_TRUE(output.configurationLocked);
    EXPECT_EQ(output.odataId, "/redfish/v1/PowerEquipment/PowerShelves/1/Branches/1");
    EXPECT_EQ(output.odataType, "#Circuit.v1_7_3.Circuit");
    EXPECT_TRUE(log.lines().empty());

    // A body with only CurrentAmps clears everything else, so booleans read false and strings
    // empty again.
    output.processResponse(ok(R"({"CurrentAmps": {"Reading": 12.5}})"));
    EXPECT_EQ(output.currentAmps, 12.5);
    EXPECT_EQ(output.voltage, 0.0);
    EXPECT_FALSE(output.configurationLocked);
    EXPECT_EQ(output.odataType, "");
}

TEST(DeviceInfo, GoodReadStoresEveryMember) {
    LogCapture log;
    DeviceInfo info;
    info.processResponse(ok(dataFixture("manager.json")));
    EXPECT_TRUE(info.autoDstEnabled);
    EXPECT_EQ(info.dateTime, "2026-12-12T17:51:03+01:00");
    EXPECT_EQ(info.dateTimeLocalOffset, "+01:00");
    EXPECT_EQ(info.firmwareVersion, "3.4.17");
    EXPECT_EQ(info.id, "RMU1");
    EXPECT_EQ(info.managerType, "RackManager");
    EXPECT_EQ(info.manufacturer, "Tarvos");
    EXPECT_EQ(info.model, "RMU-200");
    EXPECT_EQ(info.presence, "Enabled");
    EXPECT_EQ(info.powerState, "On");
    EXPECT_EQ(info.serialNumber, "RMU2-0042-7781");
    EXPECT_EQ(info.timeZoneName, "Europe/Berlin");
    EXPECT_EQ(info.uuid, "5d4b9f1e-2c3a-4e8b-9a77-0c1d2e3f4a5b");
    EXPECT_EQ(info.health, "OK");
    EXPECT_EQ(info.state, "Enabled");
    EXPECT_TRUE(log.lines().empty());
}

// Presence follows the Name member. A missing or empty Name gives "Absent" and one warning, while
// a lone space counts as a name and gives "Enabled", so Name is not trimmed. The body itself has
// no Status.
TEST(DeviceInfo, MissingOrEmptyNameWarnsAndStoresAbsent) {
    struct Case {
        const char* nameMember;
        const char* presence;
        size_t warnings;
    };
    for (const auto& c : {Case{"", "Absent", 1}, Case{R"("Name": "",)", "Absent", 1},
                          Case{R"("Name": " ",)", "Enabled", 0}}) {
        SCOPED_TRACE(c.nameMember);
        LogCapture log;
        DeviceInfo info;
        info.processResponse(ok(dataFixture("manager.json")));
        info.processResponse(ok(std::string("{") + c.nameMember +
                                R"("ManagerType": "BMC", "Model": "M2", "PowerState": "Off"})"));
        EXPECT_EQ(info.presence, c.presence);
        EXPECT_EQ(info.managerType, "BMC");
        EXPECT_EQ(info.model, "M2");
        EXPECT_EQ(info.powerState, "Off");
        EXPECT_EQ(info.uuid, "");  // absent: emptied like every other member
        const auto lines = log.lines();
        // The warning goes through the log during the read, unlike the failure reasons below,
        // which come back in the outcome.
        ASSERT_EQ(lines.size(), c.warnings);
        if (c.warnings) {
            EXPECT_EQ(lines[0].level, Level::Warning);
            EXPECT_EQ(lines[0].context, "DeviceInfo::processResponse");
            EXPECT_EQ(lines[0].message,
                      "DeviceInfo: Manager Name field is empty in Redfish response");
        }
    }
}

// Each call appends a record rather than replacing the list. The second argument is stored with
// the record, and the empty-object case below shows it as the first field of the snapshot.
TEST(PSUInfo, EachGoodReadAppendsOneRecord) {
    LogCapture log;
    PSUInfo psus;
    psus.processResponse(ok(dataFixture("psu.json")), 1);
    psus.processResponse(ok(R"({"Id": "4", "Status": {"State": "Absent"}})"), 2);
    ASSERT_EQ(psus.supplies.size(), 2u);
    const auto& first = psus.supplies[0];
    EXPECT_EQ(first.firmwareVersion, "2.1.9");
    EXPECT_TRUE(first.hotPluggable);
    EXPECT_EQ(first.id, "1");
    EXPECT_EQ(first.manufacturer, "Tarvos");
    EXPECT_EQ(first.model, "PSU-3000-54");
    EXPECT_EQ(first.name, "Power Supply 1");
    EXPECT_EQ(first.productionDate, "2025-06-18T00:00:00Z");
    EXPECT_EQ(first.serialNumber, "P3K54-1180-0007");
    EXPECT_EQ(first.health, "OK");
    EXPECT_EQ(first.state, "Enabled");
    // The second body has no Health and no HotPluggable, so the record holds the marker and false.
    const auto& absent = psus.supplies[1];
    EXPECT_EQ(absent.id, "4");
    EXPECT_EQ(absent.state, "Absent");
    EXPECT_EQ(absent.health, invalid);
    EXPECT_FALSE(absent.hotPluggable);
    EXPECT_TRUE(log.lines().empty());
}

// The snapshot is the reported count, then name|reading per entry, each followed by ';'. The count
// comes only from @odata.count, never from the list: two readings with no count give 0, and one
// reading with count 5 gives 5. 4294967298 is 2^32 + 2 and is stored as 2, so only its low 32 bits
// are kept.
TEST(Thermal, GoodReadRebuildsTheListAndKeepsTheReportedCount) {
    Thermal thermal;
    thermal.processResponse(ok(dataFixture("thermal.json")));
    EXPECT_EQ(snapshot(thermal), "3;PSU1|41.5;PSU2|43;Inlet|24.5;");

    struct Case {
        const char* body;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"TemperatureReadingsCelsius": [{"DeviceName": "A", "Reading": 1}, {"Reading": 2.5}]})",
         "0;A|1;|2.5;"},
        {R"({"TemperatureReadingsCelsius@odata.count": 5, "TemperatureReadingsCelsius": [{}]})",
         "5;|0;"},
        {R"({"TemperatureReadingsCelsius@odata.count": 4294967298})", "2;"},
        {R"({"TemperatureReadingsCelsius@odata.count": 0, "TemperatureReadingsCelsius": []})",
         "0;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Re-priming with the three-reading fixture before each body shows that the list is
        // rebuilt on each read, not appended to.
        thermal.processResponse(ok(dataFixture("thermal.json")));
        thermal.processResponse(ok(c.body));
        EXPECT_EQ(snapshot(thermal), c.expected);
    }
}

// Each holder's snapshot lists its members joined by '|' in a fixed order. An empty object leaves
// zeros, false, empty strings and the marker in the enum positions.
TEST(Holders, EmptyObjectResetsEveryMemberToItsDefault) {
    ACInput input;
    input.processResponse(ok(dataFixture("mains.json")));
    input.processResponse(ok("{}"));
    EXPECT_EQ(snapshot(input),
              fmt::format("{0}|||{0}|false|{0}|{0}|0|{0}|{0}|0|0|0|0|0|0|0|0|0", invalid));

    DCOutput output;
    output.processResponse(ok(dataFixture("branch.json")));
    output.processResponse(ok("{}"));
    EXPECT_EQ(snapshot(output), fmt::format("0|0|{0}|0|{0}|false|||{0}|false||", invalid));

    LogCapture log;
    DeviceInfo info;
    info.processResponse(ok(dataFixture("manager.json")));
    info.processResponse(ok("{}"));
    // DeviceInfo also sets presence to "Absent" here, because Name is missing, and logs its one
    // warning.
    EXPECT_EQ(snapshot(info), fmt::format("false|||||{0}|||Absent|{0}||||{0}|{0}", invalid));
    EXPECT_EQ(log.count("Manager Name field is empty"), 1u);

    PSUInfo psus;
    // PSUInfo still appends a record for an empty body, holding only the number passed in.
    psus.processResponse(ok("{}"), 3);
    ASSERT_EQ(psus.supplies.size(), 1u);
    EXPECT_EQ(snapshot(psus.supplies[0]), fmt::format("3||false|||||||{0}|{0}", invalid));

    Thermal thermal;
    thermal.processResponse(ok(dataFixture("thermal.json")));
    thermal.processResponse(ok("{}"));
    EXPECT_EQ(snapshot(thermal), "0;");
}

// One holder of each kind, primed with a good read, behind a common face.
struct HolderCase {
    // The holder's class name, which the failure context must repeat as
    // "<holder>::processResponse".
    std::string holder;
    // ACInput and DeviceInfo use the PowerEquipment prefix, and the other three use the Chassis
    // prefix.
    std::string exceptionLine;  // what the reason for a bad body starts with
    // Primes, reads; the snapshot after the read and the read's outcome.
    std::function<std::pair<std::string, ReadOutcome>(const http::Response&)> read;
    // The snapshot of a holder after the priming read alone, which any failed read must leave
    // unchanged.
    std::string primedSnapshot;
};

// Each call to read builds and primes a fresh holder, so no case sees state left by another.
// primedSnapshot comes from a separate primed holder, so the comparison holds only while priming
// the same fixture always yields the same snapshot.
template <class H>
HolderCase makeCase(const char* name, const char* exceptionLine, const char* fixtureName,
                    std::function<ReadOutcome(H&, const http::Response&)> process) {
    auto prime = [=] {
        H holder;
        process(holder, ok(dataFixture(fixtureName)));
        return holder;
    };
    return {name, exceptionLine,
            [=](const http::Response& response) {
                H holder = prime();
                ReadOutcome outcome = process(holder, response);
                return std::pair{snapshot(holder), std::move(outcome)};
            },
            snapshot(prime())};
}

// The PSUInfo lambda passes 2 as the extra argument, so its snapshots carry that number.
std::vector<HolderCase> holderCases() {
    const char* powerEquipment = "Exception while parsing or constructing PowerEquipment object: ";
    const char* chassis = "Exception while parsing or constructing Chassis object: ";
    return {
        makeCase<ACInput>("ACInput", powerEquipment, "mains.json",
                          [](ACInput& h, const http::Response& r) { return h.processResponse(r); }),
        makeCase<DCOutput>(
            "DCOutput", chassis, "branch.json",
            [](DCOutput& h, const http::Response& r) { return h.processResponse(r); }),
        makeCase<DeviceInfo>(
            "DeviceInfo", powerEquipment, "manager.json",
            [](DeviceInfo& h, const http::Response& r) { return h.processResponse(r); }),
        makeCase<PSUInfo>(
            "PSUInfo", chassis, "psu.json",
            [](PSUInfo& h, const http::Response& r) { return h.processResponse(r, 2); }),
        makeCase<Thermal>("Thermal", chassis, "thermal.json",
                          [](Thermal& h, const http::Response& r) { return h.processResponse(r); }),
    };
}

// Each of the bodies below goes through each of the five holders. The body fails the read, reports
// its reason in the returned outcome, and leaves the primed values in place.
TEST(Holders, BadBodiesFailTheReadWithTheirReasonAndKeepTheLastGoodValues) {
    struct Bad {
        std::string body;
        std::string reason;  // the start of the exception text after the holder's prefix
    };
    // The first group is not strict JSON: cut short, followed by a comment, or holding bytes that
    // are not valid UTF-8. An unclosed run of 100000 brackets reports the depth limit, not the
    // text cut short. A top level that is not an object is refused with the JSON type's name.
    const std::vector<Bad> bad = {
        {"", "[json.exception.parse_error.101]"},
        {R"({"Id": "1")", "[json.exception.parse_error.101]"},
        {"{\"Id\": \"1\"} // comment", "[json.exception.parse_error.101]"},
        {"{\"Name\": \"Shelf\xff\"}", "[json.exception.parse_error.101]"},
        {"{\"Name\": \"\xc3\x28\"}", "[json.exception.parse_error.101]"},
        {R"({"Id": 5})", "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"Name": null})", "[json.exception.type_error.302] type must be string, but is null"},
        {R"({"Oem": "x"})", "[json.exception.type_error.302] type must be object, but is string"},
        {nested(65), "Redfish document nested deeper than 64 levels"},
        {std::string(100000, '['), "Redfish document nested deeper than 64 levels"},
        {"[]", "Redfish document is not a JSON object but array"},
        {R"([{"Id": "1"}])", "Redfish document is not a JSON object but array"},
        {R"("text")", "Redfish document is not a JSON object but string"},
        {"42", "Redfish document is not a JSON object but number"},
        {"null", "Redfish document is not a JSON object but null"},
    };
    for (const auto& h : holderCases()) {
        for (const auto& b : bad) {
            SCOPED_TRACE(h.holder + " " + b.body.substr(0, 80));
            LogCapture log;
            // A bad body goes to a freshly primed holder, and the snapshot is taken right after
            // this read.
            const auto [snapshotAfter, outcome] = h.read(ok(b.body));
            EXPECT_EQ(snapshotAfter, h.primedSnapshot);
            EXPECT_EQ(outcome.result, ReadOutcome::Result::Failed);
            // Said by whoever ran the read, in the decoder's name.
            EXPECT_EQ(outcome.context, h.holder + "::processResponse");
            // rfind at position 0 returning 0 is a starts-with check, because the parser's text
            // may continue after the quoted reason.
            EXPECT_EQ(outcome.reason.rfind(h.exceptionLine + b.reason, 0), 0u) << outcome.reason;
            // The holder itself logs nothing on failure.
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

// One bad value deep inside the document fails the whole read, even when members such as Id are
// fine. Here the reason is compared in full. Enum strings are matched by case, so "ok" is refused
// where the fixtures' "OK" is taken. 1e300 overflows a 64-bit integer, unlike 4294967298, which
// fits and is then cut to 32 bits.
TEST(Holders, ErrorsAnywhereInTheDocumentFailTheWholeRead) {
    struct Bad {
        std::string holder;
        const char* body;
        const char* reason;
    };
    const std::string lowerOk =
        "Unexpected value ok in json cannot be converted to enum of type "
        "Resource_Health::eResource_Health";
    const Bad bad[] = {
        {"ACInput", R"({"Status": {"Health": "ok"}})", lowerOk.c_str()},
        {"DeviceInfo", R"({"Status": {"Health": "ok"}})", lowerOk.c_str()},
        {"PSUInfo", R"({"Status": {"Health": "ok"}})", lowerOk.c_str()},
        {"DCOutput", R"({"Status": {"State": null}})",
         "[json.exception.type_error.302] type must be string, but is null"},
        {"Thermal", R"({"TemperatureReadingsCelsius": [{"PhysicalContext": "ok"}]})",
         "Unexpected value ok in json cannot be converted to enum of type "
         "PhysicalContext_PhysicalContext::ePhysicalContext_PhysicalContext"},
        {"ACInput", R"({"Id": "9", "PolyPhaseCurrentAmps": {"Neutral": {"Reading": null}}})",
         "[json.exception.type_error.302] type must be number, but is null"},
        {"ACInput", R"({"Id": "9", "PlugType": "Schuko"})",
         "Unexpected value Schuko in json cannot be converted to enum of type "
         "Circuit_PlugType::eCircuit_PlugType"},
        {"DCOutput", R"({"Id": "9", "Voltage": {"Reading": "54"}})",
         "[json.exception.type_error.302] type must be number, but is string"},
        {"DeviceInfo", R"({"Id": "9", "ManagerType": "Blade"})",
         "Unexpected value Blade in json cannot be converted to enum of type "
         "Manager_v1_18_4_ManagerType::eManager_v1_18_4_ManagerType"},
        {"PSUInfo", R"({"Id": "9", "HotPluggable": null})",
         "[json.exception.type_error.302] type must be boolean, but is null"},
        {"Thermal", R"({"TemperatureReadingsCelsius": [{"DeviceName": "A", "Reading": null}]})",
         "[json.exception.type_error.302] type must be number, but is null"},
        {"Thermal", R"({"TemperatureReadingsCelsius@odata.count": 1e300})",
         "[json.exception.out_of_range.406] number overflow converting 1e+300 to a 64-bit "
         "integer"},
    };
    for (const auto& h : holderCases()) {
        for (const auto& b : bad) {
            // Each bad body is checked only against the holder it names.
            if (b.holder != h.holder) continue;
            SCOPED_TRACE(b.body);
            const auto [snapshotAfter, outcome] = h.read(ok(b.body));
            EXPECT_EQ(snapshotAfter, h.primedSnapshot);
            EXPECT_EQ(outcome.result, ReadOutcome::Result::Failed);
            EXPECT_EQ(outcome.reason, h.exceptionLine + b.reason);
        }
    }
}

// 62 arrays inside Oem.V make 64 levels, the same depth as nested(64), and the read succeeds.
TEST(Holders, NestingUpToTheLimitIsAccepted) {
    LogCapture log;
    ACInput input;
    input.processResponse(
        ok(R"({"Id": "7", "Oem": {"V": )" + std::string(62, '[') + std::string(62, ']') + "}}"));
    EXPECT_EQ(input.id, "7");
    EXPECT_TRUE(log.lines().empty());
    // Brackets inside strings do not count, nor do escaped quotes end a string.
    input.processResponse(ok(R"({"Id": "8", "Name": ")" + std::string(200, '[') + R"(\"{"})"));
    EXPECT_EQ(input.id, "8");
    EXPECT_EQ(input.name, std::string(200, '[') + "\"{");
    EXPECT_TRUE(log.lines().empty());
}

// Calls the parser directly, without a holder: 64 levels parse, and 65 levels throw
// std::runtime_error.
TEST(RedfishDocument, DepthCountsTheOuterObject) {
    EXPECT_NO_THROW(parseRedfishDocument(nested(64)));
    EXPECT_THROW(parseRedfishDocument(nested(65)), std::runtime_error);
}

}  // namespace
}  // namespace korvan
