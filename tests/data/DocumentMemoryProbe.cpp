// Feeds the AC input holder one hostile document made of many small values and reports what
// that cost in peak memory. Runs as a process of its own so that its peak RSS is its own.
//
//   document_memory_probe <objects|arrays|numbers> <Oem|StatusOem> [<values>]
//
// Without <values> the document is as large as the body cap allows. Prints one line:
//   baseline_kib=<peak RSS before> peak_kib=<peak RSS after> kept=<0|1> body_bytes=<n>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "data/ACInput.hpp"
#include "support/FileText.hpp"

namespace {

constexpr size_t bodyCap = 256 * 1024;

long peakRssKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

// The fixture with a filler array of small values under Oem or Status.Oem: as many values as
// asked, or as many as fit under the cap.
std::string hostileBody(const std::string& fixture, const std::string& kind,
                        const std::string& where, size_t values) {
    auto document = nlohmann::json::parse(fixture);
    auto& oem = where == "Oem" ? document["Oem"] : document["Status"]["Oem"];
    oem["Filler"] = "@@FILL@@";
    const std::string text = document.dump();
    const size_t at = text.find("\"@@FILL@@\"");
    const std::string item = kind == "objects" ? "{}" : kind == "arrays" ? "[]" : "0";
    const size_t room = bodyCap - (text.size() - 10) - 2;
    std::string filler = "[";
    for (size_t i = 0; values == 0 ? filler.size() + item.size() + 1 <= room : i < values; ++i) {
        if (i > 0) filler += ',';
        filler += item;
    }
    filler += ']';
    return text.substr(0, at) + filler + text.substr(at + 10);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: document_memory_probe <objects|arrays|numbers> <Oem|StatusOem> "
                     "[<values>]\n";
        return 2;
    }
    const std::string fixture = korvan::test::dataFixture("mains.json");
    korvan::ACInput holder;
    holder.processResponse(http::Response(200, fixture));
    const double watts = holder.powerWatts;

    const std::string body =
        hostileBody(fixture, argv[1], argv[2], argc > 3 ? std::stoul(argv[3]) : 0);
    const long baseline = peakRssKib();
    holder.processResponse(http::Response(200, body));
    const long peak = peakRssKib();
    const bool kept = holder.powerWatts == watts && watts > 0 && holder.health == "OK";
    std::printf("baseline_kib=%ld peak_kib=%ld kept=%d body_bytes=%zu\n", baseline, peak,
                kept ? 1 : 0, body.size());
    return 0;
}
