#pragma once

#include <chrono>

namespace korvan {

// Pauses for whole seconds in one wait that a stop request ends at once.
void sleepSeconds(int seconds);
// The same, calling `ping` at the start and then every `pingEvery`, so that the service
// manager's watchdog stays fed through a long pause.
void sleepSeconds(int seconds, void (*ping)(),
                  std::chrono::milliseconds pingEvery = std::chrono::seconds(30));

// base plus a uniform draw from [-spread, +spread], never below 1. Bases below 2 and
// spreads of 0 or less come back unchanged.
int jitterSeconds(int base, int spread);

// Next value of the doubling backoff shared by the refused-login and refused-cycle paths.
int nextBackoffSeconds(int currentSec, int firstSec, bool dnsFailure);

}  // namespace korvan
