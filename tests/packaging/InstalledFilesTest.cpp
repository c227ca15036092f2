// The bus policy and the systemd unit as `cmake --install` stages them carry the names this
// build was configured with (cmake/KorvanNames.cmake, here through the generated header),
// whatever those names are.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "dbus/BusNames.hpp"
#include "support/FileText.hpp"
#include "support/TempDirectory.hpp"
#include "support/process/Command.hpp"

namespace korvan::test {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

std::vector<std::string> matches(const std::string& text, const std::regex& pattern) {
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        found.push_back((*it)[1]);
    }
    return found;
}

// The distinct values of an XML attribute anywhere in the text.
Names attributeValues(const std::string& xml, const std::string& attribute) {
    const auto values = matches(xml, std::regex("\\s" + attribute + "=\"([^\"]*)\""));
    return {values.begin(), values.end()};
}

// The values of a unit file setting, one per line that sets it.
std::vector<std::string> settingValues(const std::string& unit, const std::string& key) {
    return matches(unit, std::regex("(?:^|\n)" + key + "=([^\n]*)"));
}

// configure_file placeholders left unreplaced.
std::vector<std::string> placeholders(const std::string& text) {
    return matches(text, std::regex("(@[A-Z_]+@)"));
}

class InstalledFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        const CommandResult install =
            runCommand({KORVAN_CMAKE_COMMAND, "--install", KORVAN_BINARY_DIR, "--prefix",
                        stage.string(), "--component", "runtime"});
        ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    }

    TempDirectory temporary{"korvan-install"};
    const fs::path stage = temporary.path();
};

TEST_F(InstalledFiles, BusPolicyIsNamedAfterTheBusNameAndGrantsOnlyTheBuildsNames) {
    const fs::path policyDir = stage / KORVAN_BUS_POLICY_DIR;
    const std::string fileName = std::string(busnames::serviceName) + ".conf";
    Names installed;
    for (const auto& entry : fs::directory_iterator(policyDir)) {
        installed.insert(entry.path().filename().string());
    }
    ASSERT_EQ(installed, Names{fileName});

    const std::string policy = readFileText(policyDir / fileName);
    EXPECT_EQ(placeholders(policy), std::vector<std::string>{});
    EXPECT_EQ(attributeValues(policy, "own"), Names{busnames::serviceName});
    EXPECT_EQ(attributeValues(policy, "send_destination"), Names{busnames::serviceName});
    EXPECT_EQ(attributeValues(policy, "send_interface"),
              (Names{busnames::managerInterface, "org.freedesktop.DBus.Introspectable",
                     "org.freedesktop.DBus.Peer", "org.freedesktop.DBus.Properties"}));
    // The freshness interface is reached through Properties, which its comment explains.
    EXPECT_NE(policy.find(busnames::freshnessInterface), std::string::npos);
}

TEST_F(InstalledFiles, UnitNamesTheBusName) {
    const std::string unit = readFileText(stage / KORVAN_UNIT_DIR / "korvan-client.service");
    ASSERT_FALSE(unit.empty());
    EXPECT_EQ(placeholders(unit), std::vector<std::string>{});
    EXPECT_EQ(settingValues(unit, "BusName"), std::vector<std::string>{busnames::serviceName});
}

}  // namespace
}  // namespace korvan::test
