/*
 * Runs a private dbus-daemon for tests. The constructor makes a temporary directory and writes a
 * copy of the service's policy with its account substituted, plus a bus configuration filled in
 * from a template. It then starts the daemon and points DBUS_SYSTEM_BUS_ADDRESS at its socket.
 * start returns only after the daemon prints its first line. stop, kill and restart end or replace
 * the ChildProcess, and the destructor stops the daemon, restores the variable and removes the
 * directory.
 */
#include "support/bus/PrivateBus.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "support/FileText.hpp"
#include "support/process/ChildProcess.hpp"
#include "support/process/Pipe.hpp"

namespace korvan::test {

namespace {

constexpr const char* addressVariable = "DBUS_SYSTEM_BUS_ADDRESS";

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    if (!out) throw std::runtime_error("PrivateBus: cannot write " + path.string());
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. For example, replacing "a" by "aa" in "a" yields "aa" and stops.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

// A set, non-empty environment value overrides the path compiled in as KORVAN_SOURCE_DIR.
std::filesystem::path sourceDir() {
    if (const char* dir = std::getenv("KORVAN_SOURCE_DIR"); dir && *dir) return dir;
    return KORVAN_SOURCE_DIR;
}

std::string currentUserName() {
    const passwd* entry = getpwuid(geteuid());
    if (!entry) throw std::runtime_error("PrivateBus: no user name for the running account");
    return entry->pw_name;
}

}  // namespace

PrivateBus::PrivateBus() : PrivateBus(currentUserName()) {}

PrivateBus::PrivateBus(const std::string& serviceAccount) {
    char pattern[] = "/tmp/korvan-bus-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("PrivateBus: mkdtemp failed");
    directory_ = pattern;
    // Other accounts must reach the socket (policy tests run clients as another user).
    chmod(directory_.c_str(), 0755);
    socketPath_ = directory_ + "/system_bus_socket";
    configPath_ = directory_ + "/bus.conf";
    address_ = "unix:path=" + socketPath_;

    // Any failure from here on removes the directory already made and then rethrows, since the
    // destructor does not run when a constructor throws.
    try {
        // The service's own policy as the build configures it, with the service's account
        // replaced by the one the service runs as here.
        const std::filesystem::path policyDir = directory_ + "/system.d";
        std::filesystem::create_directory(policyDir);
        const std::filesystem::path policyFile = KORVAN_BUS_POLICY_FILE;
        std::string policy = readFileText(policyFile);
        replaceAll(policy, "user=\"korvan-client\"", "user=\"" + serviceAccount + "\"");
        writeFile(policyDir / policyFile.filename(), policy);

        std::string config = readFileText(sourceDir() / "tests/support/bus/test-bus.conf.in");
        replaceAll(config, "@LISTEN_ADDRESS@", address_);
        replaceAll(config, "@POLICY_DIR@", policyDir.string());
        writeFile(configPath_, config);

        start();
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
        throw;
    }

    // The variable changes only once the daemon runs, so a failed construction leaves the
    // environment as it was. The old value, if any, is kept for the destructor to restore.
    if (const char* previous = std::getenv(addressVariable)) previousAddress_ = previous;
    setenv(addressVariable, address_.c_str(), 1);
}

PrivateBus::~PrivateBus() {
    stop();
    if (previousAddress_) {
        setenv(addressVariable, previousAddress_->c_str(), 1);
    } else {
        unsetenv(addressVariable);
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

void PrivateBus::start() {
    // A socket file left by an earlier daemon at this path is removed, so the new daemon can
    // listen on the same address.
    unlink(socketPath_.c_str());
    Pipe output;
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + configPath_, "--nofork",
                                 "--nopidfile", "--print-address"},
        ChildOptions{.stdoutFd = output.writeEnd(), .endsWithStartingThread = true});
    // The parent's copy of the write end is closed so that readFirstLine sees end of file if the
    // daemon dies before printing.
    output.closeWriteEnd();
    // The daemon prints its address once it listens.
    try {
        // The printed line itself is discarded; only its arrival within 60 seconds matters.
        output.readFirstLine(std::chrono::seconds(60));
    } catch (const std::runtime_error& e) {
        // A daemon that never reported is killed and dropped, so running() turns false before the
        // error propagates.
        kill();
        throw std::runtime_error(
            std::string("PrivateBus: dbus-daemon did not report its address: ") + e.what());
    }
}

void PrivateBus::stop() {
    if (daemon_) daemon_->stop(std::chrono::seconds(10));
    // Because stop has already reaped the child, ChildProcess's destructor finds nothing left to
    // kill.
    daemon_.reset();
}

void PrivateBus::kill() {
    if (daemon_) daemon_->kill();
    daemon_.reset();
}

// restart keeps address_, socketPath_ and configPath_, so clients reach the new daemon at the same
// address.
void PrivateBus::restart() {
    if (running()) stop();
    start();
}

}  // namespace korvan::test
