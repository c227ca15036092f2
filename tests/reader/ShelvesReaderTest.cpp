// korvan-shelves as an operator or a monitoring system runs it: the table, the JSON document,
// the check line with its exit status, the follow mode and the failures, against the real
// adaptor on a private system bus.

#include <gtest/gtest.h>
#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "RecordTestSupport.hpp"
#include "data/ACInput.hpp"
#include "data/DCOutput.hpp"
#include "data/DeviceInfo.hpp"
#include "data/PSUInfo.hpp"
#include "data/Thermal.hpp"
#include "dbus/BusNames.hpp"
#include "dbus/DBusHandle.hpp"
#include "support/bus/PrivateBus.hpp"
#include "support/process/ChildProcess.hpp"
#include "support/process/Command.hpp"
#include "support/process/Pipe.hpp"

namespace korvan::test {
namespace {

using nlohmann::json;

// Runs the built korvan-shelves with args through ownProgramCommand and returns its exit code and
// both outputs once it has ended.
CommandResult runReader(const std::vector<std::string>& args) {
    return runCommand(ownProgramCommand(KORVAN_SHELVES_PATH, args));
}

// Splits text at newlines; getline drops each newline, so a text ending in one yields no empty
// last element and an empty text yields no elements at all.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

// What the reader writes on standard error when no connection owns the service name; the --check
// case below reuses it without its first 16 characters, the "korvan-shelves: " prefix.
const std::string notOnBus = "korvan-shelves: the service " + std::string(busnames::serviceName) +
                             " is not on the system bus (is korvan-client running?)\n";

// 2001-09-09 01:46:40 UTC, in microseconds: a day that is never today.
constexpr uint64_t lastUpdate = 1'000'000'000'000'000;
// Microseconds per second, the unit of the freshness timestamps.
constexpr uint64_t second = 1'000'000;

// Wall-clock time since the epoch in microseconds, the same scale as Freshness::lastUpdate, so an
// age in seconds becomes a timestamp as now minus age times second.
uint64_t nowMicroseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// What a running child writes on a pipe, line by line, waiting generously for each.
class LineReader {
  public:
    // The descriptor is read but never closed here.
    explicit LineReader(int fd) : fd_(fd) {}

    // The next line without its newline; nothing when the output ended first or stayed silent
    // for a minute.
    std::optional<std::string> next() {
        // Reads until the buffer holds a whole line; if the output ends or stalls first, the
        // partial line stays in buffer_, where rest() can still return it.
        while (buffer_.find('\n') == std::string::npos) {
            if (!fill()) return std::nullopt;
        }
        // Cuts the first line out and drops it and its newline from the buffer, leaving any later
        // lines for the next call.
        const size_t end = buffer_.find('\n');
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
    }

    // Everything up to the end of the output.
    std::string rest() {
        // Keeps reading until fill reports the end or a minute of silence, then hands over the
        // buffer and leaves it empty.
        while (fill()) {
        }
        return std::exchange(buffer_, {});
    }

