/*
 * Decodes the shelf's DC output branch circuit in the same two steps: fetchAndProcess hands the
 * response to processResponse, which decodes into a local Circuit model before it copies anything.
 * A failure becomes a failed ReadOutcome and leaves every member as it was.
 */
#include "data/DCOutput.hpp"

#include <fmt/format.h>

#include <exception>

#include "data/RedfishDocument.hpp"
#include "data/models/CircuitModels.hpp"
#include "logging/LogContext.hpp"
#include "redfish/RedfishHelper.hpp"

namespace korvan {

using org::openapitools::server::model::Circuit_v1_7_3_Circuit;

ReadOutcome DCOutput::getData(const RedfishSession& session, const std::string& path) {
    return fetchAndProcess("DCOutput", session, path, [this](const http::Response& response) {
        return processResponse(response);
    });
}

ReadOutcome DCOutput::processResponse(const http::Response& response) {
    try {
        Circuit_v1_7_3_Circuit circuit;
        // Nothing is assigned until this decode succeeds, so a failed read never leaves a mix of
        // old and new values.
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
        // The resource's own @odata id and type are kept as the service reported them.
        odataId = circuit.getOdata_id();
        odataType = circuit.getOdata_type();
        return ReadOutcome::read();
    } catch (const std::exception& e) {
        return ReadOutcome::failed(
            KORVAN_LOG_CONTEXT(),
            fmt::format("Exception while parsing or constructing Chassis object: {}", e.what()));
    }
}

}  // namespace korvan
