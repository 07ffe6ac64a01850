#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace Audio {

enum LogLevel {
    LogDebug = 0,
    LogInfo = 1,
    LogWarning = 2,
    LogError = 3,
    LogCritical = 4,
};

// Receives every message of the audio kit. Receivers may be called on any thread (the
// update thread reports the errors of streaming), one message at a time.
class LogReceiver {
public:
    virtual ~LogReceiver() = default;
    // time: seconds since the logger was first used. Returns whether it took the message.
    virtual bool onLogMessage(const std::string& sender, const std::string& message, LogLevel level,
                              double time) = 0;
};

// The kit's one logger, shared by every audio system of the process.
class Logger {
public:
    static Logger& instance();

    // A receiver is known by its name; registering a second one under a name replaces it.
    void registerLogReceiver(LogReceiver* receiver, const std::string& name);
    void unRegisterLogReceiver(const std::string& name);
    bool isLogReceiverRegistered(const std::string& name) const;

    // Messages below the minimum level are dropped before any receiver sees them.
    void setLogLevel(LogLevel minimum);
    void log(const std::string& sender, const std::string& message, LogLevel level);

private:
    Logger();

    mutable std::mutex mLock;
    std::map<std::string, LogReceiver*> mReceivers;
    LogLevel mMinimum = LogDebug;
    std::chrono::steady_clock::time_point mStart;
};

} // namespace Audio
