// korvan-shelves: prints the shelves record that korvan-client publishes on the system bus,
// with the record's freshness: once as a table or as JSON, again at every change of the
// freshness (--follow), or as one status line for a monitoring system (--check).

#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbus/BusNames.hpp"
#include "dbus/Freshness.hpp"
#include "dbus/ShelfInfoBusTypes.hpp"
#include "reader/ShelvesOutput.hpp"

namespace {

using korvan::reader::CheckResult;
using korvan::reader::CheckStatus;

constexpr std::string_view program = "korvan-shelves";
constexpr const char* busName = korvan::busnames::serviceName;
constexpr const char* objectPath = korvan::busnames::objectPath;
constexpr const char* recordInterface = korvan::busnames::managerInterface;
constexpr const char* freshnessInterface = korvan::busnames::freshnessInterface;
// Each bus call (GetShelvesInfo, GetAll, GetId) waits at most this long for its reply. A call that
// gets none fails like any other failed call.
constexpr std::chrono::seconds callTimeout{5};

// The text ends on "service " because main prints the bus name, the object path and then helpTail
// straight after it. The three parts must keep joining into one sentence.
constexpr std::string_view helpText = R"(Usage: korvan-shelves [--json]
       korvan-shelves --follow [--json]
       korvan-shelves --check

Prints the shelves record that korvan-client publishes on the system bus
(GetShelvesInfo) and how current it is (the Freshness properties).

  --json       print JSON instead of the table
  --follow     print the record, then again each time the freshness changes
               (PropertiesChanged), until SIGINT or SIGTERM or until the
               service leaves the bus; with --json one document per line
  --check      print one status line for a monitoring system and exit with
               its status (see Exit status)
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

The check line: "KORVAN <status> - <state and details> | <performance data>",
with the performance data age (of the last complete update), failures (failed
passes since) and <section>_age per section, in seconds; an age is left out
while there is no update.

Bus: the system bus (DBUS_SYSTEM_BUS_ADDRESS if set), service )";

constexpr std::string_view helpTail = R"(
Exit status: 0 record printed (--follow: ended by SIGINT or SIGTERM); 1 the
service is not on the bus, left it, or a read failed (message on standard
error); 2 wrong usage.
With --check: 0 OK, Live; 1 WARNING, Stale; 2 CRITICAL, Starting or Defaults
(nothing read from the shelf) or the service not on the bus; 3 UNKNOWN, a
state this reader does not know or any other failure to read it.
)";

// Chosen in main with --check taking precedence over --follow, and printing once as the default.
enum class Mode { print, follow, check };

// help and version are only consulted after every argument has been checked. So an unknown
// argument next to --help still exits with 2.
struct Usage {
    Mode mode = Mode::print;
    bool json = false;
    bool help = false;
    bool version = false;
};

// This is the exit status 1 of the help text. std::exit does not unwind the stack, so the
// destructors of local objects such as Service do not run.
[[noreturn]] void fail(const std::string& message) {
    std::cerr << program << ": " << message << '\n';
    std::exit(1);
}

// The error name alone when the error carries no message, otherwise "name: message". An example is
// "org.freedesktop.DBus.Error.NoReply: ...".
std::string describe(const sdbus::Error& error) {
    const std::string name = error.getName();
    const std::string& text = error.getMessage();
    return text.empty() ? name : name + ": " + text;
}

