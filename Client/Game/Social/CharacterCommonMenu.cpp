/*
 * Fills the right-click menu for a player and carries out the chosen entry. show picks rows from a
 * table by flag and leaves the player's id and name in the menu's context; each row names an event
 * that the constructor has subscribed. The handlers check the fields they need in the event's
 * arguments, then pass the name to another part of the interface or send a request to the server.
 * The profile entry works in two steps, first asking by player id and later opening a page by
 * name.
 */
#include "CharacterCommonMenu.h"

#include "GlobalDefine.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "RightClickMenu.h"
#include "SocialMessages.h"
#include "SocialRequest.h"
#include "WordFilter.h"

#include <utility>

using MessageFields::Number;
using MessageFields::String;

// The order here is the order in the menu. Each row holds its flag, the id of its label and the
// event it fires; a new row needs a matching subscription in the constructor and a larger array
// size.
const std::array<CharacterCommonMenu::Row, 7> CharacterCommonMenu::kRows = {{
    {kWhisper, "UI_CHAR_MENU_WHISPER", "UI_Char_Menu_Whisper"},
    {kAddFriend, "UI_CHAR_ADD_FRIEND", "UI_Char_Add_Friend"},
    {kSendMail, "UI_CHAR_SEND_MAIL", "UI_Char_Send_Mail"},
    {kInvitePlayer, "UI_CHAR_INVITE_PLAYER", "UI_Char_Invite_Player"},
    {kDuel, "UI_CHAR_INVITE_DUEL", "UI_Char_Invite_Duel"},
    {kViewDetails, "UI_CHAR_VIEW_DETAILS", "UI_Char_View_Details"},
    {kProfile, "UI_CHAR_NEX_INFO", "UI_Char_Nex_Info"},
}};
const char* const CharacterCommonMenu::kProfileHostSetting = "MicroblogHost";
const char* const CharacterCommonMenu::kDefaultProfileHost = "http://127.0.0.1/microblog";

namespace {

bool socialModeShowsProfiles()
{
    const GlobalDefine* settings = GlobalDefine::getSingletonPtr();
    // Profiles stay hidden unless the setting exists, is a string and is exactly "BN". The type is
    // tested before getString is called.
    if (!settings || !settings->config.isExist("SNSMODULE")) {
        return false;
    }
    const PropertyValue& mode = settings->config.get("SNSMODULE");
    return mode.type() == MessageFields::String && mode.getString() == "BN";
}

std::string profileHost()
{
    const GlobalDefine* settings = GlobalDefine::getSingletonPtr();
    // A setting that is missing or not a string falls through to the default host, so the caller
    // gets an address start in every case but an empty setting.
    if (settings && settings->config.isExist(CharacterCommonMenu::kProfileHostSetting)) {
        const PropertyValue& host = settings->config.get(CharacterCommonMenu::kProfileHostSetting);
        if (host.type() == MessageFields::String) {
            return host.getString();
        }
    }
    return CharacterCommonMenu::kDefaultProfileHost;
}

} // namespace

CharacterCommonMenu::CharacterCommonMenu(RightClickMenu& menu, std::function<bool()> inBattle)
    : menu(menu), inBattle(std::move(inBattle))
{
    subscribeEvent("UI_Char_Menu_Whisper", &CharacterCommonMenu::onWhisper);
    subscribeEvent("UI_Char_Add_Friend", &CharacterCommonMenu::onAddFriend);
    subscribeEvent("UI_Char_Send_Mail", &CharacterCommonMenu::onSendMail);
    subscribeEvent("UI_Char_Trade_Player", &CharacterCommonMenu::onTrade);
    subscribeEvent("UI_Char_Report_Player", &CharacterCommonMenu::onReport);
    subscribeEvent("UI_Char_Invite_Player", &CharacterCommonMenu::onInvite);
    subscribeEvent("UI_Char_Invite_Duel", &CharacterCommonMenu::onDuel);
    subscribeEvent("UI_Char_View_Details", &CharacterCommonMenu::onViewDetails);
    subscribeEvent("UI_Char_Nex_Info", &CharacterCommonMenu::onProfile);
}

CharacterCommonMenu::~CharacterCommonMenu() = default;

void CharacterCommonMenu::show(const std::string& name, unsigned flags, const std::string& menuId, double id)
{
    // The menu is begun anew before the title and rows go in, so they belong to this player's
    // menu.
    menu.beginMenu(menuId, false);
    // The title is markup; a player's name shows as written.
    menu.setTitle(escapeChatText(name));
    const bool profiles = socialModeShowsProfiles();
    for (const Row& row : kRows) {
        // The profile row needs both its flag and the social mode. With the flags for whisper and
        // profile set but the mode off, only whisper is added.
        if ((flags & row.flag) && (row.flag != kProfile || profiles)) {
            menu.addItem(getText(row.textId).toUtf8(), row.eventName, "");
        }
    }
    // The context is replaced, not added to, so nothing of the previously shown player remains. It
    // takes the name unescaped, unlike the title, because the handlers send it on as the player's
    // real name.
    menu.context = DynamicProperty();
    menu.context.set("PlayerID", PropertyValue(id));
    menu.context.set("PlayerName", PropertyValue(name));
}

