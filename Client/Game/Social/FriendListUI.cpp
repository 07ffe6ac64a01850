/*
 * Turns friend records into rows of a CEGUI list box, and turns clicks in the friend tab into
 * events for others to handle. A record arrives as a handle in "UI_addFriendtoList", is looked up
 * at the friends controller, waits in `updateRow` for its glyph pages and is drawn by `showRow`.
 * That last step also leaves the row's user strings and its entry in `keys`, which the sort
 * callback and the click handlers read later. The constructor finds the windows and sets up the
 * sort before it subscribes to the event, so a record can't meet a half-prepared list.
 */
#include "FriendListUI.h"

#include "EngineLog.h"
#include "FriendCtrl.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GlyphPages.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "RightClickMenu.h"
#include "SceneNeighbours.h"
#include "URI2Imageset.h"
#include "WordFilter.h"

#include <CEGUI/CEGUI.h>

#include <utility>
#include <vector>

const char* const FriendListUI::kRowStart = "MailDialog/lstFriend/list";
const char* const FriendListUI::kRowType = "Skined/ListboxItem";
const char* const FriendListUI::kRowLook = "Skined/FriendListboxItem";
const char* const FriendListUI::kOfflineLabel = "UI_FRIEND_STATUS_OFFLINE";
const char* const FriendListUI::kPlatformLabel = "UI_FRIEND_STATUS_PLATFORM";
const char* const FriendListUI::kGameLabel = "UI_FRIEND_STATUS_GAME";

namespace {

const char* const kTab = "MailDialog/tabFriend";
const char* const kList = "MailDialog/tabFriend/lstFriend";
const char* const kHint = "MailDialog/tabFriend/labMsg";
const char* const kMessage = "MailDialog/tabFriend/txtMsg";
const char* const kSend = "MailDialog/tabFriend/btnSendMsg";
const char* const kFrame = "MailDialog/tabFriend/ListFrame";
const char* const kAdd = "MailDialog/tabFriend/btnAddFriend";
const char* const kDelete = "MailDialog/tabFriend/btnDelFriend";

void fire(const std::string& eventName, const DynamicProperty& args)
{
    EventManager::getSingleton().fireEvent(eventName, args);
}

// Splits at every ","; empty pieces count.
std::vector<std::string> pieces(const std::string& value)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        // "a,,b" gives "a", "" and "b", and an empty value gives one empty piece. The result
        // therefore has at least one element, and callers test its size before they index further.
        const std::size_t comma = value.find(',', start);
        out.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            return out;
        }
        start = comma + 1;
    }
}

// A status value of a game: a first field, the level, the role name and the role id.
std::string roleText(const std::vector<std::string>& fields)
{
    // With fewer than four fields the text is empty, so the status label in front of it stands
    // alone.
    if (fields.size() < 4) {
        return std::string();
    }
    // "S1,30,Ann,7" becomes "Ann(LV30) S1". Each field is escaped by itself because the result
    // goes into a text where CEGUI reads markup.
    return escapeChatText(fields[2]) + "(LV" + escapeChatText(fields[1]) + ") " + escapeChatText(fields[0]);
}

std::string userString(const CEGUI::Window* row, const char* name)
{
    // CEGUI throws when asked for a user string that isn't defined, hence the test first. An
    // absent string and an empty one look the same to callers.
    return row->isUserStringDefined(name) ? ceguiStringToUtf8(row->getUserString(name)) : std::string();
}

double numberOf(const CEGUI::Window* row, const char* name)
{
    // The parser's verdict is not looked at: the value starts at 0.0, so a text for which nothing
    // is written counts as zero.
    double value = 0.0;
    MessageFields::parseNumber(userString(row, name), value);
    return value;
}

// Only web images are fetched for avatars: a service-given address never reaches the disk or
// another scheme.
bool isWebAddress(const std::string& address)
{
    auto startsWith = [&address](const char* prefix) {
        const std::string p(prefix);
        if (address.size() <= p.size()) {
            return false;
        }
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(address[i])) != p[i]) {
                return false;
            }
        }
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

// Gives the font already defined under this name, or loads it from "<name>.font". A failed load is
// logged and gives null, so callers must be ready for null.
CEGUI::Font* fontNamed(const std::string& name)
{
    CEGUI::FontManager& fonts = CEGUI::FontManager::getSingleton();
    if (fonts.isDefined(name)) {
        return &fonts.get(name);
    }
    try {
        return &fonts.createFromFile(name + ".font");
    } catch (const CEGUI::Exception& e) {
        Kest::engineLog(std::string("[FriendListUI]\tno font ") + name + ": " + e.what());
    }
    return nullptr;
}

} // namespace

