/*
 * Sends the forge's requests through the message processor; the overload taking a number and
 * fields builds the message and hands it to the other one.
 */
#include "ForgeRequest.h"

#include "MessageProcessor.h"

namespace ForgeMessages {

void send(const DynamicProperty& message)
{
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(message);
    }
}

void send(int number, std::initializer_list<std::pair<const char*, PropertyValue>> fields)
{
    DynamicProperty message;
    message.set("0", PropertyValue(number));
    for (const auto& field : fields) {
        message.set(field.first, field.second);
    }
    send(message);
}

} // namespace ForgeMessages
