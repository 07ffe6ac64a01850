/*
 * Passes messages at or above a minimum level to the receivers kept by name in one map. A single
 * mutex guards the map, the level and the delivery itself. A receiver must therefore not call the
 * logger from onLogMessage, as the mutex is not recursive. Receivers are held as plain pointers
 * and are not deleted here.
 */
#include "Audio/AudioLogger.h"

namespace Audio {

Logger& Logger::instance()
{
    static Logger logger;
    return logger;
}

Logger::Logger() : mStart(std::chrono::steady_clock::now()) {}

void Logger::registerLogReceiver(LogReceiver* receiver, const std::string& name)
{
    std::lock_guard<std::mutex> guard(mLock);
    // A null receiver removes the name, just as unRegisterLogReceiver() does.
    if (receiver)
        mReceivers[name] = receiver;
    else
        mReceivers.erase(name);
}

void Logger::unRegisterLogReceiver(const std::string& name)
{
    std::lock_guard<std::mutex> guard(mLock);
    mReceivers.erase(name);
}

bool Logger::isLogReceiverRegistered(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mReceivers.count(name) != 0;
}

void Logger::setLogLevel(LogLevel minimum)
{
    std::lock_guard<std::mutex> guard(mLock);
    mMinimum = minimum;
}

void Logger::log(const std::string& sender, const std::string& message, LogLevel level)
{
    // The lock is held while receivers run so that one unregistered on another thread is
    // never called afterwards.
    std::lock_guard<std::mutex> guard(mLock);
    // With LogWarning as the minimum, LogInfo is dropped and LogWarning itself passes.
    if (level < mMinimum)
        return;
    const double time = std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
    for (auto& entry : mReceivers)
        entry.second->onLogMessage(sender, message, level, time);
}

} // namespace Audio
