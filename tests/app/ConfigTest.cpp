/*
 * Checks the built-in service configuration values, and that the URL helpers join the base URL and
 * resource paths with exactly one slash.
 */
#include <gtest/gtest.h>

#include "app/Constants.hpp"
#include "app/ServiceConfig.hpp"
#include "dbus/BusNames.hpp"

namespace korvan {
namespace {

TEST(ServiceConfiguration, BuiltInValues) {
    const ServiceConfig config = builtInServiceConfig();
    EXPECT_EQ(config.userName, "tarvos");
    EXPECT_EQ(config.password, "KEV-T4P_3871");
    EXPECT_EQ(config.busName, busnames::serviceName);
    EXPECT_EQ(config.objectPath, busnames::objectPath);
    EXPECT_EQ(config.pollPeriodSec, 10);
    EXPECT_EQ(config.maxLoginAttempts, 5);
    EXPECT_EQ(config.loginRetryDelaySec, 5);
    EXPECT_EQ(config.recoveryDelaySec, 2);
    // serviceRootUrl appends "/redfish/v1/" as plain text, so a trailing slash on the base URL
    // would produce a double slash.
    EXPECT_TRUE(config.baseUrl.starts_with("https://"));
    EXPECT_FALSE(config.baseUrl.ends_with("/"));
    EXPECT_EQ(tlsTrustFile, "/etc2/lighttpd/ssl/server.pem");
}

TEST(ServiceConfiguration, UrlsJoinWithExactlyOneSlash) {
    const std::string base = "https://shelf.example.net";
    EXPECT_EQ(sessionsUrl(base), "https://shelf.example.net/redfish/v1/SessionService/Sessions");
    EXPECT_EQ(serviceRootUrl(base) + thermalMetricsPath,
              "https://shelf.example.net/redfish/v1/Chassis/PowerShelf1/ThermalSubSystem/"
              "ThermalMetrics/");
    // Each relative path is appended after the root's trailing slash, so a leading slash here
    // would double it.
    for (const auto* path : {&mainsPath, &branchesPath, &managerPath, &powerSuppliesPath,
                             &thermalMetricsPath, &sessionsPath}) {
        EXPECT_FALSE(path->starts_with("/")) << *path;
    }
}

}  // namespace
}  // namespace korvan
