#pragma once

#include <csignal>

namespace korvan {

// Set to 1 by the SIGINT/SIGTERM handler; never reset by the service.
extern volatile std::sig_atomic_t stopRequested;

// Installed for SIGINT and SIGTERM: records the stop request and nothing else.
void handleStopSignal(int signalNumber);

// Ignores SIGPIPE and installs handleStopSignal for SIGINT and SIGTERM.
void installSignalHandlers();

}  // namespace korvan
