// CPU cost of one polling cycle's ten resource reads: through the service's client (reads on
// the calling thread, as the data holders do) against a plain libcurl loop with
// one reused easy handle, both over TLS keep-alive to the loopback test shelf.
//
// Usage: http_read_cycle_bench [cycles per round, default 30] [rounds, default 5]
//        [only: "service" or "plain", to profile one side]

#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ShelfShape.hpp"
#include "redfish/Authentication.hpp"
#include "redfish/RedfishHelper.hpp"
#include "redfish/RedfishSession.hpp"
#include "redfish/ServicePaths.hpp"
#include "support/shelf/TestShelf.hpp"

namespace {

// The ten resources of one cycle, in the daemon's order, with supplies 1 to 6 appended to the
// power-supplies path.
const std::vector<std::string> cyclePaths = {
    korvan::managerPath,
    korvan::mainsPath,
    korvan::thermalMetricsPath,
    korvan::powerSuppliesPath + "1/",
    korvan::powerSuppliesPath + "2/",
    korvan::powerSuppliesPath + "3/",
    korvan::powerSuppliesPath + "4/",
    korvan::powerSuppliesPath + "5/",
    korvan::powerSuppliesPath + "6/",
    korvan::branchesPath,
};

// CPU time of the whole process, every thread included, in microseconds of user plus system time.
// For example, 1 s of user time and 250,000 µs of system time give 1,250,000.
double cpuMicros() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto micros = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

struct Sample {
    double cpuPerCycle;
    double wallPerCycle;
};

// Runs cycle the given number of times and returns CPU and wall time per cycle in microseconds.
// For example, 60,000 µs of CPU over 30 cycles is 2,000 µs per cycle.
Sample measure(int cycles, const std::function<void()>& cycle) {
    const double cpuStart = cpuMicros();
    const auto wallStart = std::chrono::steady_clock::now();
    for (int i = 0; i < cycles; ++i) cycle();
    const double wall =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - wallStart)
            .count();
    return {(cpuMicros() - cpuStart) / cycles, wall / cycles};
}

// Write callback: appends the chunk to the std::string at user and returns the full count so that
// the transfer goes on.
size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Takes its argument by value, so the caller's vector keeps its order. For an even count it
// returns the upper middle value, index 2 of 4.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Both counts are clamped to at least 1, so measure never divides by zero and median never
    // sees an empty vector.
    const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string only = argc > 3 ? argv[3] : "";

    korvan::test::TestShelf shelf;
    const std::string root = shelf.baseUrl() + korvan::redfishRoot;

    // One login through the service's authentication. Both sides read with the resulting token.
    korvan::Authentication auth(shelf.trustFile());
    auto token = auth.acquireToken(shelf.baseUrl(), korvan::test::TestShelf::defaultUserName(),
                                   korvan::test::TestShelf::defaultPassword());
    if (!token) {
        std::fprintf(stderr, "login failed: %s\n", token.error().text.c_str());
        return 1;
    }
    const korvan::RedfishSession session{auth.client(), root, *token};
    size_t serviceBytes = 0;
    // The service side reads each path through fetchAndProcess. Its callback only counts bytes and
    // reports a read, so the measured cost is the client's and not a holder's.
    auto serviceCycle = [&] {
        for (const auto& path : cyclePaths) {
            fetchAndProcess("Bench", session, path, [&](const http::Response& response) {
                serviceBytes += response.body().size();
                return korvan::ReadOutcome::read();
            });
        }
    };

    // The plain side uses the same options as the floor loop except for the timeout, with the
    // token set once as a fixed header.
    CURL* easy = curl_easy_init();
    std::string body;
    const std::string tokenHeader = "X-Auth-Token: " + *token;
    curl_slist* headers = curl_slist_append(nullptr, tokenHeader.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_CAINFO, shelf.trustFile().c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    size_t plainBytes = 0;
    long plainConnections = 0;
    std::vector<std::string> urls;
    for (const auto& path : cyclePaths) urls.push_back(root + path);
    // A failed transfer or a non-200 status throws, so a broken side ends the benchmark instead of
    // timing incomplete cycles.
    auto plainCycle = [&] {
        for (const auto& url : urls) {
            body.clear();
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            if (curl_easy_perform(easy) != CURLE_OK) throw std::runtime_error("plain read failed");
            long code = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
            if (code != 200)
                throw std::runtime_error("plain read answered " + std::to_string(code));
            long connects = 0;
            // NUM_CONNECTS counts the new connections the last transfer had to open. Over a
            // kept-alive connection each read adds 0.
            curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
            plainConnections += connects;
            plainBytes += body.size();
        }
    };

    try {
        // Warm-up: connections and TLS sessions are set up outside the measurement.
        serviceCycle();
        plainCycle();
        std::vector<double> serviceCpu, plainCpu, serviceWall, plainWall;
        for (int round = 0; round < rounds; ++round) {
            // A third argument of "plain" or "service" skips the other side and records it as 1
            // µs, so one side can be profiled alone. The printed ratio then compares nothing.
            const Sample service = only == "plain" ? Sample{1, 1} : measure(cycles, serviceCycle);
            const Sample plain = only == "service" ? Sample{1, 1} : measure(cycles, plainCycle);
            serviceCpu.push_back(service.cpuPerCycle);
            plainCpu.push_back(plain.cpuPerCycle);
            serviceWall.push_back(service.wallPerCycle);
            plainWall.push_back(plain.wallPerCycle);
            std::printf("round %d: service %.0f us CPU/cycle, plain libcurl %.0f us CPU/cycle\n",
                        round + 1, service.cpuPerCycle, plain.cpuPerCycle);
        }
        // Taking the median over rounds keeps one disturbed round from setting the result.
        const double s = median(serviceCpu);
        const double p = median(plainCpu);
        std::printf("cycles per round %d, rounds %d, 10 reads per cycle\n", cycles, rounds);
        std::printf("service client: median %.0f us CPU per cycle (wall %.1f ms)\n", s,
                    median(serviceWall) / 1000.0);
        std::printf("plain libcurl:  median %.0f us CPU per cycle (wall %.1f ms)\n", p,
                    median(plainWall) / 1000.0);
        std::printf("ratio service/plain: %.2fx (goal: at most 1.30x)\n", s / p);
        std::printf("connections opened: service client %llu, plain libcurl %ld, shelf saw %s\n",
                    static_cast<unsigned long long>(auth.client().connectionsOpened()),
                    plainConnections, shelf.stats()["connections"].dump().c_str());
        std::printf("bytes read: service %zu, plain %zu\n", serviceBytes, plainBytes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        // The easy handle and the header list are freed on both the failure path and the normal
        // exit.
        curl_slist_free_all(headers);
        curl_easy_cleanup(easy);
        return 1;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return 0;
}
