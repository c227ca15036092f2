#include "app/Recovery.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <random>
#include <string>

#include "app/StopFlag.hpp"

namespace korvan {
namespace {

constexpr int backoffCapSec = 30;

bool containsAny(std::string_view text, const auto& phrases) {
    return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view phrase) {
        return text.find(phrase) != std::string_view::npos;
    });
}

std::minstd_rand& jitterGenerator() {
    thread_local std::minstd_rand generator = [] {
        std::random_device device("default");
        auto seed = static_cast<std::minstd_rand::result_type>(device() % 2147483647u);
        return std::minstd_rand(seed == 0 ? 1 : seed);
    }();
    return generator;
}

}  // namespace

void sleepSeconds(int seconds) { sleepSeconds(seconds, nullptr); }

void sleepSeconds(int seconds, void (*ping)(), std::chrono::milliseconds pingEvery) {
    auto left = std::chrono::milliseconds(std::chrono::seconds(std::max(seconds, 0)));
    // Without a ping there is nothing to wake up for before the end.
    if (ping == nullptr) pingEvery = left;
    while (left.count() > 0 && !stopRequested) {
        if (ping != nullptr) ping();
        const auto step = std::min(left, pingEvery);
        if (waitForStop(step)) return;
        left -= step;
    }
}

int jitterSeconds(int base, int spread) {
    if (base < 2 || spread <= 0) return base;
    spread = std::min(spread, INT_MAX - base);
    std::uniform_int_distribution<int> draw(-spread, spread);
    const int value = base + draw(jitterGenerator());
    return value < 1 ? 1 : value;
}

bool isDnsFailure(std::string_view text) {
    static constexpr std::array<std::string_view, 6> phrases{
        "Name or service not known",
        "Temporary failure in name resolution",
        "No address associated with hostname",
        "getaddrinfo",
        "nodename nor servname provided, or not known",
        "hostname nor servname provided"};
    return containsAny(text, phrases);
}

std::string withoutUrls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        const size_t secure = text.find("https://", at);
        const size_t plain = text.find("http://", at);
        const size_t url = std::min(secure, plain);
        if (url == std::string_view::npos) break;
        out.append(text.substr(at, url - at));
        at = text.find_first_of(" \t", url);
        if (at == std::string_view::npos) at = text.size();
    }
    if (at < text.size()) out.append(text.substr(at));
    return out;
}

bool isAuthFailure(const std::exception& error) {
    static constexpr std::array<std::string_view, 6> phrases{
        "401", "403", "500", "Unauthorized", "Forbidden", "Internal Server Error"};
    // The request URL is part of most failure texts; its port or host may hold those digits.
    return containsAny(withoutUrls(error.what()), phrases);
}

bool isTimeout(const std::exception& error) {
    static constexpr std::array<std::string_view, 2> phrases{"Redfish GET timed out", "timed out"};
    return containsAny(error.what(), phrases);
}

bool isConnectionRefused(std::string_view text) {
    return text.find("Connection refused") != std::string_view::npos;
}

int nextBackoffSeconds(int currentSec, int firstSec, bool dnsFailure) {
    if (currentSec != 0) return std::min(currentSec * 2, backoffCapSec);
    return dnsFailure ? firstSec * 2 : firstSec;
}

}  // namespace korvan
