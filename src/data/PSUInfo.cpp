#include "data/PSUInfo.hpp"

#include <exception>

#include "app/Constants.hpp"
#include "data/RedfishDocument.hpp"
#include "data/models/PowerSupplyModels.hpp"
#include "logging/LogContext.hpp"
#include "logging/LogText.hpp"
#include "redfish/RedfishHelper.hpp"

namespace korvan {

using org::openapitools::server::model::PowerSupply_v1_5_4_PowerSupply;

namespace {
constexpr int firstUnit = 1;
constexpr int lastUnit = 6;
}  // namespace

void PSUInfo::getData(const RedfishSession& session) {
    supplies.clear();
    absentUnits.clear();
    for (int unit = firstUnit; unit <= lastUnit; ++unit) {
        const std::string path = powerSuppliesPath + std::to_string(unit) + "/";
        const int code = fetchAndProcess(
            "PSUInfo", session, path,
            [this, unit](const http::Response& response) { processResponse(response, unit); },
            "unit " + std::to_string(unit));
        if (code == 404) absentUnits.push_back(unit);
    }
}

void PSUInfo::processResponse(const http::Response& response, int index) {
    if (response.code() != 200) {
        KORVAN_LOG_ERROR("Response code: {}: {}", response.code(),
                         logging::excerpt(response.body(), logging::loggedBodyBytes));
        return;
    }
    try {
        PowerSupply_v1_5_4_PowerSupply supply;
        parseRedfishDocument(response.body()).get_to(supply);

        PowerSupplyRecord record;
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
        supplies.push_back(std::move(record));
    } catch (const std::exception& e) {
        KORVAN_LOG_ERROR("Exception while parsing or constructing Chassis object: {}", e.what());
    }
}

}  // namespace korvan
