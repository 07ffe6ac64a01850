/*
 * Translates between the server's army and union messages and the named events of the client's
 * interface. Incoming member lists are unpacked into one event per member, and notices of leaving,
 * joining or going offline become events that carry just a "RoleID". In the other direction,
 * interface events are checked and sent as requests whose single value goes under "1"; only
 * leaving or disbanding sends none. Giving the leadership away is the one request that waits for a
 * confirmation, so its player id is kept in the controller until the answer comes.
 */
#include "ArmyCtrl.h"

#include "ArmyMessages.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "MsgBox.h"
#include "SocialRequest.h"

#include <CEGUI/CEGUI.h>

#include <exception>

using MessageFields::Number;
using MessageFields::String;
using SocialRequest::messageEvent;

// Lets the confirmation box find the living controller without holding a pointer to it.
ArmyCtrl* ArmyCtrl::instance = nullptr;

namespace {

// The entries every server message carries beside its own: its number and the receive
// stamps. They are no members and are passed over without a word.
bool isFramingEntry(const std::string& key)
{
    // Only the exact key "0" is framing, so "10" still counts as a member. A key shorter than two
    // characters cannot match the "__" prefix.
    return key == "0" || key.compare(0, 2, "__") == 0;
}

void fire(const std::string& eventName, const DynamicProperty& args)
{
    EventManager::getSingleton().fireEvent(eventName, args);
}

} // namespace

// The dialog is a member and so is complete before the first subscription below is made.
ArmyCtrl::ArmyCtrl(ArmyUI::Neighbours neighbours) : dialog(std::move(neighbours))
{
    instance = this;
    subscribeEvent(messageEvent(ArmyMessages::kArmyMembers), &ArmyCtrl::onArmyMembers);
    subscribeEvent(messageEvent(ArmyMessages::kUnionMembers), &ArmyCtrl::onUnionMembers);
    subscribeEvent(messageEvent(ArmyMessages::kMemberLeft), &ArmyCtrl::onMemberLeft);
    subscribeEvent(messageEvent(ArmyMessages::kRoomJoined), &ArmyCtrl::onRoomJoined);
    subscribeEvent(messageEvent(ArmyMessages::kRoomLeft), &ArmyCtrl::onRoomLeft);
    subscribeEvent("UI_SetFlag_Army", &ArmyCtrl::onSetArmyFlag);
    subscribeEvent("UI_SetFlag_Union", &ArmyCtrl::onSetUnionFlag);
    subscribeEvent("UI_SetAnno_Army", &ArmyCtrl::onSetArmyAnnouncement);
    subscribeEvent("UI_SetAnno_Union", &ArmyCtrl::onSetUnionAnnouncement);
    subscribeEvent("Logic_InviteJoin_Army", &ArmyCtrl::onInviteToArmy);
    subscribeEvent("Logic_InviteJoin_Union", &ArmyCtrl::onInviteToUnion);
    subscribeEvent("Logic_DisbandOrExit_Army", &ArmyCtrl::onDisbandOrLeave);
    subscribeEvent("UI_Prmote_Player", &ArmyCtrl::onPromote);
    subscribeEvent("UI_Demote_Player", &ArmyCtrl::onDemote);
    subscribeEvent("UI_Remove_Player", &ArmyCtrl::onRemove);
    subscribeEvent("UI_Give_Army_Leader", &ArmyCtrl::onGiveLeadership);
}

ArmyCtrl::~ArmyCtrl()
{
    // If a newer controller has registered itself meanwhile, its entry must survive the end of
    // this one.
    if (instance == this) {
        instance = nullptr;
    }
}

