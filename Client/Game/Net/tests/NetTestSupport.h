/*
 * Gives a test a way to build and compare bags, drive the event queue and look back at what
 * happened. A recorder fills while pumpUntil() dispatches the queue, so the condition passed to it
 * can read that recorder and see the firings of the same round. Log capture is separate: for its
 * lifetime it stands in for ACE's message backend. Its lines are guarded by a mutex, while the
 * recorder has no lock and must be read on the thread that dispatches.
 */
#pragma once

// What the connection tests share: bags to bytes, a recorder of queued events, and the
// connection's log lines.

#include "DynamicProperty.h"
#include "EventManager.h"

#include <ace/Log_Msg.h>
#include <ace/Log_Msg_Backend.h>
#include <ace/Log_Record.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

inline std::string payloadOf(const DynamicProperty& bag)
{
    ByteArray bytes;
    bag.marshalingByteArray(bytes);
    // The iterator range sets the length, so a zero byte inside the marshalled bag does not cut
    // the string short.
    return std::string(bytes.begin(), bytes.end());
}

inline DynamicProperty message(int number)
{
    DynamicProperty bag;
    bag.set("0", PropertyValue(number));
    return bag;
}

// Subscribes to the given events and keeps every firing, in order.
class EventRecorder : public SafeSubscriber {
public:
    explicit EventRecorder(const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            subscribeEvent(name, &EventRecorder::record);
        }
    }
    int record(const std::string& name, const DynamicProperty& args)
    {
        events.emplace_back(name, args);
        return 0;
    }
    std::size_t count(const std::string& name) const
    {
        std::size_t n = 0;
        for (const auto& e : events) {
            n += e.first == name ? 1 : 0;
        }
        return n;
    }
    // Null if the event has not fired. The pointer goes into `events`, so a later firing can leave
    // it dangling when the vector grows; use it before pumping again.
    const DynamicProperty* first(const std::string& name) const
    {
        for (const auto& e : events) {
            if (e.first == name) {
                return &e.second;
            }
        }
        return nullptr;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& e : events) {
            out.push_back(e.first);
        }
        return out;
    }

    std::vector<std::pair<std::string, DynamicProperty>> events;
};

// Fires the queue as the main loop would until `done` holds or the time is up.
inline bool pumpUntil(EventManager& events, const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Dispatching precedes both checks, so even a timeout of 0 fires the queue once, and a
        // condition met in the last round still returns true.
        events.dispatchQueued();
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Keeps the connection's log lines (from any thread) for the test to look at.
class LogCapture : public ACE_Log_Msg_Backend {
public:
    LogCapture()
    {
        // Returns the backend it replaces, which the destructor puts back; nested captures must
        // therefore end in reverse order.
        previous = ACE_Log_Msg::msg_backend(this);
        // Without CUSTOM, ACE would not pass records to the installed backend.
        ACE_LOG_MSG->set_flags(ACE_Log_Msg::CUSTOM);
    }
    ~LogCapture() override
    {
        ACE_LOG_MSG->clr_flags(ACE_Log_Msg::CUSTOM);
        ACE_Log_Msg::msg_backend(previous);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    int open(const ACE_TCHAR*) override { return 0; }
    int reset() override { return 0; }
    int close() override { return 0; }
    ssize_t log(ACE_Log_Record& record) override
    {
        std::lock_guard<std::mutex> guard(lock);
        kept.emplace_back(record.msg_data());
        return 0;
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return kept;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        kept.clear();
    }
    std::size_t count(const std::string& text) const
    {
        std::size_t n = 0;
        // Iterates over the copy from lines(), which takes the lock itself; locking here as well
        // would deadlock, as std::mutex is not recursive.
        for (const std::string& line : lines()) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    bool contains(const std::string& text) const { return count(text) > 0; }

private:
    mutable std::mutex lock;
    std::vector<std::string> kept;
    ACE_Log_Msg_Backend* previous;
};
