/*
 * Records each read's outcome into the shared history entry for its resource. A failure is logged
 * only when its sanitized text differs from the failures last recorded there, and a recovery line
 * is logged when a good read follows failed cycles. Each ResourceRead records at most once,
 * because record clears its entry pointer afterwards.
 */
#include "redfish/ResourceRead.hpp"

#include <algorithm>

#include "logging/LogContext.hpp"
#include "logging/LogText.hpp"

namespace korvan {

ResourceRead::ResourceRead(ResourceReadHistory* history, std::string name,
                           const std::string& resource)
    : name_(std::move(name)) {
    // Without a history, entry_ stays null, so every failure is logged and nothing is recorded.
    if (history == nullptr) return;
    history_ = history;
    entry_ = &history->entry(resource);
}

ReadOutcome ResourceRead::finish(ReadOutcome outcome) {
    if (outcome.wasRead()) {
        record({});
        return outcome;
    }
    const std::string text = logging::sanitizeLogText(outcome.reason);
    // For example, the same 404 text on two cycles in a row is logged only the first time.
    const bool toldBefore = entry_ != nullptr && std::ranges::find(entry_->lastFailures, text) !=
                                                     entry_->lastFailures.end();
    if (!toldBefore) logging::logError(outcome.context, text);
    record({text});
    return outcome;
}

void ResourceRead::failedWith(const std::string& text) { record({logging::sanitizeLogText(text)}); }

void ResourceRead::record(std::vector<std::string> failures) {
    if (entry_ == nullptr) return;
    if (!failures.empty()) {
        history_->noteCycleFailure(name_, failures.front());
        entry_->lastFailures = std::move(failures);
        ++entry_->failedCycles;
    } else if (entry_->failedCycles > 0) {
        KORVAN_LOG_INFO("{}: read again after {} failed cycles.", name_, entry_->failedCycles);
        *entry_ = {};
    }
    entry_ = nullptr;
}

}  // namespace korvan