FriendListUI::FriendListUI(std::function<std::string()> statusKey) : gameStatusKey(std::move(statusKey))
{
    windows = CEGUI::WindowManager::getSingletonPtr();
    tab = windows ? Kest::GUICompat::findWindow(kTab) : nullptr;
    // Without the tab the constructor stops before any subscription, and `list` stays null, which
    // the other methods test.
    if (!tab) {
        return;
    }
    // The cast gives null for a missing window as well as for one of another type.
    list = dynamic_cast<CEGUI::ItemListbox*>(Kest::GUICompat::findWindow(kList));
    hint = Kest::GUICompat::findWindow(kHint);
    messageBox = Kest::GUICompat::findWindow(kMessage);
    if (list) {
        // The callback goes in before the sort is switched on, because `UserSort` orders by it.
        list->setSortCallback(&FriendListUI::rowBefore);
        list->setSortMode(CEGUI::ItemListBase::UserSort);
        list->setSortEnabled(true);
        list->sortList();
    }
    if (FriendCtrl::relayMode()) {
        // The relay carries no micro-messages: the message box goes and the list grows up.
        if (messageBox) {
            messageBox->hide();
        }
        // Its hint too, or it would stand over the list that grows into the box's place.
        if (hint) {
            hint->hide();
        }
        if (CEGUI::Window* send = Kest::GUICompat::findWindow(kSend)) {
            send->hide();
        }
        if (CEGUI::Window* frame = Kest::GUICompat::findWindow(kFrame)) {
            // The first number of a `UDim` is a share of the parent, the second is pixels. In a
            // parent 400 high the frame starts at 10 and is 400 - 60 = 340 high, which leaves 50
            // below it.
            frame->setYPosition(CEGUI::UDim(0, 10));
            frame->setHeight(CEGUI::UDim(1, -60));
        }
    }
    using Kest::GUIManager;
    GUIManager::subscribeEventIfObjectExist(kAdd, CEGUI::PushButton::EventClicked,
                                            CEGUI::Event::Subscriber(&FriendListUI::onAddClicked, this));
    GUIManager::subscribeEventIfObjectExist(kDelete, CEGUI::PushButton::EventClicked,
                                            CEGUI::Event::Subscriber(&FriendListUI::onDeleteClicked, this));
    GUIManager::subscribeEventIfObjectExist(kSend, CEGUI::PushButton::EventClicked,
                                            CEGUI::Event::Subscriber(&FriendListUI::onSendClicked, this));
    GUIManager::subscribeEventIfObjectExist(kMessage, CEGUI::Window::EventActivated,
                                            CEGUI::Event::Subscriber(&FriendListUI::onMessageActivated, this));
    GUIManager::subscribeEventIfObjectExist(kMessage, CEGUI::Window::EventDeactivated,
                                            CEGUI::Event::Subscriber(&FriendListUI::onMessageDeactivated, this));
    subscribeEvent("UI_addFriendtoList", &FriendListUI::onAddFriendToList);
}

FriendListUI::~FriendListUI()
{
    // `tab` is a plain pointer that isn't told when its window goes, so `isAlive` asks the window
    // manager first. `keys` is a member and outlives this body, so rows destroyed along with the
    // tab still have valid user data.
    if (tab && windows && windows->isAlive(tab)) {
        windows->destroyWindow(tab);
    }
}

int FriendListUI::onAddFriendToList(const std::string& name, const DynamicProperty& args)
{
    if (!list || !MessageFields::accept(name, args, {{"friend", MessageFields::Int}})) {
        return 0;
    }
    // The event carries only a number. It becomes a pointer by being matched with the controller's
    // own records, so a stale or foreign number ends in a log line.
    const FriendRecord* record = FriendCtrl::vouchedRecord(args.get("friend"));
    if (!record) {
        MessageFields::logDropped(name, args, "the record is not the friends controller's");
        return 0;
    }
    updateRow(*record);
    return 0;
}

