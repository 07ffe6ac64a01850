#pragma once

#include "ArmyUI.h"
#include "EventManager.h"

#include <string>

namespace CEGUI {
class EventArgs;
}

// The army (the players' guild) and the union (an alliance of armies): turns the army
// dialog's requests, the rank actions of its member menu among them, into server messages,
// and the server's member lists and presence into the dialog's events. It keeps no army of
// its own: the role's data names the army, the messages list its members. One of the game's
// feature controllers; it holds the army dialog. Main thread only.
class ArmyCtrl : public SafeSubscriber {
public:
    // The controller of the running game, published while it lives.
    static ArmyCtrl* instance;
    // The lengths in bytes a flag address and an announcement may have.
    static constexpr std::size_t kMinFlagLength = 16;
    static constexpr std::size_t kMinAnnouncementLength = 1;
    static constexpr std::size_t kMaxTextLength = 255;

    explicit ArmyCtrl(ArmyUI::Neighbours neighbours = ArmyUI::Neighbours());
    ~ArmyCtrl() override;
    ArmyCtrl(const ArmyCtrl&) = delete;
    ArmyCtrl& operator=(const ArmyCtrl&) = delete;

    // Server messages 139, 140, 141, 110 and 111.
    int onArmyMembers(const std::string& name, const DynamicProperty& args);
    int onUnionMembers(const std::string& name, const DynamicProperty& args);
    int onMemberLeft(const std::string& name, const DynamicProperty& args);
    int onRoomJoined(const std::string& name, const DynamicProperty& args);
    int onRoomLeft(const std::string& name, const DynamicProperty& args);

    // The dialog's requests.
    int onSetArmyFlag(const std::string& name, const DynamicProperty& args);
    int onSetUnionFlag(const std::string& name, const DynamicProperty& args);
    int onSetArmyAnnouncement(const std::string& name, const DynamicProperty& args);
    int onSetUnionAnnouncement(const std::string& name, const DynamicProperty& args);
    int onInviteToArmy(const std::string& name, const DynamicProperty& args);
    int onInviteToUnion(const std::string& name, const DynamicProperty& args);
    int onDisbandOrLeave(const std::string& name, const DynamicProperty& args);
    int onPromote(const std::string& name, const DynamicProperty& args);
    int onDemote(const std::string& name, const DynamicProperty& args);
    int onRemove(const std::string& name, const DynamicProperty& args);
    int onGiveLeadership(const std::string& name, const DynamicProperty& args);
    // Yes in the leadership question: 145 with the member chosen last.
    void confirmLeadership();

    ArmyUI& getDialog() { return dialog; }
    double getPendingPlayerId() const { return mPendingPlayerId; }

private:
    // Fires `eventName` once per entry of the message that holds a packed member record;
    // withKey adds the entry's key as "RoleID".
    void walkMembers(const std::string& name, const DynamicProperty& args, const char* eventName, bool withKey);
    int sendText(const std::string& name, const DynamicProperty& args, int number, std::size_t minLength);
    int sendPlayer(const std::string& name, const DynamicProperty& args, const char* key, int number);
    int forwardPresence(const std::string& name, const DynamicProperty& args, const char* idKey,
                        const char* eventName);

    ArmyUI dialog;
    double mPendingPlayerId = 0.0;
};
