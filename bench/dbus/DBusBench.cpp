// Round trips of GetShelvesInfo from a client on a private system bus while another thread
// updates the record every 10 ms, as the main loop would (only much more often).
//
// Usage: dbus_bench [seconds]   (default 5)
// Prints calls per second and the p50, p99 and maximum round-trip times.

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "data/ACInput.hpp"
#include "data/DCOutput.hpp"
#include "data/DeviceInfo.hpp"
#include "data/PSUInfo.hpp"
#include "data/Thermal.hpp"
#include "dbus/BusNames.hpp"
#include "dbus/DBusHandle.hpp"
#include "support/bus/PrivateBus.hpp"

namespace {

using Clock = std::chrono::steady_clock;

const std::string busName = korvan::busnames::serviceName;
const std::string objectPath = korvan::busnames::objectPath;
const std::string interfaceName = korvan::busnames::managerInterface;

// Publishes a full record through the adapter's five update methods. The values depend on round:
// round 7 gives model "RMU-7", a line-1 voltage of 231 and sensor temperatures of 33 to 35, so
// successive updates carry different data.
void updateOnce(DBus::Server::PowerEquipmentManagerAdapter& adapter, int round) {
    korvan::DeviceInfo info;
    info.presence = "Enabled";
    info.model = "RMU-" + std::to_string(round % 100);
    info.serialNumber = "SN-0123456789";
    info.uuid = "6f0d7a4e-3a57-4c7e-9a0b-0c3f2e1d4b5a";
    info.firmwareVersion = "1.2.3";
    adapter.updateDeviceInfo(info);

    korvan::ACInput input;
    input.voltageLine1ToNeutral = 230 + round % 3;
    input.voltageLine2ToNeutral = 231;
    input.voltageLine3ToNeutral = 229;
    input.currentAmpsLine1 = input.currentAmpsLine2 = input.currentAmpsLine3 = 8.5;
    input.state = "Enabled";
    adapter.updateInput(input);

    korvan::Thermal thermal;
    // Six supplies times three sensors give 18 temperature entries.
    for (int supply = 1; supply <= 6; ++supply) {
        for (int sensor = 1; sensor <= 3; ++sensor) {
            thermal.temperatures.push_back(
                {"PSU " + std::to_string(supply) + " Sensor " + std::to_string(sensor),
                 30.0 + sensor + round % 5});
        }
    }
    adapter.updateThermal(thermal);

    korvan::PSUInfo supplies;
    for (int supply = 1; supply <= 6; ++supply) {
        korvan::PowerSupplyRecord record;
        record.unit = supply;
        record.name = "PSU" + std::to_string(supply);
        record.productionDate = "2024-05-17";
        record.state = "Enabled";
        supplies.supplies.push_back(record);
    }
    adapter.updateSupplies(supplies);

    korvan::DCOutput output;
    output.voltage = 50.6;
    output.currentAmps = 40;
    output.powerWatts = 2024;
    adapter.updateOutput(output);
}

// Expects values sorted in ascending order and returns the element at floor(p × size), capped at
// the last one. For 1,000 samples, p 0.99 picks index 990 and p 0.5 picks index 500. An empty
// vector gives 0.
double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0.0;
    const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()));
    return sorted[index];
}

}  // namespace

int main(int argc, char** argv) {
    // Run length in whole seconds, never less than 1.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    korvan::test::PrivateBus bus;
    auto handle = korvan::DBusHandle::create(busName, objectPath);
    auto& adapter = *handle->adapter();

    std::atomic<bool> stop{false};
    std::atomic<long> updates{0};
    // Updates the record every 10 ms. sleep_until on an absolute deadline keeps the period at 10
    // ms whatever one update costs, and stop is checked once per round.
    std::thread updater([&] {
        auto next = Clock::now();
        for (int round = 0; !stop; ++round) {
            updateOnce(adapter, round);
            ++updates;
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    });

    // The client uses its own connection and a proxy, so each call is a full round trip through
    // the bus to the service.
    auto connection = sdbus::createSystemBusConnection();
    auto proxy =
        sdbus::createProxy(*connection, sdbus::ServiceName{busName}, sdbus::ObjectPath{objectPath});
    std::vector<DBus::ShelfInfo> shelves;
    auto call = [&] {
        shelves.clear();
        proxy->callMethod("GetShelvesInfo").onInterface(interfaceName).storeResultsTo(shelves);
    };
    // These calls come before timing starts, so connection setup is not measured.
    for (int i = 0; i < 200; ++i) call();  // warm-up

    std::vector<double> micros;
    // Reserved ahead of time so the vector does not reallocate during the run.
    micros.reserve(200000);
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        const auto before = Clock::now();
        call();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
        // Each reply must hold two shelves, the first with six supplies. Otherwise the updater is
        // stopped and joined before returning, since destroying a joinable std::thread calls
        // std::terminate.
        if (shelves.size() != 2 || shelves[0].supplies.size() != 6) {
            std::fprintf(stderr, "unexpected reply\n");
            stop = true;
            updater.join();
            return 1;
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    updater.join();

    // The service's share: the copy GetShelvesInfo takes under the record's lock, measured in
    // process while the updater keeps running.
    std::vector<double> copyMicros;
    {
        // The second updater performs 2,000 updates 200 µs apart, at least 0.4 s of writes.
        // Meanwhile 20,000 direct calls, with no bus involved, copy the record.
        std::thread backgroundUpdater([&] {
            for (int round = 0; round < 2000; ++round) {
                updateOnce(adapter, round);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        for (int i = 0; i < 20000; ++i) {
            const auto before = Clock::now();
            const auto copy = adapter.GetShelvesInfo();
            copyMicros.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - before).count());
        }
        backgroundUpdater.join();
    }
    // percentile needs sorted input. After sorting, micros.back() is the largest round trip.
    std::sort(copyMicros.begin(), copyMicros.end());

    std::sort(micros.begin(), micros.end());
    const double p99 = percentile(micros, 0.99);
    std::printf("GetShelvesInfo round trips: %zu in %.2f s, %.0f calls/s\n", micros.size(), elapsed,
                micros.size() / elapsed);
    std::printf("latency p50 %.1f us, p99 %.1f us, max %.1f us (goal p99 < 1000 us: %s)\n",
                percentile(micros, 0.50), p99, micros.back(), p99 < 1000.0 ? "met" : "MISSED");
    std::printf("record updates during the run: %ld\n", updates.load());
    std::printf("in-process copy under the lock: p50 %.1f us, p99 %.1f us\n",
                percentile(copyMicros, 0.50), percentile(copyMicros, 0.99));
    return 0;
}