std::string FriendListUI::fittingPrefix(const CEGUI::Font& font, const std::string& text, float width)
{
    // Lengths and cuts count characters of the CEGUI string, not UTF-8 bytes, so a cut can't fall
    // inside a multi-byte character.
    const CEGUI::String whole = utf8ToCEGUIString(text);
    if (font.getTextExtent(whole) <= width) {
        return text;
    }
    // The extent grows with the prefix: the longest one that fits, by halving.
    std::size_t fits = 0;
    std::size_t tooLong = whole.length();
    // Throughout, the prefix of `fits` characters fits and the one of `tooLong` does not. With 8
    // characters of which 5 fit, the pair goes (0,8), (4,8), (4,6), (5,6) and the loop ends with
    // 5. If not even one character fits, the result is empty.
    while (tooLong - fits > 1) {
        const std::size_t middle = fits + (tooLong - fits) / 2;
        if (font.getTextExtent(whole.substr(0, middle)) <= width) {
            fits = middle;
        } else {
            tooLong = middle;
        }
    }
    return ceguiStringToUtf8(whole.substr(0, fits));
}

void FriendListUI::updateRow(const FriendRecord& record)
{
    if (!list) {
        return;
    }
    // The name and the last message come from other players: the row shows once their glyph
    // pages are drawn, a few a frame (GlyphPages), before anything measures them.
    const std::string listFont = list->getFont() ? ceguiStringToUtf8(list->getFont()->getName()) : "";
    // The last two characters of the list font's name are taken as its size: "Hei12" gives the
    // family "Hei", and from it "Hei14" for the name and "Hei10" for the message. `showRow`
    // derives the same names, and the two must agree, or it would measure and draw with fonts
    // other than those prepared here.
    const std::string family = listFont.size() > 2 ? listFont.substr(0, listFont.size() - 2) : listFont;
    std::vector<GlyphPages::Text> texts = {{fontNamed(family + "14"), utf8ToCEGUIString(record.nickname)},
                                           {fontNamed(family + "10"), utf8ToCEGUIString(record.lastMessage)}};
    // The callback holds its own copy of the record, since the controller's table may change while
    // the row waits.
    GlyphPages::shared().whenDrawn(*list, "friend " + record.casId, std::move(texts),
                                   [this, record] { showRow(record); });
}

