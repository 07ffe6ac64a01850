#pragma once

#include "EventManager.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class SnsHolderBase;
class WordFilter;

// One friend of the social service, as its notifications described it last.
struct FriendRecord {
    std::string avatar;
    std::string casId;
    std::string nickname;
    std::string lastMessage;
    // 1 when the latest status carried at least one status pair.
    int online = 0;
    // The service's last log-in time, whole: services that count milliseconds still sort.
    std::int64_t lastLogin = 0;
    std::map<std::string, std::string> statusPairs;
};

// What the friends controller uses of the game.
struct FriendNeighbours {
    // Masks forbidden words in the friend-request notice; may be null (nothing masked).
    const WordFilter* wordFilter = nullptr;
    // The social service's game-interface address, the notice's link; may be empty.
    std::function<std::string()> serviceAddress;
};

// The client's table of platform friends and the bridge between the friend features, the
// social holder, the game server and the chat: UI events become holder requests or server
// requests, the holder's notifications become records, friend-list rows, chat lines and
// notices. A notification or message with a field missing or of the wrong type is dropped
// with one log line. Made by the game's controller registry; `init` joins it to the game's
// holder, `unregisterSns` parts them before the holder goes. Main thread only.
class FriendCtrl : public SafeSubscriber {
public:
    static const char* const kSubscriberName; // "UI_friend"
    static const char* const kWhisperCommand; // "/@"

    static FriendCtrl* instance;

    explicit FriendCtrl(FriendNeighbours neighbours = {});
    ~FriendCtrl() override;
    FriendCtrl(const FriendCtrl&) = delete;
    FriendCtrl& operator=(const FriendCtrl&) = delete;

    // Subscribes the holder's notifications; requests go to it from now on.
    void init(SnsHolderBase& holder);
    void unregisterSns();

    int onAddNexFriend(const std::string& name, const DynamicProperty& args);
    int onAddGameFriend(const std::string& name, const DynamicProperty& args);
    int onDelFriend(const std::string& name, const DynamicProperty& args);
    int onUpdateMsg(const std::string& name, const DynamicProperty& args);
    int onAcceptFriend(const std::string& name, const DynamicProperty& args);
    int onRejectFriend(const std::string& name, const DynamicProperty& args);
    int onFinishLoading(const std::string& name, const DynamicProperty& args);
    int onWhisperNexFriend(const std::string& name, const DynamicProperty& args);
    int onChatCommand(const std::string& name, const DynamicProperty& args);
    int onPostMicroMessage(const std::string& name, const DynamicProperty& args);
    int onPassFriendRequest(const std::string& name, const DynamicProperty& args);
    int onRegistration(const std::string& name, const DynamicProperty& args);

    void onProfile(const DynamicProperty& notification);
    void onStatus(const DynamicProperty& notification);
    void onMicroMessage(const DynamicProperty& notification);
    void onFriendRequest(const DynamicProperty& notification);
    void onWhisper(const DynamicProperty& notification);

    const std::map<std::string, FriendRecord>& getFriends() const { return friends; }
    // The record a "UI_addFriendtoList" names, when it is one of the controller's; else null.
    static const FriendRecord* vouchedRecord(const PropertyValue& reference);
    bool isConnected() const { return connected; }
    SnsHolderBase* getHolder() const { return holder; }

    // True when the setting "SNSMODULE" is exactly "GS": the service is relayed by the game
    // server. The friend views ask the same.
    static bool relayMode();
    // The setting "SNSMODULE" as a text, empty when absent or no text.
    static std::string socialMode();

private:
    void storeAndAnnounce(const FriendRecord& record);
    void fireWhisperMe(const std::string& nickname, const std::string& casId, const std::string& text,
                       const DynamicProperty& notification);

    FriendNeighbours neighbours;
    SnsHolderBase* holder = nullptr;
    std::map<std::string, FriendRecord> friends;
    bool connected = false;
    std::string registration[3];
};
