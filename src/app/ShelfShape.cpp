/*
 * Builds the table of shelf sections that a cycle walks: each row pairs a section name and
 * resource path with a reader that calls getData on one ShelfHolders member and a publisher that
 * passes that member to one adapter update.
 */
#include "app/ShelfShape.hpp"

#include "dbus/PowerEquipmentManagerAdapter.hpp"

namespace korvan {
namespace {

using Adapter = DBus::Server::PowerEquipmentManagerAdapter;

// The row of the holder `member`, whose reads `update` publishes.
template <auto member, auto update>
constexpr ShelfSection section(std::string_view name, const std::string* path) {
    // Both lambdas capture nothing, so they convert to the plain function pointers ShelfSection
    // holds; the member and the update come in as template arguments.
    return {
        name, path,
        [](ShelfHolders& holders, const RedfishSession& session, const std::string& at) {
            return (holders.*member).getData(session, at);
        },
        [](Adapter& adapter, const ShelfHolders& holders) { (adapter.*update)(holders.*member); }};
}

}  // namespace

// Row order is the cycle order, so moving a row changes which record update runs first.
const std::array<ShelfSection, 5> shelfSections{{
    section<&ShelfHolders::device, &Adapter::updateDeviceInfo>("device", &managerPath),
    section<&ShelfHolders::input, &Adapter::updateInput>("input", &mainsPath),
    section<&ShelfHolders::thermal, &Adapter::updateThermal>("thermal", &thermalMetricsPath),
    section<&ShelfHolders::supplies, &Adapter::updateSupplies>("supplies", &powerSuppliesPath),
    section<&ShelfHolders::output, &Adapter::updateOutput>("output", &branchesPath),
}};

}  // namespace korvan
