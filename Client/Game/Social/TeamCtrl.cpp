/*
 * Turns the server's team messages into notices, question boxes and panel events, and the player's
 * actions into numbered requests. Chat commands and the panel's menu meet in the same "Do_Team..."
 * events, whose handlers do the sending, so a request takes one path whatever started it. Handlers
 * check the fields they read first, and a bag that fails the check shows and sends nothing. The
 * team itself is not stored here: besides the panel, the only state is the id of the latest
 * confirmation question.
 */
#include "TeamCtrl.h"

#include "ItemHelper.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "MsgBox.h"
#include "NoticeMsg.h"
#include "SocialMessages.h"
#include "SocialRequest.h"
#include "SocialText.h"
#include "TextHelpers.h"
#include "WordFilter.h"

#include <CEGUI/CEGUI.h>

using MessageFields::Number;
using MessageFields::String;
using SocialRequest::messageEvent;

TeamCtrl* TeamCtrl::instance = nullptr;

namespace {

// A text of the server that is not UTF-8 is dropped with its message.
bool acceptUtf8(const std::string& name, const DynamicProperty& args, const char* key)
{
    // Reads the field as a string, so MessageFields::accept has to pass first; the || chains in
    // the handlers keep that order.
    if (SocialText::isValidUtf8(args.get(key).getString())) {
        return true;
    }
    MessageFields::logDropped(name, args, std::string("field \"") + key + "\" is not UTF-8");
    return false;
}

void fire(const std::string& eventName, const DynamicProperty& args)
{
    EventManager::getSingleton().fireEvent(eventName, args);
}

} // namespace

// Three sources meet here: numbered server messages, "Do_" events from the chat line or the
// panel's menu, and the two answers to an invitation notice.
TeamCtrl::TeamCtrl()
{
    subscribeEvent(messageEvent(SocialMessages::kTeamInvitation), &TeamCtrl::onInvitation);
    subscribeEvent(messageEvent(SocialMessages::kTeamList), &TeamCtrl::onTeamList);
    subscribeEvent(messageEvent(SocialMessages::kTeamMemberAvatar), &TeamCtrl::onMemberAvatar);
    subscribeEvent(messageEvent(SocialMessages::kTeamMemberNoAvatar), &TeamCtrl::onMemberNoAvatar);
    subscribeEvent(messageEvent(SocialMessages::kTeamGone), &TeamCtrl::onTeamGone);
    subscribeEvent(messageEvent(SocialMessages::kTeamConfirmRequest), &TeamCtrl::onConfirmRequest);
    subscribeEvent("ChatCommand", &TeamCtrl::onChatCommand);
    subscribeEvent("Do_TeamInviteJoin", &TeamCtrl::onInviteJoin);
    subscribeEvent("Do_TeamExit", &TeamCtrl::onExit);
    subscribeEvent("Do_TeamKickMember", &TeamCtrl::onKickMember);
    subscribeEvent("Do_TeamChangeLeader", &TeamCtrl::onChangeLeader);
    subscribeEvent("UI_ACCEPT_JOIN_TEAM", &TeamCtrl::onAcceptInvite);
    subscribeEvent("UI_REJECT_JOIN_TEAM", &TeamCtrl::onRejectInvite);
}

TeamCtrl::~TeamCtrl() = default;

int TeamCtrl::onInvitation(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", Number}, {"2", String}}) || !acceptUtf8(name, args, "2")) {
        return 0;
    }
    // The inviter's name is a player's text: it shows as written, never as markup.
    const Kest::AString text(escapeChatText(args.get("2").getString()) +
                             getText("UI_TEAM_INVITE_MSG").toUtf8());
    // The inviter's id goes into the notice as text, and the answer handlers read it back from
    // "exData" and turn it into a number again. That is why this controller remembers no
    // invitation.
    auto* notice =
        new NoticeMsg(ItemHelper::numberText(MessageFields::number(args, "1")),
                      getText("UI_TEAM_INVITE_TITLE"), text, Kest::AString(""), kInvitationLifetime);
    notice->okEventName = "UI_ACCEPT_JOIN_TEAM";
    notice->cancelEventName = "UI_REJECT_JOIN_TEAM";
    return 0;
}

// Passes the bag on unchecked: TeamDlg::onTeamShow tests the fields of all five slots before it
// changes anything.
int TeamCtrl::onTeamList(const std::string&, const DynamicProperty& args)
{
    fire("UI_TEAM_SHOW", args);
    return 0;
}

int TeamCtrl::onMemberAvatar(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", Number}, {"2", String}})) {
        return 0;
    }
    DynamicProperty portrait;
    portrait.set("RoleID", PropertyValue(MessageFields::number(args, "1")));
    // The avatar is a serialised description, not text, so it gets no UTF-8 check; the panel
    // decodes it.
    portrait.set("Avatar", args.get("2"));
    fire("UI_TEAM_MEMBER_AVATER", portrait);
    return 0;
}

// Fires the same event as onMemberAvatar but leaves out "Avatar", which makes the panel draw the
// offline image for that member.
int TeamCtrl::onMemberNoAvatar(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", Number}})) {
        return 0;
    }
    DynamicProperty portrait;
    portrait.set("RoleID", PropertyValue(MessageFields::number(args, "1")));
    fire("UI_TEAM_MEMBER_AVATER", portrait);
    return 0;
}

// Only the window is hidden; the slots keep their role ids until the next list overwrites them.
int TeamCtrl::onTeamGone(const std::string&, const DynamicProperty&)
{
    panel.hide();
    return 0;
}

