/*
 * Decodes the shelf's thermal metrics into a list of named temperatures and the service's reported
 * reading count. getData hands fetchAndProcess a callback into processResponse, which decodes into
 * a local model first. Only after that succeeds is the list cleared and rebuilt. Any exception
 * becomes a failed ReadOutcome, and the previous list and count stay as they were.
 */
#include "data/Thermal.hpp"

#include <fmt/format.h>

#include <exception>

#include "data/RedfishDocument.hpp"
#include "data/models/ThermalMetricsModels.hpp"
#include "logging/LogContext.hpp"
#include "redfish/RedfishHelper.hpp"

namespace korvan {

using org::openapitools::server::model::ThermalMetrics_v1_3_2_ThermalMetrics;

ReadOutcome Thermal::getData(const RedfishSession& session, const std::string& path) {
    return fetchAndProcess("Thermal", session, path, [this](const http::Response& response) {
        return processResponse(response);
    });
}

ReadOutcome Thermal::processResponse(const http::Response& response) {
    try {
        ThermalMetrics_v1_3_2_ThermalMetrics metrics;
        // A throw here leaves temperatures and temperatureReadingsCount untouched.
        parseRedfishDocument(response.body()).get_to(metrics);

        // Decoding succeeded: the list is rebuilt from this read.
        temperatures.clear();
        const auto readings = metrics.getTemperatureReadingsCelsius();
        // The service's own count, kept as reported (low 32 bits), not the array's length.
        temperatureReadingsCount =
            static_cast<int32_t>(metrics.getTemperatureReadingsCelsius_odata_count());
        // One entry per reading in the array, in the order given. If the service says 5 but sends
        // 3 readings, the list holds 3 and the count stays 5.
        for (const auto& reading : readings) {
            temperatures.push_back({reading.getDeviceName(), reading.getReading()});
        }
        return ReadOutcome::read();
    } catch (const std::exception& e) {
        // Shape, parse and type errors all come here, after nothing has changed.
        return ReadOutcome::failed(
            KORVAN_LOG_CONTEXT(),
            fmt::format("Exception while parsing or constructing Chassis object: {}", e.what()));
    }
}

}  // namespace korvan
