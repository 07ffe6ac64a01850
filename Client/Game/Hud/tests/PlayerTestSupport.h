#pragma once

// What the player data tests share: a listener that keeps the client events it hears.

#include "EventManager.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace PlayerTest {

// The events of the given names, in the order they were fired.
struct Heard : SafeSubscriber {
    explicit Heard(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            subscribeEvent(name, &Heard::on);
        }
    }
    int on(const std::string& name, const DynamicProperty& args)
    {
        events.emplace_back(name, args);
        return 0;
    }
    std::vector<std::pair<std::string, DynamicProperty>> events;
};

} // namespace PlayerTest