void FriendListUI::showRow(const FriendRecord& record)
{
    if (!list) {
        return;
    }
    const CEGUI::String rowName = utf8ToCEGUIString(kRowStart + record.casId);
    // The row is found by a name built from the cas_id, so a second record for the same friend
    // changes the existing row.
    CEGUI::Window* row = Kest::GUICompat::findWindow(rowName);
    const bool created = row == nullptr;
    if (created) {
        row = Kest::GUICompat::createWindow(kRowType, rowName);
        // Sized by its own look, not by the width of its markup (see the look).
        row->setLookNFeel(kRowLook);
    }
    if (FriendCtrl::socialMode() == "BN") {
        row->setProperty("ImageWidth", "64");
        row->setProperty("ImageHight", "64");
        Kest::URI2Imageset* images = Kest::URI2Imageset::getSingletonPtr();
        // If the address isn't a web one or no image comes back, `ListImage` is left untouched.
        if (images && isWebAddress(record.avatar)) {
            if (CEGUI::Image* image = images->load(record.avatar)) {
                row->setProperty("ListImage", image->getName());
            }
        }
    } else {
        // Width 0 gives the avatar no room, while the height stays at 64 as in the other mode.
        row->setProperty("ImageWidth", "0");
        row->setProperty("ImageHight", "64");
    }
    const std::string listFont = list->getFont() ? ceguiStringToUtf8(list->getFont()->getName()) : "";
    const std::string family = listFont.size() > 2 ? listFont.substr(0, listFont.size() - 2) : listFont;
    const std::string nameLine = "[font='" + family + "14']" + escapeChatText(record.nickname) + "\n";
    std::string shown = record.lastMessage;
    if (const CEGUI::Font* small = fontNamed(family + "10")) {
        // The raw message is measured and cut, and escaped only afterwards. Escaping first would
        // count characters that are never drawn and could let the cut split an escape. Without the
        // small font the message stays whole.
        shown = fittingPrefix(*small, record.lastMessage, kMessageWidth);
    }
    // A shown text shorter than the message means it was cut, and only then do the dots follow.
    // They come on top of the measured width.
    const std::string messageLine = "[font='" + family + "10']" + escapeChatText(shown) +
                                    (shown.size() < record.lastMessage.size() ? "...\n" : " \n");
    for (const auto& [key, value] : record.statusPairs) {
        row->setUserString(utf8ToCEGUIString(key), utf8ToCEGUIString(value));
    }
    const std::string gameKey = gameStatusKey ? gameStatusKey() : std::string();
    const CEGUI::String gameKeyText = utf8ToCEGUIString(gameKey);
    const bool hasGameKey = !gameKey.empty() && row->isUserStringDefined(gameKeyText);
    const std::string gameValue = hasGameKey ? ceguiStringToUtf8(row->getUserString(gameKeyText)) : "";
    std::string statusLine;
    std::string colour;
    std::string imageColour;
    // A value under the game's key means the friend is in this game. Otherwise the friend is
    // offline when there are no pairs, or when the game's key is there with an empty value and no
    // second pair. Any other pairs mean online on the platform: an empty game value plus one
    // further pair, for example.
    if (!gameValue.empty()) {
        statusLine = "[colour='FF8C8CFF']" + getText(kGameLabel).toUtf8() + roleText(pieces(gameValue));
        colour = "[colour='FFFFFFFF']";
        imageColour = "FFFFFFFF";
    } else if ((hasGameKey && record.statusPairs.size() < 2) || (!hasGameKey && record.statusPairs.empty())) {
        statusLine = getText(kOfflineLabel).toUtf8();
        colour = "[colour='FF7F7F7F']";
        imageColour = "FF7F7F7F";
    } else {
        // `begin()` is valid here, because the branch above has taken the case of no pairs. The
        // map is sorted, so this is the pair with the smallest key.
        statusLine = getText(kPlatformLabel).toUtf8() + roleText(pieces(record.statusPairs.begin()->second));
        colour = "[colour='FF7F7F7F']";
        imageColour = "FF7F7F7F";
    }
    // The colour tag comes first and so covers the name and the message; in the game case the
    // status line then sets its own.
    row->setText(utf8ToCEGUIString(colour + nameLine + messageLine + statusLine));
    row->setProperty("ListImageColor", imageColour);
    row->setUserString("Online", CEGUI::PropertyHelper<int>::toString(record.online));
    row->setUserString("NexName", utf8ToCEGUIString(record.nickname));
    row->setUserString("LastLogin", std::to_string(record.lastLogin));
    row->setUserString("Cas_ID", utf8ToCEGUIString(record.casId));
    // A `std::map` keeps its elements in place when others are added or removed, so the row can
    // point at this entry until it is erased. The entry must be filled and attached before the row
    // is added or the list sorted, as the comparison reads it.
    SortKey& key = keys[record.casId];
    key.online = record.online;
    key.nexName = record.nickname;
    key.lastLogin = static_cast<double>(record.lastLogin);
    row->setUserData(&key);
    if (created) {
        // The cast relies on `kRowType` naming a window type derived from `ItemEntry`.
        list->addItem(static_cast<CEGUI::ItemEntry*>(row));
        // Subscribed only for a new row; doing it on each update would run the handler several
        // times for one click.
        row->subscribeEvent(CEGUI::Window::EventMouseClick,
                            CEGUI::Event::Subscriber(&FriendListUI::onRowClicked, this));
    } else {
        // The key of a row already in the list may have changed, so its place has to be found
        // again.
        list->sortList();
    }
    row->setMouseInputPropagationEnabled(true);
}

// A strict order, as sorting demands: equal keys give false both ways. Names are compared by
// bytes, descending, so "Bob" comes before "Ann" and "ann" before "Zoe". Offline, a log-in of 200
// comes before one of 100.
bool FriendListUI::keyBefore(const SortKey& a, const SortKey& b)
{
    if (a.online != b.online) {
        return a.online > b.online;
    }
    if (a.online == 1.0) {
        return a.nexName > b.nexName;
    }
    if (a.online == 0.0) {
        return a.lastLogin > b.lastLogin;
    }
    // Rows that share an online value other than 0 and 1 count as equal.
    return false;
}

bool FriendListUI::rowBefore(const CEGUI::ItemEntry* a, const CEGUI::ItemEntry* b)
{
    const auto* keyA = static_cast<const SortKey*>(a->getUserData());
    const auto* keyB = static_cast<const SortKey*>(b->getUserData());
    // The usual case, kept apart because the mixed expression at the end copies a key even for the
    // side that has one.
    if (keyA && keyB) {
        return keyBefore(*keyA, *keyB);
    }
    auto read = [](const CEGUI::ItemEntry* row) {
        SortKey key;
        key.online = numberOf(row, "Online");
        key.nexName = userString(row, "NexName");
        key.lastLogin = numberOf(row, "LastLogin");
        return key;
    };
    return keyBefore(keyA ? *keyA : read(a), keyB ? *keyB : read(b));
}

