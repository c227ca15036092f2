#pragma once

#include <string>

#include "http/Response.hpp"
#include "redfish/RedfishSession.hpp"

namespace korvan {

// Latest state of the shelf's DC output branch circuit. Members keep the last good read.
class DCOutput {
  public:
    void getData(const RedfishSession& session);
    void processResponse(const http::Response& response);

    double currentAmps = 0.0;
    double voltage = 0.0;
    std::string voltageType;
    double powerWatts = 0.0;
    std::string powerState;
    bool powerEnabled = false;
    std::string id;
    std::string name;
    std::string circuitType;
    bool configurationLocked = false;
    std::string odataId;
    std::string odataType;
};

}  // namespace korvan
