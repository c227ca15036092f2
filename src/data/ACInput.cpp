/*
 * Decodes the shelf's AC mains input circuit. getData passes fetchAndProcess a label and a
 * callback into processResponse. That callback parses the body into the generated Circuit model
 * and only then copies the readings into the members. Any exception during parsing or decoding
 * becomes a failed ReadOutcome, and every member keeps its last good value.
 */
#include "data/ACInput.hpp"

#include <fmt/format.h>

#include <exception>

#include "data/RedfishDocument.hpp"
#include "data/models/CircuitModels.hpp"
#include "logging/LogContext.hpp"
#include "redfish/RedfishHelper.hpp"

namespace korvan {

using org::openapitools::server::model::Circuit_v1_7_3_Circuit;

ReadOutcome ACInput::getData(const RedfishSession& session, const std::string& path) {
    // The lambda binds this object, so the decoded values land in these members; "ACInput" labels
    // the read in the logs.
    return fetchAndProcess("ACInput", session, path, [this](const http::Response& response) {
        return processResponse(response);
    });
}

ReadOutcome ACInput::processResponse(const http::Response& response) {
    try {
        Circuit_v1_7_3_Circuit circuit;
        // Decoding goes into a local model first. A body that is too deep, too large, not an
        // object or wrongly typed throws here, before any member changes.
        parseRedfishDocument(response.body()).get_to(circuit);

        // Decoding is complete: from here on only copies.
        circuitType = enumText(circuit.getCircuitType());
        id = circuit.getId();
        name = circuit.getName();
        phaseWiringType = enumText(circuit.getPhaseWiringType());
        powerEnabled = circuit.getPowerEnabled();
        powerState = enumText(circuit.getPowerState());
        voltageType = enumText(circuit.getVoltageType());
        powerWatts = circuit.getPowerWatts().getReading();
        const auto status = circuit.getStatus();
        health = enumText(status.getHealth());
        state = enumText(status.getState());
        const auto current = circuit.getPolyPhaseCurrentAmps();
        currentAmpsLine1 = current.getLine1().getReading();
        currentAmpsLine2 = current.getLine2().getReading();
        currentAmpsLine3 = current.getLine3().getReading();
        const auto voltage = circuit.getPolyPhaseVoltage();
        voltageLine1ToNeutral = voltage.getLine1ToNeutral().getReading();
        voltageLine2ToNeutral = voltage.getLine2ToNeutral().getReading();
        voltageLine3ToNeutral = voltage.getLine3ToNeutral().getReading();
        const auto power = circuit.getPolyPhasePowerWatts();
        powerWattsLine1ToNeutral = power.getLine1ToNeutral().getReading();
        powerWattsLine2ToNeutral = power.getLine2ToNeutral().getReading();
        powerWattsLine3ToNeutral = power.getLine3ToNeutral().getReading();
        return ReadOutcome::read();
    } catch (const std::exception& e) {
        return ReadOutcome::failed(
            KORVAN_LOG_CONTEXT(),
            fmt::format("Exception while parsing or constructing PowerEquipment object: {}",
                        e.what()));
    }
}

}  // namespace korvan
