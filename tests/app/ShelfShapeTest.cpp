/*
 * Checks that the shelf's section table and URL helpers agree with the rest of the program. Each
 * entry of shelfSections has a unique name and a relative path ending in a slash, and the set of
 * names equals the keys of a default Freshness's sectionUpdates. The URL builders join base,
 * service root and relative paths with one slash at each join.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/ShelfShape.hpp"
#include "dbus/Freshness.hpp"
#include "redfish/ServicePaths.hpp"

namespace korvan {
namespace {

// Every section the record publishes is read, under the name the Freshness properties use.
TEST(ShelfShape, EverySectionIsReadOnceUnderItsFreshnessName) {
    std::set<std::string> names;
    for (const ShelfSection& section : shelfSections) {
        EXPECT_TRUE(names.insert(std::string(section.name)).second) << section.name;
        ASSERT_NE(section.path, nullptr) << section.name;
        // A relative path ending in a slash appends cleanly to the service root URL, which the
        // join test below shows already ends in one.
        EXPECT_FALSE(section.path->starts_with("/")) << *section.path;
        EXPECT_TRUE(section.path->ends_with("/")) << *section.path;
    }
    std::set<std::string> published;
    for (const auto& [name, time] : DBus::Freshness{}.sectionUpdates) published.insert(name);
    EXPECT_EQ(names, published);
}

TEST(ShelfShape, UrlsJoinWithExactlyOneSlash) {
    const std::string base = "https://shelf.example.net";
    EXPECT_EQ(sessionsUrl(base), "https://shelf.example.net/redfish/v1/SessionService/Sessions");
    EXPECT_EQ(serviceRootUrl(base) + thermalMetricsPath,
              "https://shelf.example.net/redfish/v1/Chassis/PowerShelf1/ThermalSubSystem/"
              "ThermalMetrics/");
    EXPECT_FALSE(sessionsPath.starts_with("/"));
}

}  // namespace
}  // namespace korvan