int TeamCtrl::onConfirmRequest(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", String}, {"2", String}, {"3", String}}) ||
        !acceptUtf8(name, args, "1") || !acceptUtf8(name, args, "2")) {
        return 0;
    }
    // Kept as a member because the answer comes later through onConfirmYes, which has no access to
    // this bag.
    pendingConfirmation = args.get("3").getString();
    auto* box =
        new MsgBox(Kest::AString(args.get("1").getString()), Kest::AString(args.get("2").getString()), 1);
    box->root->setUserString("EventUUID", utf8ToCEGUIString(pendingConfirmation));
    box->subscribeOK(CEGUI::Event::Subscriber(&TeamCtrl::onConfirmYes, this));
    return 0;
}

bool TeamCtrl::onConfirmYes(const CEGUI::EventArgs&)
{
    SocialRequest::send(SocialMessages::kTeamConfirm, {{"1", PropertyValue(pendingConfirmation)}});
    return true;
}

// Splits the line at spaces and fires the event that matches the verb: "/team kick 3" becomes
// "Do_TeamKickMember" with SlotID 3, which onKickMember sends as request 245. An unknown verb or a
// missing argument returns 0, so such a line does not count as a command.
int TeamCtrl::onChatCommand(const std::string& name, const DynamicProperty& args)
{
    if (!args.isExist("ChatText") || args.get("ChatText").type() != String) {
        return 0;
    }
    const std::vector<std::string> words = splitString(args.get("ChatText").getString(), " ");
    if (words.size() < 2 || words[0] != "/team") {
        return 0;
    }
    const std::string& verb = words[1];
    if (verb == "exit") {
        DynamicProperty exit;
        exit.set("Name", PropertyValue("exit"));
        fire("Do_TeamExit", exit);
        return -1;
    }
    // "exit" takes no argument and is dealt with above; the verbs below read words[2], which must
    // exist by then.
    if (words.size() < 3) {
        return 0;
    }
    if (verb == "invite") {
        DynamicProperty invite;
        invite.set("Name", PropertyValue(words[2]));
        fire("Do_TeamInviteJoin", invite);
        return -1;
    }
    if (verb == "kick" || verb == "leader") {
        double slot = 0.0;
        // A slot that is no number is no request; the line is taken as the command it was.
        if (!MessageFields::parseNumber(words[2], slot)) {
            MessageFields::logDropped(name, args, "the slot \"" + words[2] + "\" is no number");
            return -1;
        }
        DynamicProperty request;
        request.set("SlotID", PropertyValue(slot));
        fire(verb == "kick" ? "Do_TeamKickMember" : "Do_TeamChangeLeader", request);
        return -1;
    }
    return 0;
}

int TeamCtrl::onInviteJoin(const std::string& name, const DynamicProperty& args)
{
    if (MessageFields::accept(name, args, {{"Name", String}})) {
        SocialRequest::send(SocialMessages::kTeamInvite,
                            {{"1", PropertyValue(args.get("Name").getString())}});
    }
    return 0;
}

// Leaves the panel alone, since that is hidden when the server's message 253 reaches onTeamGone.
// The chat channel moves to the map at once, without waiting for the server. The bag is not read,
// so both the chat command and the menu can fire this event with whatever they carry.
int TeamCtrl::onExit(const std::string&, const DynamicProperty&)
{
    SocialRequest::send(SocialMessages::kTeamExit);
    DynamicProperty channel;
    channel.set("NowItemData", PropertyValue("map"));
    channel.set("NowItemText", PropertyValue(getText("UI_CHAT_MAP_ROOM").toUtf8()));
    channel.set("ExitID", PropertyValue("Team"));
    fire("UI_Chat_Channel_Change", channel);
    return 0;
}

// The request names the slot, not the member's role id. A bag without a numeric SlotID sends
// nothing.
int TeamCtrl::sendSlotRequest(const std::string& name, const DynamicProperty& args, int number)
{
    if (MessageFields::accept(name, args, {{"SlotID", Number}})) {
        SocialRequest::send(number, {{"1", PropertyValue(MessageFields::number(args, "SlotID"))}});
    }
    return 0;
}

int TeamCtrl::onKickMember(const std::string& name, const DynamicProperty& args)
{
    return sendSlotRequest(name, args, SocialMessages::kTeamKick);
}

int TeamCtrl::onChangeLeader(const std::string& name, const DynamicProperty& args)
{
    return sendSlotRequest(name, args, SocialMessages::kTeamChangeLeader);
}

// Accepting and rejecting differ only in the request number. "exData" has to be text that parses
// as a number: "1234" goes out as the number 1234, while text that does not parse is logged and no
// answer is sent.
int TeamCtrl::sendInvitationAnswer(const std::string& name, const DynamicProperty& args, int number)
{
    if (!MessageFields::accept(name, args, {{"exData", String}})) {
        return 0;
    }
    double inviter = 0.0;
    if (!MessageFields::parseNumber(args.get("exData").getString(), inviter)) {
        MessageFields::logDropped(name, args, "\"exData\" is no role id");
        return 0;
    }
    SocialRequest::send(number, {{"1", PropertyValue(inviter)}});
    return 0;
}

int TeamCtrl::onAcceptInvite(const std::string& name, const DynamicProperty& args)
{
    return sendInvitationAnswer(name, args, SocialMessages::kTeamAccept);
}

int TeamCtrl::onRejectInvite(const std::string& name, const DynamicProperty& args)
{
    return sendInvitationAnswer(name, args, SocialMessages::kTeamReject);
}
