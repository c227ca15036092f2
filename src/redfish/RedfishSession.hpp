#pragma once

#include <string>

namespace http {
class Client;
}

namespace korvan {

// What one polling cycle's reads share: the client, the service root URL (ends with a
// slash) and the session token. Built per cycle, passed down by const reference.
struct RedfishSession {
    http::Client& client;
    std::string rootUrl;
    std::string token;
};

}  // namespace korvan
