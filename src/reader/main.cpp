// korvan-shelves: prints the shelves record that korvan-client publishes on the system bus,
// with the record's freshness, as a table or as JSON.

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbus/BusNames.hpp"
#include "dbus/Freshness.hpp"
#include "dbus/ShelfInfoBusTypes.hpp"
#include "reader/ShelvesOutput.hpp"

namespace {

constexpr std::string_view program = "korvan-shelves";
constexpr const char* busName = korvan::busnames::serviceName;
constexpr const char* objectPath = korvan::busnames::objectPath;
constexpr const char* recordInterface = korvan::busnames::managerInterface;
constexpr const char* freshnessInterface = korvan::busnames::freshnessInterface;
constexpr std::chrono::seconds callTimeout{5};

constexpr std::string_view helpText = R"(Usage: korvan-shelves [--json]

Prints the shelves record that korvan-client publishes on the system bus
(GetShelvesInfo) and how current it is (the Freshness properties).

  --json       print JSON instead of the table
  -h, --help   print this help and exit
  --version    print the version and exit

The table starts with the record's state and the time of its last complete
update, then per shelf: the shelf manager, the input current, voltage and
power of lines 1 to 3, the DC output (voltage, current, power, capacity of
the present supplies, load), the thermal summary and the six supply slots.
"N/A" marks a value never read; shelf 2 always holds the defaults.

JSON fields (names as in the interface description):
  freshness:
    state                "Starting", "Live", "Stale" or "Defaults"
    lastUpdate           last complete update, microseconds since the epoch; 0 if none
    sectionUpdates       the same per section: device, input, output, thermal, supplies
    consecutiveFailures  failed passes since the last complete update
    lastError            the latest failure as logged; "" after a complete update
  shelves[]:
    shelfNumber          1 or 2
    device               presence, model, serialNumber, uuid, powerState, state, id,
                         firmwareVersion (the shelf manager; all text)
    inputCurrent         label, line1, line2, line3 (A), status
    inputVoltage         label, line1, line2, line3 (V, line to neutral), status
    inputPower           label, line1, line2, line3 (W), status
    output               label, currentAmps, voltage, powerWatts, capacityWatts,
                         loadPercent (0 to 100), status
    thermal              label, text
    supplies[]           slot n is element n-1: name ("N/A": no known supply),
                         productionDate, status, sensor1, sensor2, sensor3 (degrees C)
  Status of input current and voltage and of the output: the grading, "OK",
  "WARNING", "ALARM" or "UNKNOWN"; of the input power: the shelf's state of
  the input; of a supply: the shelf's state of the supply, or "WARNING" or
  "ALARM" from its sensor 1 temperature. "N/A" before the first read.

Bus: the system bus (DBUS_SYSTEM_BUS_ADDRESS if set), service )";

constexpr std::string_view helpTail = R"(
Exit status: 0 record printed; 1 the service is not on the bus or the read
failed (message on standard error); 2 wrong usage.
)";

struct Usage {
    bool json = false;
    bool help = false;
    bool version = false;
};

[[noreturn]] void fail(const std::string& message) {
    std::cerr << program << ": " << message << '\n';
    std::exit(1);
}

std::string describe(const sdbus::Error& error) {
    const std::string name = error.getName();
    const std::string& text = error.getMessage();
    return text.empty() ? name : name + ": " + text;
}

bool serviceMissing(const sdbus::Error& error) {
    return error.getName() == "org.freedesktop.DBus.Error.ServiceUnknown" ||
           error.getName() == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

DBus::Freshness decodeFreshness(const std::map<std::string, sdbus::Variant>& properties) {
    auto property = [&](const std::string& name) -> const sdbus::Variant& {
        const auto found = properties.find(name);
        if (found == properties.end()) {
            fail(std::string("the freshness property ") + name + " is missing from the reply");
        }
        return found->second;
    };
    DBus::Freshness freshness;
    freshness.state = property("State").get<std::string>();
    freshness.lastUpdate = property("LastUpdate").get<uint64_t>();
    freshness.sectionUpdates = property("SectionUpdates").get<std::map<std::string, uint64_t>>();
    freshness.consecutiveFailures = property("ConsecutiveFailures").get<uint32_t>();
    freshness.lastError = property("LastError").get<std::string>();
    return freshness;
}

int run(const Usage& usage) {
    std::unique_ptr<sdbus::IConnection> connection;
    try {
        connection = sdbus::createSystemBusConnection();
    } catch (const sdbus::Error& error) {
        fail("cannot connect to the system bus: " + describe(error));
    }
    auto proxy =
        sdbus::createProxy(std::move(connection), sdbus::ServiceName{busName},
                           sdbus::ObjectPath{objectPath}, sdbus::dont_run_event_loop_thread);

    std::vector<DBus::ShelfInfo> shelves;
    std::map<std::string, sdbus::Variant> properties;
    const char* step = "GetShelvesInfo";
    try {
        proxy->callMethod("GetShelvesInfo")
            .onInterface(recordInterface)
            .withTimeout(callTimeout)
            .storeResultsTo(shelves);
        step = "reading the freshness properties";
        proxy->callMethod("GetAll")
            .onInterface("org.freedesktop.DBus.Properties")
            .withTimeout(callTimeout)
            .withArguments(freshnessInterface)
            .storeResultsTo(properties);
    } catch (const sdbus::Error& error) {
        if (serviceMissing(error)) {
            fail(std::string("the service ") + busName +
                 " is not on the system bus (is korvan-client running?)");
        }
        fail(std::string(step) + " failed: " + describe(error));
    }

    DBus::Freshness freshness;
    try {
        freshness = decodeFreshness(properties);
    } catch (const sdbus::Error& error) {
        fail("unexpected freshness properties: " + describe(error));
    }

    if (usage.json) {
        std::cout << korvan::reader::toJson(freshness, shelves)
                         .dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
                  << '\n';
    } else {
        std::cout << korvan::reader::formatTable(freshness, shelves, std::time(nullptr));
    }
    std::cout.flush();
    if (!std::cout) fail("cannot write the output");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Usage usage;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--json") {
            usage.json = true;
        } else if (arg == "-h" || arg == "--help") {
            usage.help = true;
        } else if (arg == "--version") {
            usage.version = true;
        } else {
            std::cerr << program << ": unknown argument \"" << arg
                      << "\"\nTry 'korvan-shelves --help'.\n";
            return 2;
        }
    }
    if (usage.help) {
        std::cout << helpText << busName << ",\n  object " << objectPath << '\n' << helpTail;
        return 0;
    }
    if (usage.version) {
        std::cout << program << ' ' << KORVAN_READER_VERSION << '\n';
        return 0;
    }
    try {
        return run(usage);
    } catch (const std::exception& error) {
        fail(error.what());
    }
}