// Both names are the bus daemon's answer when no connection owns the name. check turns this into
// CRITICAL, and follow into the "left the system bus" message.
bool serviceMissing(const sdbus::Error& error) {
    return error.getName() == "org.freedesktop.DBus.Error.ServiceUnknown" ||
           error.getName() == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

// A read of the service that failed, with the text the operator sees.
class ReadFailure : public std::runtime_error {
  public:
    // serviceMissing is true only where Service::call recognised one of the two error names; every
    // other source passes false.
    ReadFailure(const std::string& text, bool serviceMissing)
        : std::runtime_error(text), serviceMissing_(serviceMissing) {}

    // Nobody owns the service's name: korvan-client is not running.
    bool serviceMissing() const { return serviceMissing_; }

  private:
    bool serviceMissing_;
};

// All five properties must be present and hold exactly the type read here. A wrong type makes
// get<T> throw sdbus::Error, which is turned into a ReadFailure. The ReadFailure for a missing
// property is not an sdbus::Error, so it passes through the catch below unchanged.
DBus::Freshness decodeFreshness(const std::map<std::string, sdbus::Variant>& properties) {
    auto property = [&](const std::string& name) -> const sdbus::Variant& {
        const auto found = properties.find(name);
        if (found == properties.end()) {
            throw ReadFailure("the freshness property " + name + " is missing from the reply",
                              false);
        }
        return found->second;
    };
    DBus::Freshness freshness;
    try {
        freshness.state = property("State").get<std::string>();
        freshness.lastUpdate = property("LastUpdate").get<uint64_t>();
        freshness.sectionUpdates =
            property("SectionUpdates").get<std::map<std::string, uint64_t>>();
        freshness.consecutiveFailures = property("ConsecutiveFailures").get<uint32_t>();
        freshness.lastError = property("LastError").get<std::string>();
    } catch (const sdbus::Error& error) {
        throw ReadFailure("unexpected freshness properties: " + describe(error), false);
    }
    return freshness;
}

// The service's object, read over a system bus connection of the reader's own. Every read
// throws ReadFailure.
class Service {
  public:
    // dont_run_event_loop_thread means no background thread serves the connection. Plain method
    // calls still wait for their replies, but signals are only handled where follow drives the
    // connection itself.
    Service() {
        std::unique_ptr<sdbus::IConnection> connection;
        try {
            connection = sdbus::createSystemBusConnection();
        } catch (const sdbus::Error& error) {
            throw ReadFailure("cannot connect to the system bus: " + describe(error), false);
        }
        proxy_ =
            sdbus::createProxy(std::move(connection), sdbus::ServiceName{busName},
                               sdbus::ObjectPath{objectPath}, sdbus::dont_run_event_loop_thread);
    }

    // follow subscribes on this same connection, so the signals and the replies to the reads share
    // one socket and one event loop.
    sdbus::IConnection& connection() const { return proxy_->getConnection(); }

    // The reply is decoded into ShelfInfo through the bus types of ShelfInfoBusTypes.hpp; a reply
    // of another signature fails as a read.
    std::vector<DBus::ShelfInfo> shelves() const {
        std::vector<DBus::ShelfInfo> shelves;
        call("GetShelvesInfo", [&] {
            proxy_->callMethod("GetShelvesInfo")
                .onInterface(recordInterface)
                .withTimeout(callTimeout)
                .storeResultsTo(shelves);
        });
        return shelves;
    }

    // GetAll, given the freshness interface, answers with a map from property name to variant,
    // which decodeFreshness checks and unpacks.
    DBus::Freshness freshness() const {
        std::map<std::string, sdbus::Variant> properties;
        call("reading the freshness properties", [&] {
            proxy_->callMethod("GetAll")
                .onInterface("org.freedesktop.DBus.Properties")
                .withTimeout(callTimeout)
                .withArguments(freshnessInterface)
                .storeResultsTo(properties);
        });
        return decodeFreshness(properties);
    }

  private:
    // `step` names the failed operation in the message, as in "GetShelvesInfo failed: <error>". A
    // missing service gets its own message whatever the step, marked so that callers can tell it
    // apart.
    template <class Call>
    static void call(std::string_view step, const Call& read) {
        try {
            read();
        } catch (const sdbus::Error& error) {
            if (serviceMissing(error)) {
                throw ReadFailure(std::string("the service ") + busName +
                                      " is not on the system bus (is korvan-client running?)",
                                  true);
            }
            throw ReadFailure(std::string(step) + " failed: " + describe(error), false);
        }
    }

    std::unique_ptr<sdbus::IProxy> proxy_;
};

// `again`: a table after the first is set off by an empty line.
void printRecord(const Service& service, const Usage& usage, bool again = false) {
    // Two separate calls: the record first, then its freshness. Either can throw ReadFailure, and
    // then nothing is printed for this record.
    const std::vector<DBus::ShelfInfo> shelves = service.shelves();
    const DBus::Freshness freshness = service.freshness();
    if (usage.json) {
        // Following, one document per line: a script reads one change per line.
        const int indent = usage.mode == Mode::follow ? -1 : 2;
        // With replace, text from the shelf that is not valid UTF-8 is written with U+FFFD in
        // place of the bad bytes, instead of dump throwing.
        std::cout << korvan::reader::toJson(freshness, shelves)
                         .dump(indent, ' ', false, nlohmann::json::error_handler_t::replace)
                  << '\n';
    } else {
        if (again) std::cout << '\n';
        std::cout << korvan::reader::formatTable(freshness, shelves, std::time(nullptr));
    }
    // The flush is what reveals a write error, such as a closed pipe, in the stream's state. That
    // state is checked on the next line.
    std::cout.flush();
    if (!std::cout) fail("cannot write the output");
}

// The same unit and epoch as LastUpdate and SectionUpdates, so checkFreshness can subtract them to
// get ages.
uint64_t nowMicroseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// A monitoring system reads the first line of standard output and the exit status, so every
// outcome, a failure to read included, is one line there.
int check() {
    // Stays UNKNOWN unless one of the branches below assigns it.
    CheckResult result;
    try {
        // Constructed inside the try, so a failed connection to the bus also becomes one status
        // line and not a message on standard error.
        const Service service;
        result = korvan::reader::checkFreshness(service.freshness(), nowMicroseconds());
    } catch (const ReadFailure& failure) {
        // As the help text says: a service not on the bus is CRITICAL (exit 2), and any other
        // failed read is UNKNOWN (exit 3).
        result = korvan::reader::checkFailure(
            failure.serviceMissing() ? CheckStatus::critical : CheckStatus::unknown,
            failure.what());
    } catch (const std::exception& error) {
        result = korvan::reader::checkFailure(CheckStatus::unknown, error.what());
    }
    std::cout << result.line << '\n' << std::flush;
    // The enum's values 0 to 3 are the exit statuses themselves.
    return static_cast<int>(result.status);
}

// Prints the record, then again whenever the service says its freshness changed. Ends with 0
// on SIGINT or SIGTERM, and with 1 and a message when the service leaves the bus or the bus
// goes: a follower that waited on silently would look the same as a quiet, healthy record.
int follow(const Usage& usage) {
    // The signals arrive on a descriptor of the loop instead of ending the process at once: a
    // record being printed is printed whole, and the end is an exit status of 0.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    // The signals must be blocked before signalfd takes them. Otherwise their default action would
    // still end the process. Blocking them first also holds back a signal that arrives during the
    // first print.
    if (sigprocmask(SIG_BLOCK, &endSignals, nullptr) != 0) {
        fail(std::string("cannot block SIGINT and SIGTERM: ") + std::strerror(errno));
    }
    const int signalFd = signalfd(-1, &endSignals, SFD_CLOEXEC);
    if (signalFd < 0) fail(std::string("signalfd failed: ") + std::strerror(errno));

    // A failure to connect here propagates as ReadFailure to main, which prints it and exits 1.
    const Service service;
    sdbus::IConnection& bus = service.connection();
    // Set only by the two match callbacks, which run inside processPendingEvent on this thread, so
    // plain bools are enough.
    bool changed = false;
    bool serviceLeft = false;
    // Both subscriptions come before the first read: a change made between the read and the
    // subscription would otherwise go unseen until the next one.
    try {
        // arg0 restricts PropertiesChanged to the freshness interface. Property changes on other
        // interfaces of the object do not trigger a print.
        bus.addMatch(std::string("type='signal',sender='") + busName + "',path='" + objectPath +
                         "',interface='org.freedesktop.DBus.Properties',"
                         "member='PropertiesChanged',arg0='" +
                         freshnessInterface + "'",
                     [&](sdbus::Message) { changed = true; });
        // NameOwnerChanged carries the name, the old owner and the new owner. arg0 keeps only the
        // changes to the service's name.
        bus.addMatch(std::string("type='signal',sender='org.freedesktop.DBus',"
                                 "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                                 "arg0='") +
                         busName + "'",
                     [&](sdbus::Message message) {
                         std::string name;
                         std::string oldOwner;
                         std::string newOwner;
                         message >> name >> oldOwner >> newOwner;
                         // An empty new owner means the name was released. An owner change
                         // straight to another connection leaves serviceLeft false.
                         if (newOwner.empty()) serviceLeft = true;
                     });
    } catch (const sdbus::Error& error) {
        fail("cannot subscribe to the freshness changes: " + describe(error));
    }

    // Used only for the GetId probe below. It is created on the same connection, so the probe
    // shows whether that connection still reaches the bus daemon.
    const std::unique_ptr<sdbus::IProxy> busDaemon =
        sdbus::createProxy(bus, sdbus::ServiceName{"org.freedesktop.DBus"},
                           sdbus::ObjectPath{"/org/freedesktop/DBus"});

    // A read failure in this first print propagates to main and ends with exit status 1.
    printRecord(service, usage);
    for (;;) {
        // Fetched anew on each turn, because the events to wait for and the timeout change as the
        // connection works.
        const sdbus::IConnection::PollData data = bus.getEventLoopPollData();
        // The bus socket, the connection's event descriptor for work queued inside it, and the
        // signal descriptor.
        pollfd ready[] = {
            {data.fd, data.events, 0}, {data.eventFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
        if (poll(ready, 3, data.getPollTimeout()) < 0) {
            // An interrupted poll is simply retried.
            if (errno == EINTR) continue;
            fail(std::string("poll failed: ") + std::strerror(errno));
        }
        // A pending signal ends the loop with 0 before any bus event of the same turn is handled.
        // The signal is never read from the descriptor.
        if ((ready[2].revents & POLLIN) != 0) return 0;
        try {
            // Handles every queued message, so all match callbacks for this turn have run before
            // the flags are tested.
            while (bus.processPendingEvent()) {
            }
        } catch (const sdbus::Error& error) {
            fail("lost the system bus: " + describe(error));
        }
        const std::string leftText = std::string("the service ") + busName +
                                     " left the system bus (korvan-client stopped or restarted)";
        // This is tested before `changed`, so a turn that brings both a change and the departure
        // ends without printing.
        if (serviceLeft) {
            // A bus daemon that stops drops the service's name before it drops the reader's
            // connection: only a bus that still answers means that the service itself left.
            try {
                // The reply's value is not used; only whether the bus daemon still answers
                // matters.
                std::string busId;
                busDaemon->callMethod("GetId")
                    .onInterface("org.freedesktop.DBus")
                    .withTimeout(callTimeout)
                    .storeResultsTo(busId);
            } catch (const sdbus::Error& error) {
                fail("lost the system bus: " + describe(error));
            }
            fail(leftText);
        }
        // Several changes that arrived together make one print, of the latest record.
        if (changed) {
            // Cleared before the print, so only a signal handled after this point triggers the
            // next print.
            changed = false;
            try {
                printRecord(service, usage, true);
            } catch (const ReadFailure& failure) {
                // The name went between the signal and the read.
                if (failure.serviceMissing()) fail(leftText);
                // Any other failed read goes up to main, which exits with 1 and the message.
                throw;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Usage usage;
    bool followWanted = false;
    bool checkWanted = false;
    // Options may come in any order and may repeat; a repeated option changes nothing.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--json") {
            usage.json = true;
        } else if (arg == "--follow") {
            followWanted = true;
        } else if (arg == "--check") {
            checkWanted = true;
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
    // With both conflicts present, the message names --follow.
    if (checkWanted && (followWanted || usage.json)) {
        std::cerr << program << ": --check prints one line and cannot be combined with "
                  << (followWanted ? "--follow" : "--json") << "\nTry 'korvan-shelves --help'.\n";
        return 2;
    }
    usage.mode = checkWanted ? Mode::check : followWanted ? Mode::follow : Mode::print;
    if (usage.help) {
        // helpText, then the bus name and object path, then helpTail, which together complete the
        // "Bus:" sentence.
        std::cout << helpText << busName << ",\n  object " << objectPath << '\n' << helpTail;
        return 0;
    }
    if (usage.version) {
        std::cout << program << ' ' << KORVAN_READER_VERSION << '\n';
        return 0;
    }
    // check reports its own failures as a status line, so it stays outside the try below.
    if (usage.mode == Mode::check) return check();
    try {
        if (usage.mode == Mode::follow) return follow(usage);
        // The temporary Service lives until the end of this full expression, which covers both
        // reads and the print.
        printRecord(Service(), usage);
        return 0;
    } catch (const std::exception& error) {
        // fail never returns, so no return statement is needed after the catch.
        fail(error.what());
    }
}