std::string CharacterCommonMenu::profileAddress(const std::string& host, const std::string& nexName)
{
    // "." and ".." consist of characters that stay unencoded, and as path segments they would mean
    // a directory and lead to another page. The empty result tells onProfile that there is no
    // page.
    if (nexName.empty() || nexName == "." || nexName == "..") {
        return std::string();
    }
    static const char* const hex = "0123456789ABCDEF";
    std::string segment;
    // The bytes are read as unsigned: a UTF-8 byte above 127 could otherwise be negative and index
    // outside the digits.
    for (const unsigned char c : nexName) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            segment += static_cast<char>(c);
        } else {
            // Each byte becomes a percent sign and two hex digits, high half first: a space, 0x20,
            // gives "%20", and a slash gives "%2F", so the name cannot add a path segment of its
            // own.
            segment += '%';
            segment += hex[c >> 4];
            segment += hex[c & 0x0F];
        }
    }
    return host + "/users/" + segment;
}

// Shared by the handlers that only hand the name on. The receiving event gets a fresh property set
// with the name under its own key and nothing else from the menu's context.
int CharacterCommonMenu::forwardName(const std::string& name, const DynamicProperty& args,
                                     const char* eventName, const char* key)
{
    if (!MessageFields::accept(name, args, {{"PlayerName", String}})) {
        return 0;
    }
    DynamicProperty forwarded;
    forwarded.set(key, PropertyValue(args.get("PlayerName").getString()));
    EventManager::getSingleton().fireEvent(eventName, forwarded);
    return 0;
}

int CharacterCommonMenu::onWhisper(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"PlayerName", String}})) {
        return 0;
    }
    EventManager& events = EventManager::getSingleton();
    events.fireEvent("UI_EnterChat", DynamicProperty());
    DynamicProperty input;
    // For a player called Ann the input becomes "/w Ann ", with the closing space so that the
    // message can be typed straight after it.
    input.set("text", PropertyValue("/w " + args.get("PlayerName").getString() + " "));
    events.fireEvent("UI_SetInputChat", input);
    return 0;
}

int CharacterCommonMenu::onAddFriend(const std::string& name, const DynamicProperty& args)
{
    return forwardName(name, args, "UI_addFriendUIShow", "GameFriend");
}

int CharacterCommonMenu::onSendMail(const std::string& name, const DynamicProperty& args)
{
    return forwardName(name, args, "UI_showNewMail", "ToName");
}

int CharacterCommonMenu::onTrade(const std::string& name, const DynamicProperty& args)
{
    return forwardName(name, args, "UI_TradePlayer", "TargetName");
}

int CharacterCommonMenu::onReport(const std::string&, const DynamicProperty&)
{
    return 0;
}

int CharacterCommonMenu::onInvite(const std::string& name, const DynamicProperty& args)
{
    return forwardName(name, args, "Do_TeamInviteJoin", "Name");
}

int CharacterCommonMenu::onDuel(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"PlayerName", String}})) {
        return 0;
    }
    // The function may be empty, which counts as not in battle. In battle the player gets a notice
    // and no request reaches the server.
    if (inBattle && inBattle()) {
        DynamicProperty notice;
        notice.set("text", PropertyValue(getText("UI_CANT_INVITE_DUEL").toUtf8()));
        EventManager::getSingleton().fireEvent("ClientSystemMsg", notice);
        return 0;
    }
    SocialRequest::send(SocialMessages::kDuelInvite,
                        {{"1", PropertyValue(args.get("PlayerName").getString())}});
    return 0;
}

int CharacterCommonMenu::onViewDetails(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"PlayerID", Number}})) {
        return 0;
    }
    // Goes by id where most other entries go by name, so the arguments need "PlayerID" as a
    // number.
    SocialRequest::send(SocialMessages::kPlayerDetails,
                        {{"1", PropertyValue(MessageFields::number(args, "PlayerID"))}});
    return 0;
}

int CharacterCommonMenu::onProfile(const std::string& name, const DynamicProperty& args)
{
    // The context set by show has no "NexName", so arguments with just that context lead to the
    // request by id. An event that does carry the name skips the request and opens the page.
    if (!args.isExist("NexName")) {
        if (MessageFields::accept(name, args, {{"PlayerID", Number}})) {
            SocialRequest::send(SocialMessages::kPlayerProfile,
                                {{"1", PropertyValue(MessageFields::number(args, "PlayerID"))}});
        }
        return 0;
    }
    if (!MessageFields::accept(name, args, {{"NexName", String}})) {
        return 0;
    }
    const std::string address = profileAddress(profileHost(), args.get("NexName").getString());
    if (address.empty()) {
        MessageFields::logDropped(name, args, "\"NexName\" is no name of a page");
        return 0;
    }
    DynamicProperty page;
    // Fired under the event name of message kOpenWebPage, so its listeners handle it like the
    // message itself. Field "0" repeats the message number, and the page's address is under "3".
    page.set("0", PropertyValue(SocialMessages::kOpenWebPage));
    page.set("1", PropertyValue("main"));
    page.set("2", PropertyValue(getText("UI_CHAT_MICROBLOG_PREFIX").toUtf8()));
    page.set("3", PropertyValue(address));
    EventManager::getSingleton().fireEvent(SocialRequest::messageEvent(SocialMessages::kOpenWebPage), page);
    return 0;
}
