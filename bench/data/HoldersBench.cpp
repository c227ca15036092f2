// One polling cycle's documents (manager, mains, thermal metrics, six power supplies, branch)
// through the five holders' processResponse, against parsing the same bytes with nlohmann/json
// alone. Prints microseconds per cycle for both and their ratio.
//   holders_bench [seconds per measurement, default 1]

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "data/ACInput.hpp"
#include "data/DCOutput.hpp"
#include "data/DeviceInfo.hpp"
#include "data/PSUInfo.hpp"
#include "data/Thermal.hpp"

namespace {

// Reads a fixture from the source tree. A missing file and an empty file both end the benchmark
// with exit code 1.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KORVAN_SOURCE_DIR) + "/tests/data/fixtures/" + name);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().empty()) {
        fmt::print(stderr, "fixture {} missing\n", name);
        std::exit(1);
    }
    return text.str();
}

// Best of five runs of at least `seconds` each, in microseconds per call of `cycle`.
double measure(const std::function<void()>& cycle, double seconds) {
    using Clock = std::chrono::steady_clock;
    // Calls run in batches of 50, so the clock is read once per batch. Time divided by calls gives
    // microseconds per call: for example, 1.02 s over 20,000 calls is 51 µs. The lowest of the
    // five runs is kept.
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        long calls = 0;
        const auto start = Clock::now();
        auto now = start;
        do {
            for (int i = 0; i < 50; ++i) cycle();
            calls += 50;
            now = Clock::now();
        } while (std::chrono::duration<double>(now - start).count() < seconds);
        best = std::min(best, std::chrono::duration<double, std::micro>(now - start).count() /
                                  static_cast<double>(calls));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    const http::Response manager(200, fixture("manager.json"));
    const http::Response mains(200, fixture("mains.json"));
    const http::Response thermal(200, fixture("thermal.json"));
    const http::Response branch(200, fixture("branch.json"));
    std::vector<http::Response> supplies;
    const std::string psu = fixture("psu.json");
    for (int unit = 1; unit <= 6; ++unit) {
        std::string body = psu;
        // The six supply documents come from one fixture. The 9-character text "Id": "1" is
        // replaced with each unit's number, so unit 4's body carries "Id": "4".
        body.replace(body.find("\"Id\": \"1\""), 9, fmt::format("\"Id\": \"{}\"", unit));
        supplies.emplace_back(200, body);
    }
    // The same order as a polling cycle: manager, mains and thermal, six supplies, then branch,
    // for ten documents in all.
    std::vector<const http::Response*> documents = {&manager, &mains, &thermal};
    for (const auto& s : supplies) documents.push_back(&s);
    documents.push_back(&branch);
    size_t bytes = 0;
    for (const auto* d : documents) bytes += d->body().size();

    korvan::DeviceInfo deviceInfo;
    korvan::ACInput acInput;
    korvan::Thermal thermalHolder;
    korvan::PSUInfo psuInfo;
    korvan::DCOutput dcOutput;
    const auto holders = [&] {
        deviceInfo.processResponse(manager);
        acInput.processResponse(mains);
        thermalHolder.processResponse(thermal);
        // PSUInfo adds a record per read, so the list is cleared first. Each call then ends with
        // exactly the six records that the check below expects.
        psuInfo.supplies.clear();
        for (int i = 0; i < 6; ++i) psuInfo.processResponse(supplies[i], i + 1);
        dcOutput.processResponse(branch);
    };
    size_t sink = 0;
    const auto parseOnly = [&] {
        // The summed sizes keep the parse results in use, and the final print of sink's last digit
        // keeps the parses from counting as dead work.
        for (const auto* d : documents) sink += nlohmann::json::parse(d->body()).size();
    };

    // One untimed pass first checks that the holders accepted the documents. Timing holders that
    // reject their input would measure only the rejection.
    holders();
    if (psuInfo.supplies.size() != 6 || thermalHolder.temperatures.size() != 3 ||
        acInput.voltageLine1ToNeutral == 0.0 || deviceInfo.presence != "Enabled") {
        fmt::print(stderr, "holders did not take the documents\n");
        return 1;
    }
    const double holderUs = measure(holders, seconds);
    const double parseUs = measure(parseOnly, seconds);
    fmt::print("documents per cycle: {} ({} bytes)\n", documents.size(), bytes);
    fmt::print("holders processResponse: {:.1f} us per cycle\n", holderUs);
    fmt::print("nlohmann::json::parse:   {:.1f} us per cycle\n", parseUs);
    // A ratio above 1 means going through the holders costs more than parsing the same bytes
    // alone.
    fmt::print("ratio: {:.2f} (sink {})\n", holderUs / parseUs, sink % 10);
    return 0;
}
