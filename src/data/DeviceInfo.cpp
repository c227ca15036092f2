/*
 * Decodes the shelf's management controller resource into the DeviceInfo members. getData hands
 * fetchAndProcess a callback into processResponse, which decodes the body into a local Manager
 * model and then copies its fields. It derives presence from whether the manager reports a name.
 * Any exception becomes a failed ReadOutcome, and the members keep the last good read.
 */
#include "data/DeviceInfo.hpp"

#include <fmt/format.h>

#include <exception>

#include "data/RedfishDocument.hpp"
#include "data/models/ManagerModels.hpp"
#include "logging/LogContext.hpp"
#include "redfish/RedfishHelper.hpp"

namespace korvan {

using org::openapitools::server::model::Manager_v1_18_4_Manager;

ReadOutcome DeviceInfo::getData(const RedfishSession& session, const std::string& path) {
    return fetchAndProcess("DeviceInfo", session, path, [this](const http::Response& response) {
        return processResponse(response);
    });
}

ReadOutcome DeviceInfo::processResponse(const http::Response& response) {
    try {
        Manager_v1_18_4_Manager manager;
        // The model is filled completely before any member is touched.
        parseRedfishDocument(response.body()).get_to(manager);

        autoDstEnabled = manager.getAutoDSTEnabled();
        dateTime = manager.getDateTime();
        dateTimeLocalOffset = manager.getDateTimeLocalOffset();
        firmwareVersion = manager.getFirmwareVersion();
        id = manager.getId();
        managerType = enumText(manager.getManagerType());
        manufacturer = manager.getManufacturer();
        model = manager.getModel();
        // Presence is derived rather than read. A non-empty Name gives "Enabled". An empty Name
        // logs a warning and gives "Absent", yet the read still returns read and the other fields
        // are still taken.
        if (!manager.getName().empty()) {
            presence = "Enabled";
        } else {
            KORVAN_LOG_WARN("DeviceInfo: Manager Name field is empty in Redfish response");
            presence = "Absent";
        }
        powerState = enumText(manager.getPowerState());
        serialNumber = manager.getSerialNumber();
        timeZoneName = manager.getTimeZoneName();
        uuid = manager.getUUID();
        const auto status = manager.getStatus();
        health = enumText(status.getHealth());
        state = enumText(status.getState());
        // Reached only when every field above was copied.
        return ReadOutcome::read();
    } catch (const std::exception& e) {
        // Parse, shape and type errors all end here; the members keep their previous values.
        return ReadOutcome::failed(
            KORVAN_LOG_CONTEXT(),
            fmt::format("Exception while parsing or constructing PowerEquipment object: {}",
                        e.what()));
    }
}

}  // namespace korvan
