#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "support/process/ChildProcess.hpp"

namespace korvan::test {

// A dbus-daemon of its own, configured like a system bus (deny by default) plus the
// service's policy file, listening on a socket in a fresh temporary directory. While alive it
// is the system bus of this process: DBUS_SYSTEM_BUS_ADDRESS points at it (the previous value
// comes back on destruction).
//
// Create it on a thread that outlives it (normally the test's own thread): the daemon is
// killed when the thread that started it ends.
class PrivateBus {
  public:
    // The service's account ("korvan-client" in the installed policy) is the account running
    // the tests, or the one given.
    PrivateBus();
    explicit PrivateBus(const std::string& serviceAccount);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Address clients use, "unix:path=<dir>/system_bus_socket"; the same across restart().
    const std::string& address() const { return address_; }
    const std::string& directory() const { return directory_; }
    pid_t pid() const { return running() ? daemon_->pid() : -1; }
    bool running() const { return daemon_ != nullptr; }

    // Ends the daemon (SIGTERM, SIGKILL if it lingers) and waits for it.
    void stop();
    // Ends the daemon with SIGKILL, without any chance to say goodbye, and waits for it.
    void kill();
    // A new daemon on the same address; stops the current one first if it runs.
    void restart();

  private:
    void start();

    std::string directory_;
    std::string socketPath_;
    std::string configPath_;
    std::string address_;
    std::unique_ptr<ChildProcess> daemon_;
    std::optional<std::string> previousAddress_;
};

}  // namespace korvan::test
