// The exported object as clients see it on a (private) system bus.

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <regex>

#include "RecordTestSupport.hpp"
#include "data/ACInput.hpp"
#include "data/DCOutput.hpp"
#include "data/DeviceInfo.hpp"
#include "data/PSUInfo.hpp"
#include "data/Thermal.hpp"
#include "dbus/BusNames.hpp"
#include "dbus/DBusHandle.hpp"
#include "dbus/ShelfInfoBusTypes.hpp"
#include "support/Eventually.hpp"
#include "support/bus/PrivateBus.hpp"
#include "support/bus/ShelvesClient.hpp"
#include "support/process/Command.hpp"

namespace korvan::test {
namespace {

using DBus::ShelfInfo;

class AdaptorOnBus : public ::testing::Test {
  protected:
    // bus is declared before handle, so the private bus is up before the handle is created and
    // requests its name there, and it is torn down after the handle.
    AdaptorOnBus() : handle(DBusHandle::create(busnames::serviceName, busnames::objectPath)) {}

    // Dereferences without a check; the tests rely on a freshly created handle always having an
    // adapter.
    DBus::Server::PowerEquipmentManagerAdapter& adapter() { return *handle->adapter(); }

    // Writes every section of shelf 1 with recognisable content.
    void updateAll() {
        DeviceInfo info;
        info.presence = "Enabled";
        info.model = "RMU-2";
        adapter().updateDeviceInfo(info);
        ACInput input;
        input.voltageLine1ToNeutral = 230;
        input.currentAmpsLine1 = 20;
        input.state = "Enabled";
        adapter().updateInput(input);
        Thermal thermal;
        thermal.temperatures = {{"PSU 1 Sensor 1", 30}, {"PSU 2 Sensor 3", 33}};
        adapter().updateThermal(thermal);
        PSUInfo supplies;
        // Only two supplies are given, yet the published record keeps six entries, as
        // UpdatesReachShelfOneOnly checks.
        supplies.supplies.resize(2);
        supplies.supplies[0].unit = 1;
        supplies.supplies[0].name = "PSU1";
        supplies.supplies[1].unit = 2;
        supplies.supplies[1].name = "PSU2";
        adapter().updateSupplies(supplies);
        DCOutput output;
        // 1500 W against the 7200 W capacity the record reports appears as 21 percent load, 20.8
        // rounded up.
        output.voltage = 50.5;
        output.currentAmps = 30;
        output.powerWatts = 1500;
        adapter().updateOutput(output);
    }

