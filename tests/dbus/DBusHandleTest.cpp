// The connection handle the main loop owns: serving, name ownership, failures at creation,
// and a bus daemon that goes away underneath it.

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>
#include <unistd.h>

#include "RecordTestSupport.hpp"
#include "data/DeviceInfo.hpp"
#include "dbus/BusNames.hpp"
#include "dbus/DBusHandle.hpp"
#include "support/Eventually.hpp"
#include "support/LogCapture.hpp"
#include "support/bus/PrivateBus.hpp"
#include "support/bus/ShelvesClient.hpp"

namespace korvan::test {
namespace {

TEST(DBusHandle, ServesUntilDestroyedAndReleasesTheName) {
    PrivateBus bus;
    auto handle = DBusHandle::create(busnames::serviceName, busnames::objectPath);
    ASSERT_TRUE(handle->isUsable());
    ASSERT_NE(handle->adapter(), nullptr);

    ShelvesClient client;
    EXPECT_TRUE(client.nameHasOwner(busnames::serviceName));
    DeviceInfo info;
    info.presence = "Enabled";
    handle->adapter()->updateDeviceInfo(info);
    EXPECT_EQ(client.getShelves().at(0).device.presence, "Enabled");

    handle.reset();
    EXPECT_TRUE(eventually([&] { return !client.nameHasOwner(busnames::serviceName); }));
    EXPECT_THROW(client.getShelves(), sdbus::Error);

    // The name is free for the next handle, which starts from the default record.
    handle = DBusHandle::create(busnames::serviceName, busnames::objectPath);
    EXPECT_EQ(client.getShelves(), defaultShelves());
}

TEST(DBusHandle, CreateThrowsWithoutABus) {
    PrivateBus bus;
    bus.stop();
    try {
        auto handle = DBusHandle::create(busnames::serviceName, busnames::objectPath);
        FAIL() << "created a handle without a bus";
    } catch (const std::exception& e) {
        EXPECT_STRNE(e.what(), "");
    }
}

// The texts an operator finds in the journal for the two ways the name can be refused.
TEST(DBusHandle, CreateThrowsWhenTheNameIsTaken) {
    PrivateBus bus;
    auto owner = sdbus::createSystemBusConnection(sdbus::ServiceName{busnames::serviceName});
    try {
        auto handle = DBusHandle::create(busnames::serviceName, busnames::objectPath);
        FAIL() << "created a handle while another connection owns the name";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(),
                     "[org.freedesktop.DBus.Error.FileExists] Failed to request bus name (File "
                     "exists)");
    }
    // The failed attempt left the owner alone.
    EXPECT_TRUE(ShelvesClient().nameHasOwner(busnames::serviceName));
}

TEST(DBusHandle, CreateThrowsWhenThePolicyGivesTheNameToAnotherAccount) {
    if (geteuid() == 65534) GTEST_SKIP() << "runs as the account the policy names";
    PrivateBus bus("nobody");
    try {
        auto handle = DBusHandle::create(busnames::serviceName, busnames::objectPath);
        FAIL() << "owned a name the policy does not grant";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(),
                     "[org.freedesktop.DBus.Error.AccessDenied] Failed to request bus name "
                     "(Permission denied)");
    }
}

// The daemon disappears, abruptly (SIGKILL) or in order (SIGTERM): the process lives on, the
// handle reports itself unusable and can be destroyed, and a new handle serves once the bus
// is back.
class BusGoesAway : public ::testing::TestWithParam<bool> {};

TEST_P(BusGoesAway, HandleBecomesUnusableAndTheServiceCanBeRebuilt) {
    const bool abrupt = GetParam();
    LogCapture log;
    PrivateBus bus;
    auto handle = DBusHandle::create(busnames::serviceName, busnames::objectPath);
    ASSERT_TRUE(handle->isUsable());

    if (abrupt) {
        bus.kill();
    } else {
        bus.stop();
    }
    EXPECT_TRUE(eventually([&] { return !handle->isUsable(); }));
    EXPECT_TRUE(log.contains("D-Bus event loop ended"));
    ASSERT_NE(handle->adapter(), nullptr);
    handle->adapter()->updateDeviceInfo(DeviceInfo{});  // still safe to write to
    handle.reset();                                     // must not hang or throw

    bus.restart();
    handle = DBusHandle::create(busnames::serviceName, busnames::objectPath);
    EXPECT_TRUE(handle->isUsable());
    EXPECT_EQ(ShelvesClient().getShelves(), defaultShelves());
}

INSTANTIATE_TEST_SUITE_P(DBusHandle, BusGoesAway, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Killed" : "Stopped"; });

}  // namespace
}  // namespace korvan::test
