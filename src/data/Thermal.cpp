#include "data/Thermal.hpp"

#include <exception>

#include "app/Constants.hpp"
#include "data/RedfishDocument.hpp"
#include "data/models/ThermalMetricsModels.hpp"
#include "logging/LogContext.hpp"
#include "logging/LogText.hpp"
#include "redfish/RedfishHelper.hpp"

namespace korvan {

using org::openapitools::server::model::ThermalMetrics_v1_3_2_ThermalMetrics;

void Thermal::getData(const RedfishSession& session) {
    fetchAndProcess("Thermal", session, thermalMetricsPath,
                    [this](const http::Response& response) { processResponse(response); });
}

void Thermal::processResponse(const http::Response& response) {
    if (response.code() != 200) {
        KORVAN_LOG_ERROR("Response code: {}: {}", response.code(),
                         logging::excerpt(response.body(), logging::loggedBodyBytes));
        return;
    }
    try {
        ThermalMetrics_v1_3_2_ThermalMetrics metrics;
        parseRedfishDocument(response.body()).get_to(metrics);

        // Decoding succeeded: the list is rebuilt from this read.
        temperatures.clear();
        const auto readings = metrics.getTemperatureReadingsCelsius();
        // The service's own count, kept as reported (low 32 bits), not the array's length.
        temperatureReadingsCount =
            static_cast<int32_t>(metrics.getTemperatureReadingsCelsius_odata_count());
        for (const auto& reading : readings) {
            temperatures.push_back({reading.getDeviceName(), reading.getReading()});
        }
    } catch (const std::exception& e) {
        KORVAN_LOG_ERROR("Exception while parsing or constructing Chassis object: {}", e.what());
    }
}

}  // namespace korvan
