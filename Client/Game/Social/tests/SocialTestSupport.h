#pragma once

// What the social tests share: a recorder of the events the features fire, and the lines of
// messages they drop.

#include "EventManager.h"

#include <string>
#include <utility>
#include <vector>

namespace SocialTest {

// Records every firing of the named events, in order.
struct EventRecorder : SafeSubscriber {
    explicit EventRecorder(const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            subscribeEvent(name, &EventRecorder::onEvent);
        }
    }
    int onEvent(const std::string& name, const DynamicProperty& args)
    {
        fired.emplace_back(name, args);
        return 0;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& event : fired) {
            out.push_back(event.first);
        }
        return out;
    }
    std::vector<std::pair<std::string, DynamicProperty>> fired;
};

// The "dropped message" lines of the event manager's error sink while it lives.
struct DroppedLines {
    explicit DroppedLines(EventManager& events) : events(events)
    {
        events.setErrorSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~DroppedLines() { events.setErrorSink(nullptr); }
    EventManager& events;
    std::vector<std::string> lines;
};

} // namespace SocialTest
