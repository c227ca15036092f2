// The floor the daemon's cost is measured against: a plain polling loop with one libcurl easy
// handle reused for every request, the same ten reads per cycle as the daemon, each body parsed
// as JSON, then a sleep of one cadence. Runs until SIGTERM or SIGINT; prints one line per
// completed cycle, so that the benchmark can count them.
//
// Usage: daemon_vs_floor_loop <base URL> <trust file> <user> <password> <cadence seconds>

#include <curl/curl.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

// Written only by the signal handler and read by the main loop; `volatile sig_atomic_t` is the
// type that such a single write from a handler may use.
volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int) { stopRequested = 1; }

// The ten resources read in each cycle, relative to a root that ends in "/redfish/v1/". Each path
// ends with a slash, so root plus path is a complete resource URL.
const char* const cyclePaths[] = {
    "Managers/RMU1/",
    "PowerEquipment/PowerShelves/1/Mains/1/",
    "Chassis/PowerShelf1/ThermalSubSystem/ThermalMetrics/",
    "Chassis/PowerShelf1/PowerSubsystem/PowerSupplies/1/",
    "Chassis/PowerShelf1/PowerSubsystem/PowerSupplies/2/",
    "Chassis/PowerShelf1/PowerSubsystem/PowerSupplies/3/",
    "Chassis/PowerShelf1/PowerSubsystem/PowerSupplies/4/",
    "Chassis/PowerShelf1/PowerSubsystem/PowerSupplies/5/",
    "Chassis/PowerShelf1/PowerSubsystem/PowerSupplies/6/",
    "PowerEquipment/PowerShelves/1/Branches/1/",
};

// libcurl write callback: appends each chunk to the std::string given as user data and returns the
// full byte count, since any other return makes libcurl abort the transfer.
size_t collectBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// libcurl header callback, called once per header line. When the name matches "x-auth-token:" in
// any letter case, it stores the value in the std::string at user. For "X-Auth-Token:  abc\r\n"
// the leading spaces and the trailing CR LF are stripped and "abc" is stored. A line holding only
// the name is skipped by the size check.
size_t collectToken(char* data, size_t size, size_t count, void* user) {
    const std::string line(data, size * count);
    const std::string name = "x-auth-token:";
    if (line.size() > name.size()) {
        std::string head = line.substr(0, name.size());
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (head == name) {
            std::string value = line.substr(name.size());
            while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
                value.pop_back();
            *static_cast<std::string*>(user) = value;
        }
    }
    // Returning the full count lets libcurl continue past lines that are not the token.
    return size * count;
}

class FloorLoop {
  public:
    // Sets up the one easy handle used for every request. It trusts only the given CA file (no CA
    // directory), uses HTTP/1.1, makes libcurl use no signals, allows 3 s per transfer, and writes
    // response bodies into body_.
    FloorLoop(std::string root, const std::string& trustFile) : root_(std::move(root)) {
        easy_ = curl_easy_init();
        curl_easy_setopt(easy_, CURLOPT_CAINFO, trustFile.c_str());
        curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, 3000L);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &collectBody);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_);
    }
    ~FloorLoop() {
        curl_slist_free_all(headers_);
        curl_easy_cleanup(easy_);
    }

    // Posts the credentials as JSON to SessionService/Sessions and takes the token from the
    // response headers. Success needs only a completed transfer and a token header; the status
    // code is not checked. After a success every later request carries the token through headers_.
    bool login(const std::string& user, const std::string& password) {
        const std::string credentials =
            nlohmann::json{{"UserName", user}, {"Password", password}}.dump();
        curl_slist* json = curl_slist_append(nullptr, "Content-Type: application/json");
        std::string token;
        body_.clear();
        // Cleared so that the POST's response does not append to the previous body.
        curl_easy_setopt(easy_, CURLOPT_URL, (root_ + "SessionService/Sessions").c_str());
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, json);
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, credentials.c_str());
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &collectToken);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &token);
        const CURLcode result = curl_easy_perform(easy_);
        // The header callback and its data are cleared because token is a local that is about to
        // go out of scope. HTTPGET turns the handle back from POST to GET for the reads in cycle.
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, nullptr);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, nullptr);
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
        curl_slist_free_all(json);
        if (result != CURLE_OK || token.empty()) return false;
        // The old token's list is freed only once a new token is in hand, then replaced by a list
        // holding the new token.
        curl_slist_free_all(headers_);
        headers_ = curl_slist_append(nullptr, ("X-Auth-Token: " + token).c_str());
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
        return true;
    }

    // One cycle: every read, every body parsed. False when the session was refused.
    bool cycle() {
        // Each path reuses body_ and the same connection. A failed transfer, or any status other
        // than 200 or 401, skips to the next path without ending the cycle.
        for (const char* path : cyclePaths) {
            body_.clear();
            curl_easy_setopt(easy_, CURLOPT_URL, (root_ + path).c_str());
            if (curl_easy_perform(easy_) != CURLE_OK) continue;
            long code = 0;
            curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
            // A 401 means the token was refused; returning false makes main log in again on its
            // next iteration.
            if (code == 401) return false;
            if (code != 200) continue;
            // With exceptions turned off, bad JSON gives a discarded value instead of a throw, so
            // the body is reported and the cycle goes on. The parsed result is not used otherwise;
            // the parse is there for its cost.
            const nlohmann::json document = nlohmann::json::parse(body_, nullptr, false);
            if (document.is_discarded()) std::fprintf(stderr, "unparsable body at %s\n", path);
        }
        return true;
    }

  private:
    std::string root_;
    // easy_ and headers_ are owned by this object and released in the destructor. body_ is the
    // write target shared by every transfer.
    CURL* easy_ = nullptr;
    curl_slist* headers_ = nullptr;
    std::string body_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: %s <base URL> <trust file> <user> <password> <cadence seconds>\n",
                     argv[0]);
        return 2;
    }
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGINT, onStopSignal);
    // Global libcurl setup comes before the first easy handle. The inner block makes the FloorLoop
    // destructor run before curl_global_cleanup.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // atoi gives 0 for text that is not a number, so such a cadence means no pause between cycles.
    const int cadence = std::atoi(argv[5]);
    {
        FloorLoop loop(std::string(argv[1]) + "/redfish/v1/", argv[2]);
        bool loggedIn = false;
        // Each iteration logs in when there is no session and runs a cycle when there is one. It
        // prints its number whether the login or the cycle succeeded or not, and a refused session
        // leads to a new login on the next iteration.
        for (long cycles = 1; !stopRequested; ++cycles) {
            if (!loggedIn) loggedIn = loop.login(argv[3], argv[4]);
            if (loggedIn) loggedIn = loop.cycle();
            std::printf("cycle %ld\n", cycles);
            std::fflush(stdout);
            // The daemon pauses a whole cadence after each pass; so does this loop.
            timespec pause{cadence, 0};
            // When a signal interrupts nanosleep, it returns nonzero and writes the time left into
            // pause. The loop then sleeps the remainder unless a stop was requested.
            while (!stopRequested && nanosleep(&pause, &pause) != 0) {
            }
        }
    }
    curl_global_cleanup();
    return 0;
}
