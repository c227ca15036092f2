#pragma once

#include <string>

namespace http {
class Client;
}

namespace korvan {

class ResourceReadHistory;

// What one polling cycle's reads share: the client, the service root URL (ends with a
// slash) and the session token. Built per cycle, passed down by const reference. The
// history, when given, outlives the cycle and keeps unchanged read failures out of the log.
struct RedfishSession {
    http::Client& client;
    std::string rootUrl;
    std::string token;
    ResourceReadHistory* readHistory = nullptr;
};

}  // namespace korvan
