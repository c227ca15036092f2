// What one hostile document may cost: a body just under the size cap made of small values
// must not blow up once parsed, wherever in the document the values sit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/process/Command.hpp"

namespace {

constexpr long budgetKib = 16 * 1024;

struct Probe {
    long baselineKib = -1;
    long peakKib = -1;
    int kept = 0;
    size_t bodyBytes = 0;
};

// Without `values` the probe makes the document as large as the cap allows.
Probe runProbe(const std::string& kind, const std::string& where, const std::string& values) {
    std::vector<std::string> args = {kind, where};
    if (!values.empty()) args.push_back(values);
    const korvan::test::CommandResult run =
        korvan::test::runCommand(korvan::test::ownProgramCommand(KORVAN_PROBE_PATH, args));
    Probe probe;
    if (std::sscanf(run.out.c_str(), "baseline_kib=%ld peak_kib=%ld kept=%d body_bytes=%zu",
                    &probe.baselineKib, &probe.peakKib, &probe.kept, &probe.bodyBytes) != 4) {
        probe.baselineKib = -1;
    }
    return probe;
}

TEST(DocumentMemory, SmallValuesJustUnderTheCapStayWithinBudgetAndTheHolderKeepsItsValues) {
    for (const char* kind : {"objects", "arrays", "numbers"}) {
        for (const char* where : {"Oem", "StatusOem"}) {
            // As large as the cap allows (refused for its value count), and the largest
            // document that is still accepted.
            for (const char* values : {"", "19900"}) {
                const std::string arguments = std::string(kind) + " " + where + " " + values;
                SCOPED_TRACE(arguments);
                const Probe probe = runProbe(kind, where, values);
                ASSERT_GT(probe.baselineKib, 0) << "the probe did not report";
                if (*values == '\0') {
                    EXPECT_GT(probe.bodyBytes, 250u * 1024);
                }
                EXPECT_LT(probe.peakKib - probe.baselineKib, budgetKib)
                    << "baseline " << probe.baselineKib << " KiB, peak " << probe.peakKib;
                EXPECT_EQ(probe.kept, 1) << "the holder lost its values";
            }
        }
    }
}

}  // namespace
