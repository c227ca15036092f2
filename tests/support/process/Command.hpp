#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace korvan::test {

struct CommandResult {
    int exitCode = -1;  // -1 when the command did not exit normally (signal, time-out)
    bool timedOut = false;
    std::string out;
    std::string err;
};

struct CommandOptions {
    // Run the command under this user and group id (the caller must be root).
    std::optional<uid_t> uid;
    std::optional<gid_t> gid;
    // A command still running after this long is killed.
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

// Runs argv[0] (looked up in PATH) with the current environment, collects its standard
// output and error, and always reaps it.
CommandResult runCommand(const std::vector<std::string>& argv, const CommandOptions& options = {});

// The command line that starts one of the project's own programs: under a cross build the
// test binaries run through an emulator (qemu-arm-static), and so must the programs they start.
std::vector<std::string> ownProgramCommand(const std::string& program,
                                           const std::vector<std::string>& args = {});

}  // namespace korvan::test
