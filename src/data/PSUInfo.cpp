/*
 * Reads the shelf's power supplies one unit at a time, from 1 to supplyUnits, each through
 * fetchAndProcess. Each decoded unit appends a record that carries its unit number. Units the
 * shelf reports as not present go into absentUnits. The section's outcome stays read unless a unit
 * fails, and the first failure is what getData returns.
 */
#include "data/PSUInfo.hpp"

#include <fmt/format.h>

#include <exception>

#include "data/RedfishDocument.hpp"
#include "data/models/PowerSupplyModels.hpp"
#include "logging/LogContext.hpp"
#include "redfish/RedfishHelper.hpp"

namespace korvan {

using org::openapitools::server::model::PowerSupply_v1_5_4_PowerSupply;

ReadOutcome PSUInfo::getData(const RedfishSession& session, const std::string& path) {
    // Both lists are emptied before the loop, so they describe this cycle only; a unit that fails
    // keeps no record from an earlier cycle.
    supplies.clear();
    absentUnits.clear();
    ReadOutcome section = ReadOutcome::read();
    // Each unit has its own resource, path + n + "/": unit 3 is read from ".../PowerSupplies/3/",
    // with "unit 3" added to its log label.
    for (int unit = 1; unit <= supplyUnits; ++unit) {
        const ReadOutcome outcome = fetchAndProcess(
            "PSUInfo", session, path + std::to_string(unit) + "/",
            [this, unit](const http::Response& response) {
                return processResponse(response, unit);
            },
            "unit " + std::to_string(unit));
        // A unit that is not there is not a failure: the section can still come out read.
        if (outcome.result == ReadOutcome::Result::NotPresent) absentUnits.push_back(unit);
        // Only the first failure is kept, because after it section.wasRead() is false. If units 2
        // and 5 fail, unit 2's outcome is returned, and units 3 to 6 are still read.
        if (outcome.result == ReadOutcome::Result::Failed && section.wasRead()) section = outcome;
    }
    return section;
}

ReadOutcome PSUInfo::processResponse(const http::Response& response, int index) {
    try {
        PowerSupply_v1_5_4_PowerSupply supply;
        parseRedfishDocument(response.body()).get_to(supply);

        PowerSupplyRecord record;
        // The unit number travels with the record because supplies is compacted: with unit 2
        // absent, supplies[1] holds unit 3.
        record.unit = index;
        record.firmwareVersion = supply.getFirmwareVersion();
        record.hotPluggable = supply.getHotPluggable();
        record.id = supply.getId();
        record.manufacturer = supply.getManufacturer();
        record.model = supply.getModel();
        record.name = supply.getName();
        record.productionDate = supply.getProductionDate();
        record.serialNumber = supply.getSerialNumber();
        const auto status = supply.getStatus();
        record.health = enumText(status.getHealth());
        record.state = enumText(status.getState());
        // Appended only once every field decoded, so a failing unit adds nothing.
        supplies.push_back(std::move(record));
        return ReadOutcome::read();
    } catch (const std::exception& e) {
        return ReadOutcome::failed(
            KORVAN_LOG_CONTEXT(),
            fmt::format("Exception while parsing or constructing Chassis object: {}", e.what()));
    }
}

}  // namespace korvan
