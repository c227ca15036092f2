#pragma once

#include <string>
#include <vector>

#include "http/Response.hpp"
#include "redfish/RedfishSession.hpp"

namespace korvan {

struct PowerSupplyRecord {
    std::string firmwareVersion;
    bool hotPluggable = false;
    std::string id;
    std::string manufacturer;
    std::string model;
    std::string name;
    std::string productionDate;
    std::string serialNumber;
    std::string health;
    std::string state;
};

// The power supply units that answered in the latest cycle, in the order they were read.
class PSUInfo {
  public:
    void getData(const RedfishSession& session);
    void processResponse(const http::Response& response, int index);

    std::vector<PowerSupplyRecord> supplies;
};

}  // namespace korvan
