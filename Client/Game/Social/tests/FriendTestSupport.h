#pragma once

// The friends under test: a social holder that records the requests it is given as text
// lines and hands the notifications a test makes to its subscribers, and notification bags
// as the holders make them.

#include "DynamicProperty.h"
#include "SnsHolderBase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace FriendTest {

class RecordingHolder : public SnsHolderBase {
public:
    void sendRegisterService(const std::string& first, const std::string& second, const std::string& third) override
    {
        calls.push_back("register " + first + "|" + second + "|" + third);
    }
    void requestFriendList() override { calls.push_back("request_friend_list"); }
    void requestFriend(const Kest::AString& name, const Kest::AString& message) override
    {
        calls.push_back("request_friend " + name.toUtf8() + "|" + message.toUtf8());
    }
    void acceptFriend(const std::string& casId) override { calls.push_back("accept_friend " + casId); }
    void rejectFriend(const std::string& casId) override { calls.push_back("reject_friend " + casId); }
    void removeFriend(const std::string& casId) override { calls.push_back("remove_friend " + casId); }
    void sendMicroMessage(const Kest::AString& text) override { calls.push_back("send_micromessage " + text.toUtf8()); }
    void sendWhisper(const std::string& casId, const Kest::AString& text) override
    {
        calls.push_back("send_whisper " + casId + "|" + text.toUtf8());
    }
    // As a holder hands a notification over.
    void push(const DynamicProperty& notification) const { notify(notification); }

    std::vector<std::string> calls;
};

inline DynamicProperty notification(const std::string& type, const std::string& casId)
{
    DynamicProperty bag;
    bag.set("data_type", PropertyValue(type));
    bag.set("cas_id", PropertyValue(casId));
    return bag;
}

inline DynamicProperty profile(const std::string& casId, const std::string& nickname, std::int64_t lastLogin = 0)
{
    DynamicProperty bag = notification("profile", casId);
    bag.set("nickname", PropertyValue(nickname));
    bag.set("last_login", PropertyValue(static_cast<Integer>(lastLogin)));
    bag.set("avatar", PropertyValue("http://127.0.0.1/images/default_avatar.png"));
    return bag;
}

// A status with the pairs given (none: offline).
inline DynamicProperty status(const std::string& casId, const std::vector<std::pair<std::string, std::string>>& pairs)
{
    DynamicProperty bag = notification("status", casId);
    for (const auto& [key, value] : pairs) {
        bag.set(key, PropertyValue(value));
    }
    return bag;
}

inline DynamicProperty textNotification(const std::string& type, const std::string& casId, const std::string& text)
{
    DynamicProperty bag = notification(type, casId);
    bag.set("text", PropertyValue(text));
    return bag;
}

} // namespace FriendTest