    PrivateBus bus;
    std::unique_ptr<DBusHandle> handle;
};

// Body of the first element named `tag` whose opening tag contains `attributes`.
std::string xmlElement(const std::string& xml, const std::string& tag,
                       const std::string& attributes) {
    // The opening tag is matched as plain text with one space before the attributes, so attributes
    // must be given exactly as they begin in the tag. The result runs from the opening tag up to,
    // not including, the first closing tag of that name; without one it runs to the end.
    const std::string open = "<" + tag + " " + attributes;
    const size_t start = xml.find(open);
    if (start == std::string::npos) return {};
    const size_t end = xml.find("</" + tag + ">", start);
    return xml.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    // Searching resumes one character past each hit, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
        ++count;
    }
    return count;
}

TEST_F(AdaptorOnBus, IntrospectionShowsOneMethodOneSignalAndNoProperties) {
    const CommandResult result =
        runCommand({"busctl", "--system", "--json=short", "call", busnames::serviceName,
                    busnames::objectPath, "org.freedesktop.DBus.Introspectable", "Introspect"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // With --json=short busctl wraps the reply in an object whose data array holds the returned
    // arguments; the first is the introspection XML.
    const std::string xml = nlohmann::json::parse(result.out).at("data").at(0).get<std::string>();

    const std::string iface =
        xmlElement(xml, "interface", "name=\"" + std::string(busnames::managerInterface) + "\"");
    ASSERT_FALSE(iface.empty()) << xml;
    EXPECT_EQ(occurrences(iface, "<method "), 1u) << iface;
    EXPECT_EQ(occurrences(iface, "<signal "), 1u) << iface;
    EXPECT_EQ(occurrences(iface, "<property "), 0u) << iface;

    const std::string method = xmlElement(iface, "method", "name=\"GetShelvesInfo\"");
    ASSERT_FALSE(method.empty()) << iface;
    EXPECT_EQ(occurrences(method, "<arg "), 1u) << method;
    // Captures the attribute text of the first arg element, whether or not it closes itself with a
    // slash.
    const std::regex arg(R"(<arg\s+([^>]*)/?>)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(method, match, arg)) << method;
    const std::string attributes = match[1];
    EXPECT_NE(attributes.find("type=\"" + std::string(DBus::shelvesSignature) + "\""),
              std::string::npos)
        << attributes;
    EXPECT_NE(attributes.find("name=\"shelves\""), std::string::npos) << attributes;
    EXPECT_NE(attributes.find("direction=\"out\""), std::string::npos) << attributes;

    const std::string signal = xmlElement(iface, "signal", "name=\"ShelvesInfoChanged\"");
    ASSERT_FALSE(signal.empty()) << iface;
    EXPECT_EQ(occurrences(signal, "<arg "), 0u) << signal;
}

TEST_F(AdaptorOnBus, ServesBothDefaultShelvesBeforeAnyUpdate) {
    ShelvesClient client;
    EXPECT_EQ(client.getShelves(), defaultShelves());

    // The wire format as a generic client decodes it.
    const CommandResult result =
        runCommand({"busctl", "--system", "--json=short", "call", busnames::serviceName,
                    busnames::objectPath, busnames::managerInterface, "GetShelvesInfo"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto reply = nlohmann::json::parse(result.out);
    EXPECT_EQ(reply.at("type"), DBus::shelvesSignature);
    const auto& shelves = reply.at("data").at(0);
    ASSERT_EQ(shelves.size(), 2u);
    // The first field of each shelf is its number, so shelf 1 comes before shelf 2.
    EXPECT_EQ(shelves[0].at(0), 1);
    EXPECT_EQ(shelves[1].at(0), 2);
    EXPECT_EQ(shelves[0].at(1),
              nlohmann::json::parse(R"(["Absent","N/A","N/A","N/A","N/A","N/A","N/A","N/A"])"));
    EXPECT_EQ(shelves[0].at(2), nlohmann::json::parse(R"(["Input Current",0.0,0.0,0.0,"N/A"])"));
    EXPECT_EQ(shelves[0].at(5), nlohmann::json::parse(R"(["Output",0.0,0.0,0.0,0.0,0.0,"N/A"])"));
    EXPECT_EQ(shelves[0].at(6), nlohmann::json::parse(R"(["Thermal","N/A"])"));
    // Even the untouched default shelf carries six supply entries.
    EXPECT_EQ(shelves[1].at(7).size(), 6u);
}

TEST_F(AdaptorOnBus, UpdatesReachShelfOneOnly) {
    ShelvesClient client;
    // Three identical rounds must give the same record as one, so updates replace sections rather
    // than append to them.
    for (int cycle = 0; cycle < 3; ++cycle) updateAll();
    const std::vector<ShelfInfo> shelves = client.getShelves();
    ASSERT_EQ(shelves.size(), 2u);
    EXPECT_EQ(shelves[0].shelfNumber, 1u);
    EXPECT_EQ(shelves[0].device.model, "RMU-2");
    // The 20 A line current set in updateAll is published with status WARNING.
    EXPECT_EQ(shelves[0].inputCurrent.status, "WARNING");
    EXPECT_EQ(shelves[0].output.capacityWatts, 7200);
    EXPECT_EQ(shelves[0].output.loadPercent, 21);
    EXPECT_EQ(shelves[0].supplies.size(), 6u);
    EXPECT_EQ(shelves[0].supplies[1].sensor3, 33);
    // What a client decodes from the bus equals what the adapter returns directly, so nothing is
    // lost in encoding.
    EXPECT_EQ(shelves[0], adapter().GetShelvesInfo()[0]);
    EXPECT_EQ(shelves[1], DBus::defaultShelf(2));

    adapter().resetToDefaults();
    EXPECT_EQ(client.getShelves(), defaultShelves());
}

TEST_F(AdaptorOnBus, NewHandleAfterTeardownStartsFromDefaults) {
    ShelvesClient client;
    updateAll();
    ASSERT_NE(client.getShelves(), defaultShelves());
    // The old handle is destroyed first so its name is released before the new handle requests it.
    handle.reset();
    handle = DBusHandle::create(busnames::serviceName, busnames::objectPath);
    EXPECT_EQ(client.getShelves(), defaultShelves());
}

// Every reply must be a copy taken between two updates. The updater alternates two contents
// whose sections are each recognisable as a whole; a copy taken halfway through an update
// would mix them within one section.
TEST_F(AdaptorOnBus, EveryReplyIsAConsistentCopyWhileUpdating) {
    struct Content {
        DeviceInfo device;
        ACInput input;
        Thermal thermal;
    };
    auto makeContent = [](char tag, double base) {
        Content content;
        const std::string filler(200, tag);  // long texts: an assignment takes a while
        for (std::string* text :
             {&content.device.presence, &content.device.model, &content.device.serialNumber,
              &content.device.uuid, &content.device.powerState, &content.device.state,
              &content.device.id, &content.device.firmwareVersion}) {
            *text = filler;
        }
        // Currents and sensor temperatures are base/10, so content 'a' is 230 V with 23 A and 23
        // degrees, and 'b' is 240 V with 24 A and 24 degrees; every field of the two differs.
        content.input.voltageLine1ToNeutral = content.input.voltageLine2ToNeutral =
            content.input.voltageLine3ToNeutral = base;
        content.input.currentAmpsLine1 = content.input.currentAmpsLine2 =
            content.input.currentAmpsLine3 = base / 10;
        content.input.state = filler;
        for (int supply = 1; supply <= 6; ++supply) {
            for (int sensor = 1; sensor <= 3; ++sensor) {
                content.thermal.temperatures.push_back(
                    {"PSU " + std::to_string(supply) + " Sensor " + std::to_string(sensor),
                     base / 10});
            }
        }
        return content;
    };
    const Content contents[2] = {makeContent('a', 230), makeContent('b', 240)};

    std::atomic<bool> stop{false};
    std::atomic<long> updates{0};
    std::thread updater([&] {
        // i flips between 0 and 1 with each round, and updates is counted only after all three
        // sections of a round are written.
        for (int i = 0; !stop; i ^= 1) {
            adapter().updateDeviceInfo(contents[i].device);
            adapter().updateInput(contents[i].input);
            adapter().updateThermal(contents[i].thermal);
            ++updates;
        }
    });
    // Stops and joins the updater on every exit from the test, including an ASSERT returning
    // early; a joinable std::thread destroyed unjoined calls std::terminate, and the thread must
    // not outlive the adapter.
    struct StopOnExit {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~StopOnExit() {
            stop = true;
            thread.join();
        }
    } stopOnExit{stop, updater};

    ShelvesClient client;
    // From the first complete round on, every section holds one of the two contents.
    ASSERT_TRUE(eventually([&] { return updates > 0; }));
    // Counts how many of three sections match content which: all eight device texts equal its
    // filler; the three line voltages, the three line currents and the input state; and all three
    // sensors of every supply at base/10.
    auto sectionsSeen = [&](const ShelfInfo& shelf, int which) {
        const Content& c = contents[which];
        const std::string& t = c.device.model;
        const DBus::DeviceIdentity device{t, t, t, t, t, t, t, t};
        const double v = c.input.voltageLine1ToNeutral;
        const double a = c.input.currentAmpsLine1;
        int sections = 0;
        sections += shelf.device == device;
        sections += shelf.inputVoltage.line1 == v && shelf.inputVoltage.line2 == v &&
                    shelf.inputVoltage.line3 == v && shelf.inputCurrent.line1 == a &&
                    shelf.inputCurrent.line2 == a && shelf.inputCurrent.line3 == a &&
                    shelf.inputPower.status == c.input.state;
        bool supplies = true;
        for (const auto& entry : shelf.supplies) {
            supplies = supplies && entry.sensor1 == a && entry.sensor2 == a && entry.sensor3 == a;
        }
        sections += supplies;
        return sections;
    };

    size_t replies = 0;
    bool sawFirst = false;
    bool sawSecond = false;
    // The loop runs at most 20 s but at least 2 s, so both contents have time to be caught whole.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto enough = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<ShelfInfo> shelves = client.getShelves();
        ++replies;
        ASSERT_EQ(shelves.size(), 2u);
        ASSERT_EQ(shelves[1], DBus::defaultShelf(2));
        const ShelfInfo& shelf = shelves[0];
        ASSERT_EQ(shelf.supplies.size(), 6u);
        const int first = sectionsSeen(shelf, 0);
        const int second = sectionsSeen(shelf, 1);
        // Each of the three sections comes whole from one content.
        ASSERT_EQ(first + second, 3) << "torn copy after " << replies << " replies";
        sawFirst = sawFirst || first == 3;
        sawSecond = sawSecond || second == 3;
        // Stops early only after 200 replies, once each content has been seen whole and 2 s have
        // passed.
        if (replies >= 200 && sawFirst && sawSecond && std::chrono::steady_clock::now() > enough) {
            break;
        }
    }
    EXPECT_GE(replies, 200u);
    EXPECT_GT(updates.load(), 2);
    // Only one whole content is required here, since the loop may reach its deadline before
    // catching both.
    EXPECT_TRUE(sawFirst || sawSecond);
}

}  // namespace
}  // namespace korvan::test