  private:
    // Reads one chunk into buffer_; true means call again, false means end of output (read returns
    // 0), a poll or read error, or no data for 60 s. An interrupted poll or read returns true
    // without reading, so the caller simply retries. Example: a child that closed its output makes
    // poll return 1 with POLLHUP, read then returns 0, and fill returns false.
    bool fill() {
        pollfd ready{fd_, POLLIN, 0};
        const int polled = poll(&ready, 1, 60'000);
        if (polled < 0 && errno == EINTR) return true;
        if (polled <= 0) return false;
        char chunk[4096];
        const ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int fd_;
    std::string buffer_;
};

// Each test gets a fresh private system bus with the real adaptor serving busnames::serviceName at
// busnames::objectPath, holding the record that fill() sets.
class ReaderOnBus : public ::testing::Test {
  protected:
    // bus is declared before handle, so the private bus exists before the service is created on
    // it, and the service is destroyed before the bus goes. TZ=UTC is inherited by every reader
    // started later, which the UTC times in the expected table rely on.
    ReaderOnBus() : handle(DBusHandle::create(busnames::serviceName, busnames::objectPath)) {
        setenv("TZ", "UTC", 1);
        fill();
    }

    // The adaptor behind the handle; the update calls on it are what the reader then sees over the
    // bus.
    DBus::Server::PowerEquipmentManagerAdapter& adapter() { return *handle->adapter(); }

    // Shelf 1 with recognisable content in every section, and a stale freshness.
    void fill() {
        DeviceInfo info;
        info.presence = "Enabled";
        info.model = "RMU-2";
        info.serialNumber = "SN-0042";
        info.uuid = "8b1c";
        info.powerState = "On";
        info.state = "Enabled";
        info.id = "BMC";
        info.firmwareVersion = "2.7.1";
        adapter().updateDeviceInfo(info);
        ACInput input;
        input.currentAmpsLine1 = 20;
        input.currentAmpsLine2 = 12.5;
        input.currentAmpsLine3 = 12.25;
        input.voltageLine1ToNeutral = 230;
        input.voltageLine2ToNeutral = 231.5;
        input.voltageLine3ToNeutral = 229.75;
        input.powerWattsLine1ToNeutral = 4600;
        input.powerWattsLine2ToNeutral = 2893.75;
        input.powerWattsLine3ToNeutral = 2814.5;
        input.state = "Enabled";
        adapter().updateInput(input);
        PSUInfo supplies;
        // Two supplies, for slots 1 and 2; the table's slot 3 then prints as N/A.
        supplies.supplies.resize(2);
        for (int unit = 1; unit <= 2; ++unit) {
            PowerSupplyRecord& record = supplies.supplies[unit - 1];
            record.unit = unit;
            record.name = "PSU" + std::to_string(unit);
            record.productionDate = unit == 1 ? "2023-04-01" : "2023-05-02";
            record.state = "Enabled";
        }
        adapter().updateSupplies(supplies);
        Thermal thermal;
        thermal.temperatures = {{"PSU 1 Sensor 1", 30.5}, {"PSU 2 Sensor 3", 33.25}};
        adapter().updateThermal(thermal);
        DCOutput output;
        output.voltage = 50.5;
        output.currentAmps = 30;
        output.powerWatts = 1500;
        adapter().updateOutput(output);

        DBus::Freshness freshness;
        freshness.state = "Stale";
        freshness.lastUpdate = lastUpdate;
        // Every section but supplies carries the time of the last complete update; supplies is 30
        // s later, and only it appears on the table's sections line.
        freshness.sectionUpdates = {{"device", lastUpdate},
                                    {"input", lastUpdate},
                                    {"output", lastUpdate},
                                    {"supplies", lastUpdate + 30'000'000},
                                    {"thermal", lastUpdate}};
        freshness.consecutiveFailures = 3;
        // The error text holds an escape sequence and other control and direction-changing
        // characters, which the reader must not pass through raw.
        freshness.lastError =
            "Connection refused\x1B[31m by\xC2\x9B the\xE2\x80\xAE shelf\xE2\x81\xA6";
        adapter().updateFreshness(freshness);
    }

    PrivateBus bus;
    std::unique_ptr<DBusHandle> handle;
};

TEST_F(ReaderOnBus, TablePrintsFreshnessThenEveryShelf) {
    const CommandResult result = runReader({});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> expected = {
        "Record: Stale, last complete update 2001-09-09 01:46:40, 3 failed passes since",
        // C1 controls and direction overrides are escaped like ESC.
        "  last error: Connection refused\\x1B[31m by\\xC2\\x9B the\\xE2\\x80\\xAE "
        "shelf\\xE2\\x81\\xA6",
        "  sections: supplies 2001-09-09 01:47:10",
        "Shelf 1: manager BMC RMU-2 s/n SN-0042 fw 2.7.1 (Enabled, Enabled, power On)",
        "  Input Current       20.00     12.50     12.25 A  [WARNING]",
        "  Input Voltage      230.00    231.50    229.75 V  [OK]",
        "  Input Power       4600.00   2893.75   2814.50 W  [Enabled]",
        "  Combined Output 50.50 V  30.00 A  1500.0 W  of 7200 W = 21% [OK]",
        "  Thermal Status  No Valid Data",
        "  slot 1: PSU1   OK        30.5   0.0   0.0 °C  made 2023-04-01",
        "  slot 2: PSU2   Enabled    0.0   0.0  33.2 °C  made 2023-05-02",
        "  slot 3: N/A    N/A        0.0   0.0   0.0 °C  made N/A",
        "Shelf 2: manager N/A N/A s/n N/A fw N/A (Absent, N/A, power N/A)",
        "  Input Current        0.00      0.00      0.00 A  [N/A]",
        "  Output          0.00 V  0.00 A  0.0 W  of 0 W = 0% [N/A]",
        "  Thermal         N/A",
    };
    // Every expected line must appear somewhere in the output; only the first line's position and
    // the total count are checked, so the expected list may leave lines out, as it does for shelf
    // 2.
    const std::vector<std::string> printed = lines(result.out);
    for (const std::string& line : expected) {
        EXPECT_NE(std::find(printed.begin(), printed.end(), line), printed.end())
            << "missing line \"" << line << "\" in\n"
            << result.out;
    }
    // Freshness first, then two shelves of 1 + 3 + 1 + 1 + 6 lines each.
    EXPECT_EQ(printed.front(), expected.front());
    // 27 lines: the three freshness lines and 12 for each of the two shelves.
    EXPECT_EQ(printed.size(), 3u + 2 * 12u) << result.out;
}

TEST_F(ReaderOnBus, JsonParsesBackToTheRecord) {
    const CommandResult result = runReader({"--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // json::parse throws on anything but one valid document, which fails the test.
    const json document = json::parse(result.out);

    // The freshness is compared as a whole JSON object, so a missing, extra or differently typed
    // field fails.
    const DBus::Freshness freshness = adapter().freshness();
    EXPECT_EQ(document.at("freshness"),
              json({{"state", freshness.state},
                    {"lastUpdate", freshness.lastUpdate},
                    {"sectionUpdates", freshness.sectionUpdates},
                    {"consecutiveFailures", freshness.consecutiveFailures},
                    {"lastError", freshness.lastError}}));

    // Rebuilds a PhaseReadings from its JSON object in the struct's field order; at() throws if a
    // key is missing.
    auto phase = [](const json& j) {
        return DBus::PhaseReadings{j.at("label"), j.at("line1"), j.at("line2"), j.at("line3"),
                                   j.at("status")};
    };
    // Each shelf is decoded by hand into DBus::ShelfInfo and the whole list is compared with what
    // the adaptor's GetShelvesInfo returns, so every field must round-trip, numbers included.
    std::vector<DBus::ShelfInfo> decoded;
    for (const json& j : document.at("shelves")) {
        // A shelf object has eight keys, each read below: shelfNumber, device, inputCurrent,
        // inputVoltage, inputPower, output, thermal and supplies.
        DBus::ShelfInfo shelf;
        shelf.shelfNumber = j.at("shelfNumber");
        const json& d = j.at("device");
        shelf.device = {d.at("presence"), d.at("model"),          d.at("serialNumber"),
                        d.at("uuid"),     d.at("powerState"),     d.at("state"),
                        d.at("id"),       d.at("firmwareVersion")};
        shelf.inputCurrent = phase(j.at("inputCurrent"));
        shelf.inputVoltage = phase(j.at("inputVoltage"));
        shelf.inputPower = phase(j.at("inputPower"));
        const json& o = j.at("output");
        shelf.output = {o.at("label"),      o.at("currentAmps"),   o.at("voltage"),
                        o.at("powerWatts"), o.at("capacityWatts"), o.at("loadPercent"),
                        o.at("status")};
        shelf.thermal = {j.at("thermal").at("label"), j.at("thermal").at("text")};
        for (const json& s : j.at("supplies")) {
            shelf.supplies.push_back({s.at("name"), s.at("productionDate"), s.at("status"),
                                      s.at("sensor1"), s.at("sensor2"), s.at("sensor3")});
        }
        // Nothing beyond the documented fields.
        EXPECT_EQ(j.size(), 8u) << j.dump();
        decoded.push_back(shelf);
    }
    EXPECT_EQ(decoded, adapter().GetShelvesInfo());
    // The model read back is the one fill() set for shelf 1.
    EXPECT_EQ(decoded.at(0).device.model, "RMU-2");
}

// The check line as a monitoring system reads it: the status from the state, the text with the
// latest error made one line without a stray '|', and the ages as performance data.
TEST_F(ReaderOnBus, CheckStatusFollowsTheRecordState) {
    // Exit codes across the cases: Live gives 0 with OK, Stale 1 with WARNING, Defaults and
    // Starting 2 with CRITICAL, and an unknown state 3 with UNKNOWN.
    struct Case {
        const char* state;
        uint64_t ageSeconds;  // of the last complete update and every section; 0: never
        uint32_t failures;
        std::string lastError;
        int exitCode;
        std::string line;  // the whole line, as a regular expression
    };
    // The ages of all five sections as performance data, appended to every expected line except
    // the one for a record never read.
    const std::string sectionAges =
        R"( device_age=\d+s;;;0 input_age=\d+s;;;0 output_age=\d+s;;;0 supplies_age=\d+s;;;0)"
        R"( thermal_age=\d+s;;;0)";
    const std::vector<Case> cases = {
        {"Live", 3, 0, "", 0,
         R"(KORVAN OK - Live, last complete update \d+ s ago \| age=(\d+)s;;;0 failures=0;;;0)" +
             sectionAges},
        // Half an hour past 5 h: the text says "5 h" however slowly the test runs.
        {"Stale", 5 * 3600 + 1800, 9, "Connection refused | by\nthe shelf", 1,
         R"(KORVAN WARNING - Stale, last complete update 5 h ago, 9 failed passes, last error: )"
         R"(Connection refused \\x7C by\\nthe shelf \| age=(\d+)s;;;0 failures=9;;;0)" +
             sectionAges},
        {"Defaults", 3 * 86400 + 3600, 40, "Redfish GET timed out", 2,
         R"(KORVAN CRITICAL - Defaults \(the record was reset, nothing read since\), last )"
         R"(complete update 3 days ago, 40 failed passes, last error: Redfish GET timed out )"
         R"(\| age=(\d+)s;;;0 failures=40;;;0)" +
             sectionAges},
        // Nothing read at all: no ages.
        {"Starting", 0, 2, "Login failed. Status 401", 2,
         R"(KORVAN CRITICAL - Starting \(nothing read from the shelf yet\), 2 failed passes, )"
         R"(last error: Login failed. Status 401 \| failures=2;;;0)"},
        {"Paused", 60, 0, "", 3,
         R"(KORVAN UNKNOWN - unknown record state "Paused", last complete update \d+ s ago )"
         R"(\| age=(\d+)s;;;0 failures=0;;;0)" +
             sectionAges},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        DBus::Freshness freshness;
        freshness.state = c.state;
        // A timestamp ageSeconds before now, or 0 for never. The reader runs afterwards, so the
        // age it prints can only be equal or larger, hence the lower bound checked below. Example:
        // Stale gives 19800 s, which the line shows as "5 h".
        freshness.lastUpdate = c.ageSeconds == 0 ? 0 : nowMicroseconds() - c.ageSeconds * second;
        // Gives every section already present in a default Freshness the same time, so the section
        // ages match the overall age.
        for (auto& [section, at] : freshness.sectionUpdates) at = freshness.lastUpdate;
        freshness.consecutiveFailures = c.failures;
        freshness.lastError = c.lastError;
        adapter().updateFreshness(freshness);

        const CommandResult result = runReader({"--check"});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        EXPECT_EQ(result.err, "");
        // The check output is exactly one line with its newline; the newline is stripped so that
        // regex_match can require the pattern to cover the whole line.
        ASSERT_TRUE(result.out.ends_with('\n')) << result.out;
        const std::string line = result.out.substr(0, result.out.size() - 1);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, std::regex(c.line))) << line;
        // Group 1 is the age= value; the Starting case has no age and no group, so it is skipped.
        if (c.ageSeconds != 0) {
            EXPECT_GE(std::stoull(match[1].str()), c.ageSeconds) << line;
        }
    }
}

TEST_F(ReaderOnBus, FollowPrintsAgainOnEachChangeUntilItEnds) {
    struct Case {
        const char* what;
        std::function<void(ChildProcess&)> end;
        int exitCode;
        std::string err;  // the start of standard error
    };
    // Standard error expected when the service drops its name while the reader follows it.
    const std::string left = "korvan-shelves: the service " + std::string(busnames::serviceName) +
                             " left the system bus (korvan-client stopped or restarted)\n";
    const std::vector<Case> cases = {
        {"SIGTERM", [](ChildProcess& reader) { reader.signal(SIGTERM); }, 0, ""},
        {"SIGINT", [](ChildProcess& reader) { reader.signal(SIGINT); }, 0, ""},
        {"service leaves", [this](ChildProcess&) { handle.reset(); }, 1, left},
        {"bus goes", [this](ChildProcess&) { bus.stop(); }, 1,
         "korvan-shelves: lost the system bus: "},
    };
    // Each case starts over: the previous service is dropped first, the bus is restarted only if
    // the last case stopped it, and a new service is filled, so the reader starts from the Stale
    // record.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        handle.reset();
        if (!bus.running()) bus.restart();
        handle = DBusHandle::create(busnames::serviceName, busnames::objectPath);
        fill();

        Pipe out;
        Pipe err;
        ChildProcess reader(ownProgramCommand(KORVAN_SHELVES_PATH, {"--follow", "--json"}),
                            {.stdoutFd = out.writeEnd(), .stderrFd = err.writeEnd()});
        // The child keeps the write ends; the parent closes its own copies, so once the child
        // exits a read returns 0 and LineReader sees the end instead of waiting a minute.
        out.closeWriteEnd();
        err.closeWriteEnd();
        LineReader lines(out.readEnd());
        // Reads the next JSON line and returns its freshness state, or "(no line)" so that a
        // missing document fails the comparison with a readable value instead of dereferencing an
        // empty optional.
        auto nextState = [&]() -> std::string {
            const std::optional<std::string> line = lines.next();
            if (!line) return "(no line)";
            return json::parse(*line).at("freshness").at("state").get<std::string>();
        };
        // One document per line: first the record as it is, then after every change.
        ASSERT_EQ(nextState(), "Stale");
        // Each updateFreshness must produce exactly one new document, in order; a missed or merged
        // change would shift the states read next.
        DBus::Freshness freshness = adapter().freshness();
        freshness.state = "Live";
        freshness.consecutiveFailures = 0;
        adapter().updateFreshness(freshness);
        EXPECT_EQ(nextState(), "Live");
        freshness.state = "Defaults";
        adapter().updateFreshness(freshness);
        EXPECT_EQ(nextState(), "Defaults");

        c.end(reader);
        // waitForExit gives nothing when the child has not exited within 60 s. WIFEXITED then
        // requires a normal exit, so SIGTERM and SIGINT must be handled and end the reader with
        // status 0, not kill it.
        const std::optional<int> status = reader.waitForExit(std::chrono::seconds(60));
        ASSERT_TRUE(status.has_value());
        ASSERT_TRUE(WIFEXITED(*status)) << *status;
        EXPECT_EQ(WEXITSTATUS(*status), c.exitCode);
        // The child has exited, so draining its standard error stops at the end of output.
        const std::string errText = LineReader(err.readEnd()).rest();
        EXPECT_TRUE(errText.starts_with(c.err)) << errText;
        // No further document may follow the third one.
        EXPECT_EQ(lines.rest(), "");
        if (c.exitCode == 0) {
            EXPECT_EQ(errText, "");
        } else {
            // A failure ends with exactly one line on standard error, the message that starts with
            // c.err.
            EXPECT_EQ(std::count(errText.begin(), errText.end(), '\n'), 1) << errText;
        }
    }
}

// Each case builds a fresh private bus with no adaptor, arranges one way for reading to fail, and
// runs the reader plainly and with --check.
TEST(Reader, FailsWithAMessageWhenTheServiceCannotBeRead) {
    struct Case {
        const char* what;
        std::function<void(PrivateBus&, std::unique_ptr<sdbus::IConnection>&)> arrange;
        std::string messageStart;
        // --check: CRITICAL only for a service known to be absent; UNKNOWN when it could not
        // be told.
        int checkStatus;
        std::string checkLineStart;
    };
    // The notOnBus text behind the CRITICAL prefix, its newline included.
    const std::string notOnBusLine = "KORVAN CRITICAL - " + notOnBus.substr(16);
    const std::vector<Case> cases = {
        {"service not on the bus", [](PrivateBus&, auto&) {}, notOnBus, 2, notOnBusLine},
        {"name owned, no object",
         [](PrivateBus&, auto& connection) {
             // A connection that takes the service name and runs its event loop, so it answers
             // calls but serves no object at busnames::objectPath.
             connection =
                 sdbus::createSystemBusConnection(sdbus::ServiceName{busnames::serviceName});
             connection->enterEventLoopAsync();
         },
         "korvan-shelves: GetShelvesInfo failed: org.freedesktop.DBus.Error.UnknownObject", 3,
         "KORVAN UNKNOWN - reading the freshness properties failed: "
         "org.freedesktop.DBus.Error.UnknownObject"},
        // The name is owned by a connection that never answers: the call times out.
        {"service silent",
         [](PrivateBus&, auto& connection) {
             // Takes the name but runs no event loop, so calls to it are never answered.
             connection =
                 sdbus::createSystemBusConnection(sdbus::ServiceName{busnames::serviceName});
         },
         "korvan-shelves: GetShelvesInfo failed: org.freedesktop.DBus.Error.Timeout", 3,
         "KORVAN UNKNOWN - reading the freshness properties failed: "
         "org.freedesktop.DBus.Error.Timeout"},
        {"no bus", [](PrivateBus& bus, auto&) { bus.stop(); },
         "korvan-shelves: cannot connect to the system bus: ", 3,
         "KORVAN UNKNOWN - cannot connect to the system bus: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // connection is declared after bus, so it is closed before the private bus stops at the
        // end of each case.
        PrivateBus bus;
        std::unique_ptr<sdbus::IConnection> connection;
        c.arrange(bus, connection);
        const CommandResult result = runReader({});
        // Without --check every failure exits 1, with nothing on standard output and a single line
        // on standard error.
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.starts_with(c.messageStart)) << result.err;
        EXPECT_EQ(lines(result.err).size(), 1u) << result.err;

        // A monitoring system reads standard output only: the reason is there, on one line.
        const CommandResult check = runReader({"--check"});
        EXPECT_EQ(check.exitCode, c.checkStatus);
        EXPECT_EQ(check.err, "");
        EXPECT_TRUE(check.out.starts_with(c.checkLineStart)) << check.out;
        EXPECT_EQ(lines(check.out).size(), 1u) << check.out;
    }
}

TEST(Reader, UsageAndHelp) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string outContains;
        std::string errContains;
    };
    // Usage errors exit 2, and the check after the comparisons then requires nothing on standard
    // output; --help, -h and --version exit 0.
    const std::vector<Case> cases = {
        {{"--bogus"}, 2, "", "unknown argument \"--bogus\""},
        {{"--json", "shelf1"}, 2, "", "unknown argument \"shelf1\""},
        {{"--check", "--json"},
         2,
         "",
         "--check prints one line and cannot be combined with --json"},
        {{"--follow", "--check"}, 2, "", "cannot be combined with --follow"},
        {{"--help"}, 0, "korvan-shelves --follow [--json]", ""},
        {{"--help"}, 0, "Usage: korvan-shelves [--json]", ""},
        {{"--json", "-h"}, 0, "sectionUpdates", ""},
        {{"--version"}, 0, "korvan-shelves ", ""},
    };
    for (const Case& c : cases) {
        // Only the first argument names the case, so the two --help cases share a trace.
        SCOPED_TRACE(c.args.front());
        const CommandResult result = runReader(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        // find of an empty string returns 0, so an empty outContains or errContains checks
        // nothing.
        EXPECT_NE(result.out.find(c.outContains), std::string::npos) << result.out;
        EXPECT_NE(result.err.find(c.errContains), std::string::npos) << result.err;
        if (c.exitCode == 2) {
            EXPECT_EQ(result.out, "");
        }
    }
}

}  // namespace
}  // namespace korvan::test
