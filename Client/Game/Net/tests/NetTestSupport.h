#pragma once

// What the connection tests share: bags to bytes, and a recorder of queued events.

#include "DynamicProperty.h"
#include "EventManager.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

inline std::string payloadOf(const DynamicProperty& bag)
{
    ByteArray bytes;
    bag.marshalingByteArray(bytes);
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
