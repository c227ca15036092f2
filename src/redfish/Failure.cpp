/*
 * Maps failures that the HTTP client reports onto the Redfish layer's own failure kinds. It also
 * recovers that kind from any caught exception, so callers choose recovery by kind rather than by
 * the wording of what().
 */
#include "redfish/Failure.hpp"

namespace korvan {

FailureKind failureKindOf(http::ErrorKind kind) {
    switch (kind) {
        case http::ErrorKind::Refused:
            return FailureKind::Refused;
        case http::ErrorKind::NameResolution:
            return FailureKind::NameResolution;
        case http::ErrorKind::TimedOut:
            return FailureKind::TimedOut;
        case http::ErrorKind::Tls:
            return FailureKind::Tls;
        case http::ErrorKind::Transfer:
            return FailureKind::Transfer;
    }
    // Reached only for a value outside the listed enumerators; such a value is treated as a plain
    // transfer failure.
    return FailureKind::Transfer;
}

std::optional<FailureKind> carriedKind(const std::exception& error) {
    // A Redfish Failure is checked first and keeps its own kind; an HTTP client error is
    // translated; any other exception carries no kind.
    if (const auto* failure = dynamic_cast<const Failure*>(&error)) return failure->kind();
    if (const auto* client = dynamic_cast<const http::Error*>(&error)) {
        return failureKindOf(client->kind());
    }
    return std::nullopt;
}

}  // namespace korvan
