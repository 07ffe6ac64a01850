#pragma once

#include "EventManager.h"
#include "KestSingleton.h"

#include <array>
#include <functional>
#include <string>

class RightClickMenu;

// The menu of another player, wherever the player shows (a chat line, a friend, an army
// member, the character state panel, the battlefield screen, the city): the caller picks
// the rows by flags, this builds them on the shared right-click menu and carries out the
// chosen row, as an event for the feature concerned or as a request to the server. Made
// with the shared menu and gone with it. Main thread only.
class CharacterCommonMenu : public SafeSubscriber, public Kest::Singleton<CharacterCommonMenu> {
public:
    enum Flag : unsigned {
        kWhisper = 0x001,
        kAddFriend = 0x002,
        kSendMail = 0x004,
        kInvitePlayer = 0x020,
        kViewDetails = 0x040,
        kProfile = 0x080,
        kDuel = 0x100,
        kAllRows = 0x1FF,
    };
    struct Row {
        unsigned flag;
        const char* textId;
        const char* eventName;
    };
    // The rows in the order they appear; the profile row only in the "BN" social mode.
    static const std::array<Row, 7> kRows;
    // The setting that holds the address of the microblog's site, and its default.
    static const char* const kProfileHostSetting; // "MicroblogHost"
    static const char* const kDefaultProfileHost;

    // `inBattle` tells whether a battle is on screen: duels are refused there.
    CharacterCommonMenu(RightClickMenu& menu, std::function<bool()> inBattle);
    ~CharacterCommonMenu() override;
    CharacterCommonMenu(const CharacterCommonMenu&) = delete;
    CharacterCommonMenu& operator=(const CharacterCommonMenu&) = delete;

    // Builds the menu under menuId (rows of the same id are kept from the last build) for
    // the player; the caller pops it up.
    void show(const std::string& name, unsigned flags, const std::string& menuId, double id);

    // The profile page of a microblog name: the host, "/users/" and the name as one
    // percent-encoded path segment; empty for a name that cannot be one ("", ".", "..").
    static std::string profileAddress(const std::string& host, const std::string& nexName);

    int onWhisper(const std::string& name, const DynamicProperty& args);
    int onAddFriend(const std::string& name, const DynamicProperty& args);
    int onSendMail(const std::string& name, const DynamicProperty& args);
    int onTrade(const std::string& name, const DynamicProperty& args);
    int onReport(const std::string& name, const DynamicProperty& args);
    int onInvite(const std::string& name, const DynamicProperty& args);
    int onDuel(const std::string& name, const DynamicProperty& args);
    int onViewDetails(const std::string& name, const DynamicProperty& args);
    int onProfile(const std::string& name, const DynamicProperty& args);

private:
    // Fires `eventName` with the player's name under `key`, when the bag names the player.
    int forwardName(const std::string& name, const DynamicProperty& args, const char* eventName,
                    const char* key);

    RightClickMenu& menu;
    std::function<bool()> inBattle;
};
