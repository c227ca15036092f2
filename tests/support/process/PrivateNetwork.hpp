#pragma once

#include <optional>
#include <string>

namespace korvan::test {

// Whether this process is the re-run inside a network namespace of its own.
bool inPrivateNetwork();

// Runs this test binary again, limited to the tests that `filter` names, in a network
// namespace of its own (its loopback down), where no packet can leave the machine: for tests
// that make the resolver fail for real. nullopt when no namespace can be had (no unshare, no
// rights); else whether that run passed.
std::optional<bool> runInPrivateNetwork(const std::string& filter);

}  // namespace korvan::test
