/*
 * Gives controllers their shared means of keeping views, sending requests, firing events and
 * writing numbers as text. send and fire look their singleton up at each call and do nothing when
 * it is absent.
 */
#include "Controller.h"

#include "MessageFields.h"
#include "MessageProcessor.h"
#include "View.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

Controller::~Controller()
{
    // std::map destroys from the back; the views go front to back, in key order.
    for (auto& entry : views) {
        entry.second.reset();
    }
}

View* Controller::getView(const std::string& name) const
{
    const auto found = views.find(name);
    return found == views.end() ? nullptr : found->second.get();
}

void Controller::addView(const std::string& name, std::unique_ptr<View> view)
{
    views[name] = std::move(view);
}

// The table is taken by value, so writing "0" leaves the caller's copy alone; a "0" already in it
// is replaced.
void Controller::send(int number, DynamicProperty request)
{
    request.set("0", PropertyValue(number));
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(request);
    }
}

void Controller::fire(const std::string& eventName, const DynamicProperty& args)
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(eventName, args, true);
    }
}

void Controller::logDropped(const std::string& eventName, const DynamicProperty& args,
                            const std::string& reason)
{
    MessageFields::logDropped(eventName, args, reason);
}

std::string Controller::numberText(double value)
{
    char text[40];
    // The bound lies below 2^53, where doubles still hold each whole number exactly. 12345.0 gives
    // "12345"; 0.1 takes the other branch and gives "0.10000000000000001", as do infinities and
    // NaN in their own spelling.
    if (std::isfinite(value) && std::fabs(value) < 9.0e15 && value == std::trunc(value)) {
        std::snprintf(text, sizeof text, "%.0f", value);
    } else {
        std::snprintf(text, sizeof text, "%.17g", value);
    }
    return text;
}

std::string Controller::fieldText(const PropertyValue& value)
{
    switch (value.type()) {
    case MessageFields::String:
        return value.getString();
    case MessageFields::Float:
        return numberText(value.getDouble());
    // Any type other than string or float is read as an integer.
    default:
        return std::to_string(value.getInteger());
    }
}

