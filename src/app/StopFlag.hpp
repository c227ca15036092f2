#pragma once

#include <atomic>
#include <chrono>
#include <csignal>

namespace korvan {

// Set to 1 by the SIGINT/SIGTERM handler; never reset by the service. The handler may run on
// any thread of the process (the bus thread, a thread finishing an abandoned request), so the flag
// is a lock-free atomic: safe in a signal handler like a volatile sig_atomic_t, and without a data
// race between the thread that takes the signal and the main thread that reads it.
using StopFlag = std::atomic<std::sig_atomic_t>;
static_assert(StopFlag::is_always_lock_free);
extern StopFlag stopRequested;

// Sets the flag and wakes a pause in progress (see waitForStop). Safe in a signal handler.
void requestStop();

// Waits until a stop is requested or `length` has passed on the monotonic clock, in one wait
// (no periodic wake-up); true when a stop was requested.
bool waitForStop(std::chrono::milliseconds length);

// Installed for SIGINT and SIGTERM: requests the stop and nothing else.
void handleStopSignal(int signalNumber);

// Ignores SIGPIPE and installs handleStopSignal for SIGINT and SIGTERM.
void installSignalHandlers();

}  // namespace korvan
