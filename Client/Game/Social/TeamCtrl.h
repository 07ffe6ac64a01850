#pragma once

#include "EventManager.h"
#include "TeamDlg.h"

#include <string>

namespace CEGUI {
class EventArgs;
}

// The team (party) of up to five players, kept by the server: sends the player's requests
// (invite by name, answer an invitation, leave, make a member leader, kick a member), shows
// the server's invitations and questions, hands its lists and portraits to the member panel,
// and runs the "/team" chat commands. One of the game's feature controllers. Main thread
// only.
class TeamCtrl : public SafeSubscriber {
public:
    // The controller of the running game, published by the game's registry.
    static TeamCtrl* instance;
    // How long an invitation waits for an answer before it is declined, in seconds.
    static constexpr float kInvitationLifetime = 30.0f;

    TeamCtrl();
    ~TeamCtrl() override;
    TeamCtrl(const TeamCtrl&) = delete;
    TeamCtrl& operator=(const TeamCtrl&) = delete;

    // Server messages 249 to 254.
    int onInvitation(const std::string& name, const DynamicProperty& args);
    int onTeamList(const std::string& name, const DynamicProperty& args);
    int onMemberAvatar(const std::string& name, const DynamicProperty& args);
    int onMemberNoAvatar(const std::string& name, const DynamicProperty& args);
    int onTeamGone(const std::string& name, const DynamicProperty& args);
    int onConfirmRequest(const std::string& name, const DynamicProperty& args);

    // "ChatCommand": -1 for a "/team" command carried out, 0 for any other line.
    int onChatCommand(const std::string& name, const DynamicProperty& args);
    int onInviteJoin(const std::string& name, const DynamicProperty& args);
    int onExit(const std::string& name, const DynamicProperty& args);
    int onKickMember(const std::string& name, const DynamicProperty& args);
    int onChangeLeader(const std::string& name, const DynamicProperty& args);
    int onAcceptInvite(const std::string& name, const DynamicProperty& args);
    int onRejectInvite(const std::string& name, const DynamicProperty& args);

    // Yes in a confirmation question: 255 with the id of the latest question.
    bool onConfirmYes(const CEGUI::EventArgs& args);

    TeamDlg& getPanel() { return panel; }
    const std::string& getPendingConfirmation() const { return pendingConfirmation; }

private:
    // 244 or 245 with the slot number of the bag.
    int sendSlotRequest(const std::string& name, const DynamicProperty& args, int number);
    // 241 or 242 with the inviter's id read from "exData".
    int sendInvitationAnswer(const std::string& name, const DynamicProperty& args, int number);

    TeamDlg panel;
    std::string pendingConfirmation;
};