void ArmyCtrl::walkMembers(const std::string& name, const DynamicProperty& args, const char* eventName,
                           bool withKey)
{
    // Each value is a packed record in a string. It is unpacked into a fresh DynamicProperty, so
    // no field carries over from one member to the next.
    for (const auto& entry : args) {
        if (isFramingEntry(entry.first)) {
            continue;
        }
        // One entry at a time: a broken one costs its own row, never the rows after it.
        try {
            if (entry.second.type() != String) {
                MessageFields::logDropped(name, args, "entry \"" + entry.first + "\" holds no member record");
                continue;
            }
            const std::string& packed = entry.second.getString();
            DynamicProperty record;
            record.unmarshalingByteArray(packed.data(), packed.size());
            // With withKey set, the role id is not expected in the record but in the entry's key:
            // key "1234" adds a "RoleID" of 1234. A key that is no number drops the entry, since
            // its row could not be tied to a player.
            if (withKey) {
                double roleId = 0.0;
                if (!MessageFields::parseNumber(entry.first, roleId)) {
                    MessageFields::logDropped(name, args, "entry \"" + entry.first + "\" is keyed by no role id");
                    continue;
                }
                record.add("RoleID", PropertyValue(roleId));
            }
            // The event is fired inside the try block, so an exception that comes out of it is
            // logged as well and the walk goes on with the next entry.
            fire(eventName, record);
        } catch (const std::exception& e) {
            MessageFields::logDropped(name, args, "entry \"" + entry.first + "\": " + e.what());
        }
    }
}

// The army's list is keyed by role id, so the key is added to each record.
int ArmyCtrl::onArmyMembers(const std::string& name, const DynamicProperty& args)
{
    walkMembers(name, args, "UI_ArmyAddMember", true);
    return 0;
}

// The union's records go out as they were packed, and their keys serve only for the log.
int ArmyCtrl::onUnionMembers(const std::string& name, const DynamicProperty& args)
{
    walkMembers(name, args, "UI_UnionAddMember", false);
    return 0;
}

int ArmyCtrl::onMemberLeft(const std::string& name, const DynamicProperty& args)
{
    if (MessageFields::accept(name, args, {{"1", Number}})) {
        DynamicProperty member;
        // The server's numbered field gets the name that the interface events use.
        member.set("RoleID", PropertyValue(MessageFields::number(args, "1")));
        fire("UI_ArmyMemberExit", member);
    }
    return 0;
}

// Shared by joining and leaving, which differ in the field that holds the role id and in the event
// fired. With "2" as "Army", "5" as 1234 and idKey "5", the event carries a "RoleID" of 1234.
int ArmyCtrl::forwardPresence(const std::string& name, const DynamicProperty& args, const char* idKey,
                              const char* eventName)
{
    // The chat reads the other rooms; only the army's concerns the member list.
    if (!args.isExist("2") || args.get("2").type() != String || args.get("2").getString() != "Army") {
        // Notices of other rooms are ordinary traffic, so they end here without a log entry,
        // before accept checks the id.
        return 0;
    }
    if (MessageFields::accept(name, args, {{idKey, Number}})) {
        DynamicProperty member;
        member.set("RoleID", PropertyValue(MessageFields::number(args, idKey)));
        fire(eventName, member);
    }
    return 0;
}

int ArmyCtrl::onRoomJoined(const std::string& name, const DynamicProperty& args)
{
    // The role id is in "5" here but in "4" when a member leaves; the two keys must not be
    // swapped.
    return forwardPresence(name, args, "5", "UI_ArmyMemberOnline");
}

int ArmyCtrl::onRoomLeft(const std::string& name, const DynamicProperty& args)
{
    return forwardPresence(name, args, "4", "UI_ArmyMemberOffline");
}

int ArmyCtrl::sendText(const std::string& name, const DynamicProperty& args, int number, std::size_t minLength)
{
    if (!MessageFields::accept(name, args, {{"input", String}})) {
        return 0;
    }
    // The box has closed already: a text of another length is simply not sent.
    const std::string& text = args.get("input").getString();
    // Both limits are inclusive and count bytes, not characters: a character that takes three
    // bytes in UTF-8 uses up three of the allowed length.
    if (text.size() >= minLength && text.size() <= kMaxTextLength) {
        SocialRequest::send(number, {{"1", PropertyValue(text)}});
    }
    return 0;
}

int ArmyCtrl::onSetArmyFlag(const std::string& name, const DynamicProperty& args)
{
    // Flags and announcements share the upper limit in sendText and differ in the lower one and in
    // the message number.
    return sendText(name, args, ArmyMessages::kSetArmyFlag, kMinFlagLength);
}

int ArmyCtrl::onSetUnionFlag(const std::string& name, const DynamicProperty& args)
{
    return sendText(name, args, ArmyMessages::kSetUnionFlag, kMinFlagLength);
}

