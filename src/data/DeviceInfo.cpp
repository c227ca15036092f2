#include "data/DeviceInfo.hpp"

#include <exception>

#include "app/Constants.hpp"
#include "data/RedfishDocument.hpp"
#include "data/models/ManagerModels.hpp"
#include "logging/LogContext.hpp"
#include "logging/LogText.hpp"
#include "redfish/RedfishHelper.hpp"

namespace korvan {

using org::openapitools::server::model::Manager_v1_18_4_Manager;

void DeviceInfo::getData(const RedfishSession& session) {
    fetchAndProcess("DeviceInfo", session, managerPath,
                    [this](const http::Response& response) { processResponse(response); });
}

void DeviceInfo::processResponse(const http::Response& response) {
    if (response.code() != 200) {
        KORVAN_LOG_ERROR("Response code: {}: {}", response.code(),
                         logging::excerpt(response.body(), logging::loggedBodyBytes));
        return;
    }
    try {
        Manager_v1_18_4_Manager manager;
        parseRedfishDocument(response.body()).get_to(manager);

        autoDstEnabled = manager.getAutoDSTEnabled();
        dateTime = manager.getDateTime();
        dateTimeLocalOffset = manager.getDateTimeLocalOffset();
        firmwareVersion = manager.getFirmwareVersion();
        id = manager.getId();
        managerType = enumText(manager.getManagerType());
        manufacturer = manager.getManufacturer();
        model = manager.getModel();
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
    } catch (const std::exception& e) {
        KORVAN_LOG_ERROR("Exception while parsing or constructing PowerEquipment object: {}",
                         e.what());
    }
}

}  // namespace korvan
