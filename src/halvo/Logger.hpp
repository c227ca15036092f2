#pragma once

#include <functional>
#include <string>

namespace halvo::logging {

// Stand-in for the platform logging library. Same interface as the platform's, so that
// library can replace this one at link time. Writes one line per message to standard error.
class Logger {
  public:
    enum class Level { Info, Warning, Error };
    // Receives every message in addition to standard error; tests use it to read the log.
    using Observer =
        std::function<void(Level, const std::string& context, const std::string& message)>;

    static Logger& getInstance();

    void setDeepDebugLevel(bool enabled) const;
    bool deepDebugLevel() const;

    static void logInfo(const std::string& context, const std::string& message, bool);
    static void logWarn(const std::string& context, const std::string& message, bool);
    static void logError(const std::string& context, const std::string& message, bool);

    // Not part of the platform interface: lets a test observe the log. Pass an empty
    // function to stop observing.
    static void setObserver(Observer observer);

  private:
    Logger() = default;
    static void write(Level level, const std::string& context, const std::string& message);
};

}  // namespace halvo::logging