bool FriendListUI::onAddClicked(const CEGUI::EventArgs&)
{
    fire("UI_addFriendUIShow", DynamicProperty());
    return true;
}

bool FriendListUI::onDeleteClicked(const CEGUI::EventArgs&)
{
    CEGUI::ItemEntry* selected = list ? list->getFirstSelectedItem() : nullptr;
    if (!selected) {
        return true;
    }
    // Read before the removal, since the row and its user strings are gone after it.
    const std::string casId = userString(selected, "Cas_ID");
    // The pointer is cleared before its entry is erased. Should the list compare this row once
    // more, `rowBefore` falls back to the user strings and doesn't read a dead key.
    selected->setUserData(nullptr);
    keys.erase(casId);
    list->clearAllSelections();
    // The row goes at once, before the service answers; the list destroys what it takes out.
    list->removeItem(selected);
    DynamicProperty removal;
    removal.set("cas_id", PropertyValue(casId));
    fire("UI_delFriend", removal);
    return true;
}

bool FriendListUI::onSendClicked(const CEGUI::EventArgs&)
{
    DynamicProperty post;
    // The text goes out as typed, even when empty; deciding what to do with it is left to the
    // event's handler.
    post.set("message", PropertyValue(messageBox ? ceguiStringToUtf8(messageBox->getText()) : std::string()));
    fire("UI_updateMsg", post);
    return true;
}

bool FriendListUI::onMessageActivated(const CEGUI::EventArgs&)
{
    if (auto* box = dynamic_cast<CEGUI::Editbox*>(messageBox)) {
        // With everything selected, the first key typed replaces the old message.
        box->setSelection(0, box->getText().length());
    }
    if (hint) {
        hint->hide();
    }
    return true;
}

bool FriendListUI::onMessageDeactivated(const CEGUI::EventArgs&)
{
    if (hint && messageBox) {
        // The hint returns only over an empty box, so it doesn't cover text the player has left
        // there.
        hint->setVisible(messageBox->getText().empty());
    }
    return true;
}

bool FriendListUI::onRowClicked(const CEGUI::EventArgs& args)
{
    const auto& mouse = static_cast<const CEGUI::MouseEventArgs&>(args);
    if (mouse.button != CEGUI::RightButton) {
        // Other buttons are reported as unhandled, so a left click can still go on to other
        // handlers.
        return false;
    }
    const CEGUI::Window* row = mouse.window;
    const std::string gameKey = gameStatusKey ? gameStatusKey() : std::string();
    const std::string gameValue = gameKey.empty() ? std::string() : userString(row, gameKey.c_str());
    RightClickMenu* menu = RightClickMenu::getSingletonPtr();
    if (!gameValue.empty()) {
        const std::vector<std::string> fields = pieces(gameValue);
        double roleId = 0.0;
        // The player menu needs the numeric role id from the fourth field. With "S1,30,Ann,7" it
        // is built for "Ann" with id 7; a value without a usable id opens no menu.
        if (fields.size() < 4 || !MessageFields::parseNumber(fields[3], roleId)) {
            return false;
        }
        if (const auto& build = sceneNeighbours().buildPlayerMenu) {
            build(fields[2], 0x1FF, "CharacterCommonMenu", roleId);
        }
        if (menu) {
            menu->popup(mouse);
        }
        return true;
    }
    // In relay mode a friend outside this game gets no menu, yet the click counts as handled.
    if (FriendCtrl::relayMode() || !menu) {
        return true;
    }
    menu->beginMenu("NexFriendMenu", false);
    menu->addItem(getText("UI_WHISPER_NEX_FRIEND").toUtf8(), "UI_Whisper_NEX_Firend", "");
    menu->addItem(getText("UI_CHAR_NEX_INFO").toUtf8(), "UI_Char_Nex_Info", "");
    // The context is replaced whole, so nothing from an earlier menu remains, and it is filled
    // before the menu pops up.
    menu->context = DynamicProperty();
    menu->context.set("NexName", PropertyValue(userString(row, "NexName")));
    menu->popup(mouse);
    return true;
}
