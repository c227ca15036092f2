/*
 * Writes each log message as one line to standard error, serialising writers with a process-wide
 * mutex and then passing the message to an optional observer. When standard error is not a
 * terminal, each line starts with a syslog priority so the journal can assign its level. The
 * deep-debug flag is a separate atomic that only stores and returns the setting.
 */
#include "Logger.hpp"

#include <unistd.h>

#include <atomic>
#include <mutex>

namespace halvo::logging {
namespace {

std::mutex& outputMutex() {
    static std::mutex mutex;
    return mutex;
}

Logger::Observer& observer() {
    static Logger::Observer instance;
    return instance;
}

std::atomic<bool> deepDebug{false};

// The journal reads a leading <N> as the syslog priority of the line.
const char* journalPrefix(Logger::Level level) {
    switch (level) {
        case Logger::Level::Info:
            return "<6>";
        case Logger::Level::Warning:
            return "<4>";
        case Logger::Level::Error:
            return "<3>";
    }
    return "<6>";
}

const char* levelName(Logger::Level level) {
    switch (level) {
        case Logger::Level::Info:
            return "INFO";
        case Logger::Level::Warning:
            return "WARN";
        case Logger::Level::Error:
            return "ERROR";
    }
    return "INFO";
}

void writeAll(const std::string& line) {
    const char* data = line.data();
    size_t left = line.size();
    // Loops because write may accept fewer bytes than asked.
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n <= 0) return;  // nowhere to report a broken log stream
        data += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

Logger& Logger::getInstance() {
    static Logger instance;
    return instance;
}

void Logger::setDeepDebugLevel(bool enabled) const { deepDebug.store(enabled); }

bool Logger::deepDebugLevel() const { return deepDebug.load(); }

void Logger::logInfo(const std::string& context, const std::string& message, bool) {
    write(Level::Info, context, message);
}

void Logger::logWarn(const std::string& context, const std::string& message, bool) {
    write(Level::Warning, context, message);
}

void Logger::logError(const std::string& context, const std::string& message, bool) {
    write(Level::Error, context, message);
}

void Logger::setObserver(Observer newObserver) {
    std::lock_guard lock(outputMutex());
    observer() = std::move(newObserver);
}

void Logger::write(Level level, const std::string& context, const std::string& message) {
    std::string line;
    // The line is built before the lock is taken, so formatting does not hold up other writers.
    if (!::isatty(STDERR_FILENO)) line += journalPrefix(level);
    line += levelName(level);
    line += " [";
    line += context;
    line += "] ";
    line += message;
    line += '\n';
    std::lock_guard lock(outputMutex());
    writeAll(line);
    // The observer runs under the output lock, so it must not log through this class, and
    // setObserver cannot replace it in the middle of a call.
    if (observer()) observer()(level, context, message);
}

}  // namespace halvo::logging
