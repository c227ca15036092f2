// The service's bus policy, as installed on a bus that denies by default: any user may read
// the record and use the standard interfaces; only the service's account may own the name;
// everything else sent to the service is refused by the bus itself.

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "dbus/BusNames.hpp"
#include "dbus/DBusHandle.hpp"
#include "support/Eventually.hpp"
#include "support/bus/PrivateBus.hpp"
#include "support/bus/ShelvesClient.hpp"
#include "support/process/Command.hpp"

namespace korvan::test {
namespace {

constexpr uid_t nobody = 65534;

class BusPolicy : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to run clients as another user";
        handle = DBusHandle::create(busnames::serviceName, busnames::objectPath);
    }

    static CommandResult busctl(std::vector<std::string> args, std::optional<uid_t> uid) {
        args.insert(args.begin(), {"busctl", "--system", "--json=short"});
        CommandOptions options;
        options.uid = uid;
        options.gid = uid;
        return runCommand(args, options);
    }

    static CommandResult call(std::optional<uid_t> uid, const std::string& interface,
                              const std::string& member, std::vector<std::string> args = {}) {
        std::vector<std::string> command = {"call", busnames::serviceName, busnames::objectPath,
                                            interface, member};
        command.insert(command.end(), args.begin(), args.end());
        return busctl(command, uid);
    }

    PrivateBus bus;
    std::unique_ptr<DBusHandle> handle;
};

TEST_F(BusPolicy, AnyUserMayReadTheRecordAndUseTheStandardInterfaces) {
    for (std::optional<uid_t> uid : {std::optional<uid_t>{}, std::optional<uid_t>{nobody}}) {
        SCOPED_TRACE(uid ? "nobody" : "root");
        CommandResult result = call(uid, busnames::managerInterface, "GetShelvesInfo");
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(nlohmann::json::parse(result.out).at("data").at(0).size(), 2u);

        result = call(uid, "org.freedesktop.DBus.Introspectable", "Introspect");
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.out.find(busnames::managerInterface), std::string::npos);
        result = call(uid, "org.freedesktop.DBus.Peer", "Ping");
        EXPECT_EQ(result.exitCode, 0) << result.err;
        result = call(uid, "org.freedesktop.DBus.Properties", "GetAll",
                      {"s", busnames::managerInterface});
        EXPECT_EQ(result.exitCode, 0) << result.err;
    }
}

TEST_F(BusPolicy, OtherCallsToTheServiceAreRefusedByTheBus) {
    // A method the object does not have would get UnknownMethod from the service; the bus
    // must refuse it before it gets there, for every account.
    for (std::optional<uid_t> uid : {std::optional<uid_t>{}, std::optional<uid_t>{nobody}}) {
        SCOPED_TRACE(uid ? "nobody" : "root");
        for (const auto& [interface, member] : std::vector<std::pair<std::string, std::string>>{
                 {busnames::managerInterface, "Frobnicate"},
                 {busnames::managerInterface, "ShelvesInfoChanged"},
                 {"org.example.Other", "GetShelvesInfo"},
             }) {
            SCOPED_TRACE(interface + "." + member);
            const CommandResult result = call(uid, interface, member);
            EXPECT_NE(result.exitCode, 0);
            EXPECT_NE(result.err.find("Access denied"), std::string::npos) << result.err;
        }
    }
    // The service is still there and serving.
    EXPECT_EQ(ShelvesClient().getShelves().size(), 2u);
}

TEST_F(BusPolicy, OnlyTheServiceAccountMayOwnTheName) {
    handle.reset();  // free the name, so that only the policy stands in the way
    ShelvesClient client;
    ASSERT_TRUE(eventually([&] { return !client.nameHasOwner(busnames::serviceName); }));

    const CommandResult refused =
        busctl({"call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", "su", busnames::serviceName, "0"},
               nobody);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.err.find("Access denied"), std::string::npos) << refused.err;

    // The account the service runs as (the one running these tests) may take it.
    const CommandResult granted =
        busctl({"call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", "su", busnames::serviceName, "0"},
               std::nullopt);
    EXPECT_EQ(granted.exitCode, 0) << granted.err;
    EXPECT_EQ(nlohmann::json::parse(granted.out).at("data").at(0), 1);  // primary owner
}

}  // namespace
}  // namespace korvan::test
