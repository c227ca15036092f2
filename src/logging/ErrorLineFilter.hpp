#pragma once

#include <string>

namespace korvan::logging {

// Decides, for the error lines logged on one thread while it is installed, which of them
// reach the log. Code that repeats one unit of work every cycle (a resource read) uses it to
// keep a failure that did not change from being logged again, without the code that logs
// the failure knowing about cycles.
class ErrorLineFilter {
  public:
    virtual ~ErrorLineFilter() = default;
    // `message` is the sanitized text; false drops the line.
    virtual bool admit(const std::string& message) = 0;
};

// Installs a filter for the current thread for the lifetime of the object; the filter that
// was installed before comes back afterwards.
class ScopedErrorLineFilter {
  public:
    explicit ScopedErrorLineFilter(ErrorLineFilter& filter);
    ~ScopedErrorLineFilter();
    ScopedErrorLineFilter(const ScopedErrorLineFilter&) = delete;
    ScopedErrorLineFilter& operator=(const ScopedErrorLineFilter&) = delete;

  private:
    ErrorLineFilter* previous_;
};

}  // namespace korvan::logging
