/*
 * Carries friend requests to the game server as numbered fields and turns its answers into
 * notifications. A request leaves through sendRequest at once, with no queue and no result for the
 * caller. Answers arrive later through the event subscribed to in the constructor, pass through
 * parseRelayed and end in notify.
 */
#include "SnsHolderGS.h"

#include "GlobalDefine.h"
#include "MessageFields.h"
#include "MessageProcessor.h"
#include "SnsMessages.h"
#include "SocialRequest.h"

namespace {

SnsRules::Sites settingsSites()
{
    // Without a GlobalDefine the settings are null, so both sites are empty and profile bags carry
    // an empty "avatar".
    GlobalDefine* global = GlobalDefine::getSingletonPtr();
    return SnsRules::sitesFromSettings(global ? &global->config : nullptr);
}

// Message 183: the request's name in "1", then its fields. Without a connection the
// request is lost, as every request of the client is.
void sendRequest(const char* request, std::initializer_list<std::pair<const char*, std::string>> fields = {})
{
    DynamicProperty message;
    message.set("0", PropertyValue(SnsMessages::kRelayRequest));
    message.set("1", PropertyValue(request));
    for (const auto& field : fields) {
        message.set(field.first, PropertyValue(field.second));
    }
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(message);
    }
}

} // namespace

SnsHolderGS::SnsHolderGS() : SnsHolderGS(settingsSites()) {}

SnsHolderGS::SnsHolderGS(const SnsRules::Sites& sites) : mSites(sites)
{
    subscribeEvent(SocialRequest::messageEvent(SnsMessages::kRelayNotification), &SnsHolderGS::onServerMessage);
}

SnsHolderGS::~SnsHolderGS() = default;

void SnsHolderGS::sendRegisterService(const std::string&, const std::string&, const std::string&) {}

void SnsHolderGS::requestFriendList()
{
    sendRequest("friend_list");
}

void SnsHolderGS::requestFriend(const Kest::AString& name, const Kest::AString& message)
{
    sendRequest("request_friend", {{"2", name.toUtf8()}, {"3", message.toUtf8()}});
}

void SnsHolderGS::acceptFriend(const std::string& casId)
{
    // The capital F is part of the name as it is sent; "friend_list" and "request_friend" have
    // none.
    sendRequest("accept_Friend", {{"2", casId}});
}

void SnsHolderGS::rejectFriend(const std::string& casId)
{
    sendRequest("reject_Friend", {{"2", casId}});
}

void SnsHolderGS::removeFriend(const std::string& casId)
{
    sendRequest("remove_Friend", {{"2", casId}});
}

void SnsHolderGS::sendMicroMessage(const Kest::AString&) {}

void SnsHolderGS::sendWhisper(const std::string&, const Kest::AString&) {}

int SnsHolderGS::onServerMessage(const std::string& name, const DynamicProperty& message)
{
    DynamicProperty bag;
    std::string why;
    if (!SnsRules::parseRelayed(message, mSites, bag, why)) {
        MessageFields::logDropped(name, message, why);
        return 0;
    }
    // notify runs the subscribers' own code, so it is called inside contained; parseRelayed
    // reports a failure by its result and stays outside.
    return MessageFields::contained(name, message, 0, [&] {
        notify(bag);
        return 0;
    });
}
