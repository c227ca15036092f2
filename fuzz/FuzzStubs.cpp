// The fuzz targets call processResponse only; getData's transport is not linked in.
#include <cstdlib>

#include "redfish/RedfishHelper.hpp"

void fetchAndProcess(const char*, const korvan::RedfishSession&, const std::string&,
                     const std::function<void(const http::Response&)>&) {
    std::abort();
}