int ArmyCtrl::onSetArmyAnnouncement(const std::string& name, const DynamicProperty& args)
{
    return sendText(name, args, ArmyMessages::kSetArmyAnnouncement, kMinAnnouncementLength);
}

int ArmyCtrl::onSetUnionAnnouncement(const std::string& name, const DynamicProperty& args)
{
    return sendText(name, args, ArmyMessages::kSetUnionAnnouncement, kMinAnnouncementLength);
}

// Takes the player's id from the entry the event uses, "NowTarget" for invitations and "PlayerID"
// for changes of rank, and sends it as "1". An event whose entry accept refuses sends nothing.
int ArmyCtrl::sendPlayer(const std::string& name, const DynamicProperty& args, const char* key, int number)
{
    if (MessageFields::accept(name, args, {{key, Number}})) {
        SocialRequest::send(number, {{"1", PropertyValue(MessageFields::number(args, key))}});
    }
    return 0;
}

int ArmyCtrl::onInviteToArmy(const std::string& name, const DynamicProperty& args)
{
    return sendPlayer(name, args, "NowTarget", ArmyMessages::kInviteToArmy);
}

int ArmyCtrl::onInviteToUnion(const std::string& name, const DynamicProperty& args)
{
    return sendPlayer(name, args, "NowTarget", ArmyMessages::kInviteToUnion);
}

int ArmyCtrl::onDisbandOrLeave(const std::string&, const DynamicProperty&)
{
    // The request names neither army nor player, and the event's own arguments are ignored.
    SocialRequest::send(ArmyMessages::kDisbandOrLeave);
    // No answer is awaited: the chat speaks in the map room again at once.
    DynamicProperty channel;
    channel.set("NowItemData", PropertyValue("map"));
    channel.set("NowItemText", PropertyValue(getText("UI_CHAT_MAP_ROOM").toUtf8()));
    channel.set("ExitID", PropertyValue("Army"));
    fire("UI_Chat_Channel_Change", channel);
    return 0;
}

int ArmyCtrl::onPromote(const std::string& name, const DynamicProperty& args)
{
    return sendPlayer(name, args, "PlayerID", ArmyMessages::kPromote);
}

int ArmyCtrl::onDemote(const std::string& name, const DynamicProperty& args)
{
    return sendPlayer(name, args, "PlayerID", ArmyMessages::kDemote);
}

int ArmyCtrl::onRemove(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"PlayerID", Number}})) {
        return 0;
    }
    mPendingPlayerId = MessageFields::number(args, "PlayerID");
    // An id of 0 stands for no player, so nothing is sent for it.
    if (mPendingPlayerId != 0.0) {
        SocialRequest::send(ArmyMessages::kRemoveMember, {{"1", PropertyValue(mPendingPlayerId)}});
    }
    return 0;
}

// Sends nothing itself: it notes the chosen member and opens the question, and confirmLeadership
// sends the request after a Yes.
int ArmyCtrl::onGiveLeadership(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"PlayerID", Number}})) {
        return 0;
    }
    // Without a GUI no question can be shown, but the id is still stored, so confirmLeadership
    // works when called directly.
    if (CEGUI::System::getSingletonPtr()) {
        auto* box = new MsgBox(getText("UI_CONFIRM_TITLE"), getText("UI_GIVE_ARMY_LEADER_CONFIRM"), 1);
        // The box may outlive the controller (logout with the question open): Yes then
        // finds no controller and does nothing.
        box->subscribeOK(CEGUI::Event::Subscriber([](const CEGUI::EventArgs&) {
            // The pointer is looked up when Yes is clicked, not when the box is made, so the
            // answer goes to whichever controller is registered by then.
            if (ArmyCtrl* army = ArmyCtrl::instance) {
                army->confirmLeadership();
            }
            return true;
        }));
    }
    // A second question before the first is answered: either Yes hands over to the member
    // chosen last.
    mPendingPlayerId = MessageFields::number(args, "PlayerID");
    return 0;
}

void ArmyCtrl::confirmLeadership()
{
    // Reads the id at the time of the answer and sends nothing while it is 0.
    if (mPendingPlayerId != 0.0) {
        SocialRequest::send(ArmyMessages::kGiveLeadership, {{"1", PropertyValue(mPendingPlayerId)}});
    }
}
