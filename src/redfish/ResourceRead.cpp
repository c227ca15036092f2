#include "redfish/ResourceRead.hpp"

#include <algorithm>

#include "logging/LogContext.hpp"

namespace korvan {

ResourceRead::ResourceRead(ResourceReadHistory* history, std::string name,
                           const std::string& resource)
    : name_(std::move(name)) {
    if (history == nullptr) return;
    history_ = history;
    entry_ = &history->entry(resource);
    filter_.emplace(static_cast<logging::ErrorLineFilter&>(*this));
}

bool ResourceRead::admit(const std::string& message) {
    failures_.push_back(message);
    const auto& previous = entry_->lastFailures;
    return std::find(previous.begin(), previous.end(), message) == previous.end();
}

void ResourceRead::failedWith(const std::string& text) {
    failures_.push_back(text);
    finish();
}

void ResourceRead::finish() {
    filter_.reset();
    if (entry_ == nullptr) return;
    if (!failures_.empty()) {
        history_->noteCycleFailure(name_, failures_.front());
        entry_->lastFailures = std::move(failures_);
        ++entry_->failedCycles;
    } else if (entry_->failedCycles > 0) {
        KORVAN_LOG_INFO("{}: read again after {} failed cycles.", name_, entry_->failedCycles);
        *entry_ = {};
    }
    entry_ = nullptr;
}

}  // namespace korvan
