#pragma once

#include <string>

#include "http/Response.hpp"
#include "redfish/RedfishSession.hpp"

namespace korvan {

// Latest state of the shelf's AC mains input circuit. Members keep the last good read.
class ACInput {
  public:
    void getData(const RedfishSession& session);
    void processResponse(const http::Response& response);

    std::string circuitType;
    std::string id;
    std::string name;
    std::string phaseWiringType;
    bool powerEnabled = false;
    std::string powerState;
    std::string voltageType;
    double powerWatts = 0.0;
    std::string health;
    std::string state;
    double currentAmpsLine1 = 0.0;
    double currentAmpsLine2 = 0.0;
    double currentAmpsLine3 = 0.0;
    double voltageLine1ToNeutral = 0.0;
    double voltageLine2ToNeutral = 0.0;
    double voltageLine3ToNeutral = 0.0;
    double powerWattsLine1ToNeutral = 0.0;
    double powerWattsLine2ToNeutral = 0.0;
    double powerWattsLine3ToNeutral = 0.0;
};

}  // namespace korvan
