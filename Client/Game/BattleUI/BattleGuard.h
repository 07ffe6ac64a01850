#pragma once

#include "DynamicProperty.h"
#include "MessageFields.h"

#include <CEGUI/Exceptions.h>

#include <exception>
#include <string>

namespace BattleUI {

// Runs an event handler's body so that its failure is one log line ("dropped message N:
// reason") and never reaches the battle player that fired the event, nor the event queue.
template <typename Body> int guarded(const std::string& eventName, const DynamicProperty& args, Body body)
{
    try {
        body();
    } catch (const CEGUI::Exception& error) {
        MessageFields::logDropped(eventName, args, error.getMessage().c_str());
    } catch (const std::exception& error) {
        MessageFields::logDropped(eventName, args, error.what());
    } catch (...) {
        MessageFields::logDropped(eventName, args, "unknown error");
    }
    return 0;
}

// Sends a request of the number with no further keys. Without a connection it is lost, as
// every request is.
void sendRequest(int number);

} // namespace BattleUI
