// libFuzzer target for one holder's processResponse (chosen by KORVAN_FUZZ_HOLDER_<Name>).
// Every input is a 200 response body handed to a holder primed with a good read. Oracle: a
// read that logged an error must leave the holder exactly as it was; a read that logged no
// error must have produced a record (power supplies) or simply not crashed.

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "../tests/data/HolderSnapshot.hpp"
#include "data/ACInput.hpp"
#include "data/DCOutput.hpp"
#include "data/DeviceInfo.hpp"
#include "data/PSUInfo.hpp"
#include "data/Thermal.hpp"
#include "halvo/Logger.hpp"

namespace {

using korvan::ACInput;
using korvan::DCOutput;
using korvan::DeviceInfo;
using korvan::PSUInfo;
using korvan::Thermal;
using korvan::test::snapshot;

// Aborts when the fixture is missing or empty, so the run ends as a crash instead of fuzzing an
// unprimed holder.
std::string fixture(const char* name) {
    std::ifstream in(std::string(KORVAN_SOURCE_DIR) + "/tests/data/fixtures/" + name);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().empty()) {
        fmt::print("fixture {} missing\n", name);
        std::abort();
    }
    return text.str();
}

// Gives every holder the same call form, with PSUInfo reading as unit 1. They are marked
// maybe_unused because each build uses only one overload.
[[maybe_unused]] void feed(ACInput& h, const http::Response& r) { h.processResponse(r); }
[[maybe_unused]] void feed(DCOutput& h, const http::Response& r) { h.processResponse(r); }
[[maybe_unused]] void feed(DeviceInfo& h, const http::Response& r) { h.processResponse(r); }
[[maybe_unused]] void feed(Thermal& h, const http::Response& r) { h.processResponse(r); }
[[maybe_unused]] void feed(PSUInfo& h, const http::Response& r) { h.processResponse(r, 1); }

#if defined(KORVAN_FUZZ_HOLDER_ACInput)
using Holder = ACInput;
const char* const fixtureName = "mains.json";
#elif defined(KORVAN_FUZZ_HOLDER_DCOutput)
using Holder = DCOutput;
const char* const fixtureName = "branch.json";
#elif defined(KORVAN_FUZZ_HOLDER_DeviceInfo)
using Holder = DeviceInfo;
const char* const fixtureName = "manager.json";
#elif defined(KORVAN_FUZZ_HOLDER_PSUInfo)
using Holder = PSUInfo;
const char* const fixtureName = "psu.json";
#elif defined(KORVAN_FUZZ_HOLDER_Thermal)
using Holder = Thermal;
const char* const fixtureName = "thermal.json";
#else
#error "define KORVAN_FUZZ_HOLDER_<Holder>"
#endif

// Counts error lines logged while the current input is read. The observer increments it, and it is
// reset just before each feed.
int errorLines = 0;

// Built once from the good fixture. Each input works on a copy, so inputs never affect one another
// and before always snapshots the primed state.
const Holder& primed() {
    static const Holder holder = [] {
        Holder h;
        feed(h, http::Response(200, fixture(fixtureName)));
        return h;
    }();
    return holder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static initializer installs the log observer on the first input only.
    static const bool observing = [] {
        halvo::logging::Logger::setObserver(
            [](halvo::logging::Logger::Level level, const std::string&, const std::string&) {
                if (level == halvo::logging::Logger::Level::Error) ++errorLines;
            });
        return true;
    }();
    (void)observing;

    Holder holder = primed();
    const std::string before = snapshot(holder);
    errorLines = 0;
    feed(holder, http::Response(200, std::string(reinterpret_cast<const char*>(data), size)));
    // A read that logged an error must leave the snapshot unchanged. Any difference prints both
    // states and aborts, which libFuzzer reports as a crash for that input.
    if (errorLines > 0 && snapshot(holder) != before) {
        fmt::print("holder changed by a read that logged an error\nbefore: {}\nafter:  {}\n",
                   before, snapshot(holder));
        std::abort();
    }
#if defined(KORVAN_FUZZ_HOLDER_PSUInfo)
    // A PSUInfo read with no errors must add exactly one record to the primed list, and a read
    // with errors must add none. Primed with one record, a good input must leave two.
    const size_t expected = primed().supplies.size() + (errorLines > 0 ? 0 : 1);
    if (holder.supplies.size() != expected) std::abort();
#endif
    return 0;
}
