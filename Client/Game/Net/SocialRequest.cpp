/*
 * Names the events of numbered server messages and sends numbered requests: number and fields are
 * gathered into one property bag, which goes out only if a message processor exists.
 */
#include "SocialRequest.h"

#include "MessageProcessor.h"

namespace SocialRequest {

std::string messageEvent(int number)
{
    return "_p_" + std::to_string(number);
}

void send(int number, std::initializer_list<std::pair<const char*, PropertyValue>> fields)
{
    DynamicProperty message;
    message.set("0", PropertyValue(number));
    for (const auto& field : fields) {
        message.set(field.first, field.second);
    }
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(message);
    }
}

} // namespace SocialRequest
