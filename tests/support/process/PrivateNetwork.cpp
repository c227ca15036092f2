#include "support/process/PrivateNetwork.hpp"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

namespace korvan::test {

bool inPrivateNetwork() { return std::getenv("KORVAN_IN_PRIVATE_NETNS") != nullptr; }

std::optional<bool> runInPrivateNetwork(const std::string& filter) {
    // The test binary's own path (an emulator reports the emulated program's), started through
    // the emulator that runs this test, if any.
    const std::string emulator = KORVAN_TEST_EMULATOR;
    const std::string binary = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string self = emulator.empty() ? binary : emulator + " " + binary;
    for (const char* flags : {"--net", "--user --map-root-user --net"}) {
        const std::string probe = std::string("unshare ") + flags + " true 2>/dev/null";
        if (std::system(probe.c_str()) != 0) continue;
        const std::string command = std::string("KORVAN_IN_PRIVATE_NETNS=1 unshare ") + flags +
                                    " " + self + " --gtest_filter=" + filter;
        const int status = std::system(command.c_str());
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return std::nullopt;
}

}  // namespace korvan::test
