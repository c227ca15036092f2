#include "data/DCOutput.hpp"

#include <exception>

#include "app/Constants.hpp"
#include "data/RedfishDocument.hpp"
#include "data/models/CircuitModels.hpp"
#include "logging/LogContext.hpp"
#include "logging/LogText.hpp"
#include "redfish/RedfishHelper.hpp"

namespace korvan {

using org::openapitools::server::model::Circuit_v1_7_3_Circuit;

void DCOutput::getData(const RedfishSession& session) {
    fetchAndProcess("DCOutput", session, branchesPath,
                    [this](const http::Response& response) { processResponse(response); });
}

void DCOutput::processResponse(const http::Response& response) {
    if (response.code() != 200) {
        KORVAN_LOG_ERROR("Response code: {}: {}", response.code(),
                         logging::excerpt(response.body(), logging::loggedBodyBytes));
        return;
    }
    try {
        Circuit_v1_7_3_Circuit circuit;
        parseRedfishDocument(response.body()).get_to(circuit);

        currentAmps = circuit.getCurrentAmps().getReading();
        voltage = circuit.getVoltage().getReading();
        voltageType = enumText(circuit.getVoltageType());
        powerWatts = circuit.getPowerWatts().getReading();
        powerState = enumText(circuit.getPowerState());
        powerEnabled = circuit.getPowerEnabled();
        id = circuit.getId();
        name = circuit.getName();
        circuitType = enumText(circuit.getCircuitType());
        configurationLocked = circuit.getConfigurationLocked();
        odataId = circuit.getOdata_id();
        odataType = circuit.getOdata_type();
    } catch (const std::exception& e) {
        KORVAN_LOG_ERROR("Exception while parsing or constructing Chassis object: {}", e.what());
    }
}

}  // namespace korvan
