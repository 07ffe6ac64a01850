#pragma once

#include "DynamicProperty.h"
#include "KestString.h"

#include <functional>
#include <map>
#include <string>

// The client's way to the social service: friends, profiles, online status, micro-messages
// and whispers. Requests go out through one of two holders (a hidden web page, or messages
// relayed by the game server, chosen by the setting "SNSMODULE"); notifications come back
// as bags keyed by their "data_type" and reach the subscribers of that type. The game makes
// one holder and keeps it for its whole life. Main thread only.
class SnsHolderBase {
public:
    typedef std::function<void(const DynamicProperty&)> Callback;
    typedef std::map<std::string, std::map<std::string, Callback>> Subscribers;

    SnsHolderBase() = default;
    virtual ~SnsHolderBase();
    SnsHolderBase(const SnsHolderBase&) = delete;
    SnsHolderBase& operator=(const SnsHolderBase&) = delete;

    virtual void sendRegisterService(const std::string& first, const std::string& second,
                                     const std::string& third) = 0;
    virtual void requestFriendList() = 0;
    virtual void requestFriend(const Kest::AString& name, const Kest::AString& message) = 0;
    virtual void acceptFriend(const std::string& casId) = 0;
    virtual void rejectFriend(const std::string& casId) = 0;
    virtual void removeFriend(const std::string& casId) = 0;
    virtual void sendMicroMessage(const Kest::AString& text) = 0;
    virtual void sendWhisper(const std::string& casId, const Kest::AString& text) = 0;

    // A name is unique within a data type: a second subscription under it fails the check.
    void subscribe(const std::string& name, const std::string& dataType, Callback callback);
    // Removes the name from every data type; an absent name is ignored.
    void unsubscribe(const std::string& name);

protected:
    // Hands the bag to every subscriber of its "data_type", in name order.
    void notify(const DynamicProperty& notification) const;

    Subscribers mSubscibed;
};
