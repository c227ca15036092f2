#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http/Response.hpp"
#include "redfish/RedfishSession.hpp"

namespace korvan {

struct TemperatureReading {
    std::string deviceName;
    double readingCelsius = 0.0;
};

// The shelf's named temperature readings; the list is replaced by every good read.
class Thermal {
  public:
    void getData(const RedfishSession& session);
    void processResponse(const http::Response& response);

    int32_t temperatureReadingsCount = 0;
    std::vector<TemperatureReading> temperatures;
};

}  // namespace korvan
