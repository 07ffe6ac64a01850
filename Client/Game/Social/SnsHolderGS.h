#pragma once

#include "EventManager.h"
#include "SnsHolderBase.h"
#include "SnsRules.h"

#include <string>

// The social holder of relay mode ("SNSMODULE" = "GS"): the game server carries the
// requests to the social service as message 183 and its notifications back as message
// 184, which become the same bags the web-page holder makes. Registering, micro-messages
// and whispers do not exist in this mode; there is no connection phase, so
// "SNS_FinishLoading" never comes. Main thread only.
class SnsHolderGS : public SnsHolderBase, public SafeSubscriber {
public:
    // The picture site from the client's settings.
    SnsHolderGS();
    explicit SnsHolderGS(const SnsRules::Sites& sites);
    ~SnsHolderGS() override;

    void sendRegisterService(const std::string& first, const std::string& second,
                             const std::string& third) override;
    void requestFriendList() override;
    void requestFriend(const Kest::AString& name, const Kest::AString& message) override;
    void acceptFriend(const std::string& casId) override;
    void rejectFriend(const std::string& casId) override;
    void removeFriend(const std::string& casId) override;
    void sendMicroMessage(const Kest::AString& text) override;
    void sendWhisper(const std::string& casId, const Kest::AString& text) override;

    // Message 184. A message that does not fit is dropped with a log line; always 0, so the
    // later handlers of the message still run.
    int onServerMessage(const std::string& name, const DynamicProperty& message);

private:
    SnsRules::Sites mSites;
};
