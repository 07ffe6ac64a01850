/*
 * Builds the chat window and its input line from two layouts, owns the chat tabs and turns what
 * the player types into "Chat_Speak" events. The constructor fills chatMsg first, then init()
 * creates the windows, subscribes the handlers, announces the standard channels and adds the tabs.
 * The current channel is held twice, as channelClass and as the text of channelButton; the add,
 * delete and change handlers set both, and sendInput() reads both. Both root windows share one
 * size and position, so resizing and the offset event go through each of them. Changes in size go
 * to the client settings, and player-made tabs come back from the role's settings.
 */
#include "ChatUI.h"

#include "GUICompat.h"
#include "GlobalDefine.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "PathDefine.h"
#include "QOREngine.h"
#include "RightClickMenu.h"
#include "TextHelpers.h"
#include "WindowUtils.h"
#include "WordFilter.h"

#include <CEGUI/CEGUI.h>
#include <OgreRenderWindow.h>
#include <OgreLogManager.h>

#include <algorithm>
#include <cctype>

const char* const ChatUI::kKeyListenerName = "ChatKeyLister";

static_assert(ChatUI::kMaxInputLength == ChatMsg::kMaxTextChars,
              "a line shows as much of a player's text as the input box takes");

namespace {

// Limits used by setChatSize(): the width is in pixels, while the two heights are shares of the
// game window's height.
const float kMinWidth = 200.0f;
const float kMaxHeightShare = 0.71428573f;
const float kMinHeightShare = 0.12571429f;

CEGUI::Window* find(const char* name)
{
    return Kest::GUICompat::findWindow(name);
}

void fire(const std::string& eventName, const DynamicProperty& args)
{
    EventManager::getSingleton().fireEvent(eventName, args);
}

std::string text(const char* id)
{
    return getText(id).toUtf8();
}

// Does nothing while there is no log manager, so callers need not check for one.
void logLine(const std::string& line)
{
    if (Ogre::LogManager::getSingletonPtr()) {
        Ogre::LogManager::getSingleton().logMessage(line);
    }
}

// A client setting of the given type; the fallback (with a log line) when it is missing or
// of another type.
PropertyValue setting(const char* key, MessageFields::Type type, const PropertyValue& fallback)
{
    // The type is compared before the value is handed out, so a caller may read the result with
    // the getter of the type it asked for, provided its fallback has that type too. Without a
    // GlobalDefine the fallback is returned with no log line.
    GlobalDefine* global = GlobalDefine::getSingletonPtr();
    if (global && global->config.isExist(key) && global->config.get(key).type() == type) {
        return global->config.get(key);
    }
    if (global) {
        logLine(std::string("Chat: the setting \"") + key + "\" is missing or of another type; its default is used");
    }
    return fallback;
}

// Maps a channel item's id to the room class that sendInput() puts in "RoomClass". Any id outside
// the four fixed ones counts as a private room, which is how ids such as "p-Friends" are handled.
std::string channelClassOf(const std::string& id)
{
    if (id == "map") {
        return "Map";
    }
    if (id == "party") {
        return "Team";
    }
    if (id == "army") {
        return "Army";
    }
    if (id == "union") {
        return "Union";
    }
    return "PrivateRoom";
}

// False when there is no input manager or keyboard, so a line is then sent as ordinary speech.
bool keyboardModifier(OIS::Keyboard::Modifier modifier)
{
    Kest::InputManager* inputs = Kest::InputManager::getSingletonPtr();
    OIS::Keyboard* keyboard = inputs ? inputs->getKeyboard() : nullptr;
    return keyboard && keyboard->isModifierDown(modifier);
}

// Returns 0 without an engine; setChatSize() then computes a negative limit and falls back to its
// minimum width.
float gameWindowWidth()
{
    Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr();
    return engine ? static_cast<float>(engine->GetWindow().getWidth()) : 0.0f;
}

// Returns 0 without an engine. onSizeMouseMove() divides by this value and therefore tests it
// first.
float gameWindowHeight()
{
    Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr();
    return engine ? static_cast<float>(engine->GetWindow().getHeight()) : 0.0f;
}

// An image that draws another: chat lines name the platform's mark in the older
// "set:X image:Y" form, which CEGUI 0.8's markup parser takes as a plain image name.
class AliasImage : public CEGUI::Image {
public:
    explicit AliasImage(const CEGUI::String& imageName) : name(imageName) {}
    // The image type registered with CEGUI must be constructible from XML attributes as well as
    // from a plain name.
    explicit AliasImage(const CEGUI::XMLAttributes& attributes) : name(attributes.getValueAsString("name")) {}

    const CEGUI::String& getName() const override { return name; }
    // Until a target is set, the alias measures zero by zero and draws nothing, so a half-made
    // alias does no harm to a layout pass.
    const CEGUI::Sizef& getRenderedSize() const override { return target ? target->getRenderedSize() : none; }
    const CEGUI::Vector2f& getRenderedOffset() const override { return target ? target->getRenderedOffset() : origin; }
    void render(CEGUI::GeometryBuffer& buffer, const CEGUI::Rectf& area, const CEGUI::Rectf* clip,
                const CEGUI::ColourRect& colours) const override
    {
        if (target) {
            target->render(buffer, area, clip, colours);
        }
    }
    // Nothing to rescale here: the size and offset are read from the target at each call, and the
    // target is registered with the ImageManager in its own right.
    void notifyDisplaySizeChanged(const CEGUI::Sizef&) override {}

    // Not owned. It points into the ImageManager, so the target image has to stay defined for as
    // long as the alias is drawn.
    const CEGUI::Image* target = nullptr;

private:
    CEGUI::String name;
    CEGUI::Sizef none{0, 0};
    CEGUI::Vector2f origin{0, 0};
};

// Registers olderForm as an image name that draws the converted image. It changes nothing when the
// name is already defined, which makes repeated calls harmless, or when the target is missing,
// since fetching an undefined image would throw.
void defineOlderImageName(const char* olderForm)
{
    CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
    const CEGUI::String target = Kest::GUICompat::convertImageReference(olderForm);
    if (images.isDefined(olderForm) || !images.isDefined(target)) {
        return;
    }
    // The ImageManager outlives a ChatUI, so the type may already be there from an earlier one;
    // adding the same type twice is an error.
    if (!images.isImageTypeAvailable("QorAliasImage")) {
        images.addImageType<AliasImage>("QorAliasImage");
    }
    // The cast holds because "QorAliasImage" is registered just above to create AliasImage
    // objects.
    static_cast<AliasImage&>(images.create("QorAliasImage", olderForm)).target = &images.get(target);
}

} // namespace

ChatUI::ChatUI() : ChatUI(Neighbours()) {}

ChatUI::ChatUI(Neighbours neighbours)
{
    // chatMsg gets its filter, blacklist and switch before init(), because init() fires events and
    // builds tabs that may already bring chat traffic.
    chatMsg.wordFilter = neighbours.wordFilter;
    chatMsg.isBlacklisted = std::move(neighbours.isBlacklisted);
    chatMsg.battleLogFlag = neighbours.battleLogSwitch;
    armyAbbr = std::move(neighbours.armyAbbr);
    if (PathDefine* paths = PathDefine::getSingletonPtr()) {
        chatMsg.rootFolder = paths->rootPath.getString();
    }
    init();
    subscribeEvent("UI_CharStatePosChange", &ChatUI::onCharStatePosChange);
    subscribeEvent("UI_FontSizeChange", &ChatUI::onFontSizeChange);
    // Fired after the subscription to "UI_CharStatePosChange" and after init(), so that an answer
    // arriving during this call finds both the handler and the windows it moves.
    fire("UI_GetStatePos", DynamicProperty());
    if (Kest::InputManager* inputs = Kest::InputManager::getSingletonPtr()) {
        inputs->addKeyListener(this, kKeyListenerName);
    }
    // Set here as well because onAddChannelItem() assigns the class only when the button has no
    // text. If the layout gives the button a text, init() leaves channelClass untouched.
    channelClass = "Map";
}

ChatUI::~ChatUI()
{
    // The input manager holds a plain pointer to this object, so it is withdrawn before anything
    // the key handlers use is torn down.
    if (Kest::InputManager* inputs = Kest::InputManager::getSingletonPtr()) {
        inputs->removeKeyListener(static_cast<Kest::KeyListener*>(this));
    }
    // The tabs go before the root windows, since they keep pointers to panes and lists that live
    // below chatRoot.
    for (ChatTab* tab : tabs) {
        delete tab;
    }
    tabs.clear();
    if (chatRoot && windows) {
        windows->destroyWindow(chatRoot);
    }
    if (inputRoot && windows) {
        windows->destroyWindow(inputRoot);
    }
}

void ChatUI::init()
{
    // chatRoot doubles as the "already built" mark; a second call would subscribe every handler
    // twice and add the standard tabs again.
    if (chatRoot) {
        return;
    }
    windows = CEGUI::WindowManager::getSingletonPtr();
    defineOlderImageName(ChatMsg::kPlatformMark);
    // A window already in the GUI tree is reused, and the layout is loaded only when none is
    // found.
    chatRoot = find("ChatRoot");
    if (!chatRoot) {
        chatRoot = loadLayout("Chat.layout");
    }
    inputRoot = find("ChatInputRoot");
    if (!inputRoot) {
        inputRoot = loadLayout("ChatInput.layout");
    }
    if (CEGUI::Window* parent = chatParent()) {
        parent->addChild(chatRoot);
        parent->addChild(inputRoot);
    }
    tabControl = find("ChatRoot/Chat");
    // Pass-through lets the mouse reach what lies behind the empty parts of the chat. It applies
    // to each window separately, so the containers inside the tab control need it too, while
    // buttons below them can still be hit.
    chatRoot->setMousePassThroughEnabled(true);
    inputRoot->setMousePassThroughEnabled(true);
    tabControl->setMousePassThroughEnabled(true);
    for (std::size_t i = 0; i < tabControl->getChildCount(); ++i) {
        CEGUI::Window* child = tabControl->getChildAtIdx(i);
        if (child->getType() == "Skined/ChatTabContentPane" || child->getType() == "Skined/ChatTabButtonPane") {
            child->setMousePassThroughEnabled(true);
        }
    }
    // Stays mounted but invisible; setSelectedListLook() and the resize handlers show it by
    // changing its alpha.
    background = find("ChatRoot/imgChatBack");
    background->setAlpha(0.0f);
    background->setMousePassThroughEnabled(true);

    input = static_cast<CEGUI::Editbox*>(find("ChatInputRoot/Input"));
    input->subscribeEvent(CEGUI::Window::EventKeyDown, CEGUI::Event::Subscriber(&ChatUI::onInputKeyDown, this));
    input->setMaxTextLength(kMaxInputLength);
    // Font names are taken to end in a two-character size. An input font called "Chat10" gives the
    // base "Chat", and a size setting of "12" then selects "Chat12". A name shorter than two
    // characters is kept whole.
    const std::string inputFont = input->getFont() ? ceguiStringToUtf8(input->getFont()->getName()) : "";
    fontBase = inputFont.size() >= 2 ? inputFont.substr(0, inputFont.size() - 2) : inputFont;
    // No tab exists yet, so this only stores the base and size; addTab() applies them to each tab
    // as it is made.
    setChatFont(fontBase, setting("FontSize", MessageFields::String, PropertyValue("10")).getString());

    input->subscribeEvent(CEGUI::Window::EventActivated, CEGUI::Event::Subscriber(&ChatUI::onInputActivated, this));
    input->subscribeEvent(CEGUI::Window::EventDeactivated,
                          CEGUI::Event::Subscriber(&ChatUI::onInputDeactivated, this));
    find("ChatRoot/btnNewTab")
        ->subscribeEvent(CEGUI::PushButton::EventClicked, CEGUI::Event::Subscriber(&ChatUI::onNewTabClicked, this));
    channelButton = find("ChatInputRoot/btnChannel");
    channelButton->subscribeEvent(CEGUI::Window::EventMouseClick,
                                  CEGUI::Event::Subscriber(&ChatUI::onChannelClicked, this));

    subscribeEvent("UI_EnterChat", &ChatUI::onEnterChat);
    subscribeEvent("UI_AddChannelItem", &ChatUI::onAddChannelItem);
    subscribeEvent("UI_DelChannelItem", &ChatUI::onDelChannelItem);
    subscribeEvent("UI_SetInputChat", &ChatUI::onSetInputChat);
    subscribeEvent("UI_Chat_Channel_Change", &ChatUI::onChannelChange);
    subscribeEvent("UI_ChatTab_Close", &ChatUI::onTabClose);
    input->deactivate();

    // These go out as events after the subscriptions above, so this object's own handler receives
    // them too. "map" is first on purpose: the first item names a channel button that is still
    // empty.
    const std::pair<const char*, const char*> channels[] = {
        {"UI_CHAT_MAP_ROOM", "map"},
        {"UI_CHAT_PARTY_ROOM", "party"},
        {"UI_CHAT_ARMY_ROOM", "army"},
        {"UI_CHAT_UNION_ROOM", "union"},
    };
    for (const auto& channel : channels) {
        DynamicProperty item;
        item.set("text", PropertyValue(text(channel.first)));
        item.set("id", PropertyValue(channel.second));
        fire("UI_AddChannelItem", item);
    }

    sizeButton = find("ChatRoot/btnSize");
    sizeButton->subscribeEvent(CEGUI::Window::EventMouseButtonDown,
                               CEGUI::Event::Subscriber(&ChatUI::onSizeMouseDown, this));
    sizeButton->subscribeEvent(CEGUI::Window::EventMouseButtonUp,
                               CEGUI::Event::Subscriber(&ChatUI::onSizeMouseUp, this));
    sizeButton->subscribeEvent(CEGUI::Window::EventMouseMove,
                               CEGUI::Event::Subscriber(&ChatUI::onSizeMouseMove, this));
    resizing = false;

    // The two standard tabs have to be added first, because they take the numbers 0 and 1 and
    // onTabClose() refuses to close exactly those numbers.
    nextTabNumber = 0;
    ChatTabInfo everything;
    everything.scene = everything.party = everything.army = everything.unionRoom = true;
    everything.name = text("UI_CHAT_DEFAULT_CHANNEL");
    addTab(everything);
    ChatTabInfo battleLog;
    battleLog.battleLog = true;
    battleLog.name = text("UI_CHAT_BATTLE_LOG");
    addTab(battleLog);

    // setChatSize() clamps what was stored and writes the result back, so a setting that is out of
    // range is corrected at start.
    setChatSize(static_cast<float>(setting("ChatWidth", MessageFields::Float, PropertyValue(450.0)).getDouble()),
                static_cast<float>(
                    setting("ChatHeightPercent", MessageFields::Float, PropertyValue(0.2142857)).getDouble()));

    GlobalDefine* global = GlobalDefine::getSingletonPtr();
    if (global && global->roleConfig.isExist("Tabs") && global->roleConfig.get("Tabs").type() == MessageFields::String &&
        !global->roleConfig.get("Tabs").getString().empty()) {
        // Declared outside the try block: when decoding throws, the map is still empty and the
        // loop below adds nothing. Stored tabs come in name order, and one whose name is already
        // open is dropped by addTab().
        std::map<std::string, ChatTabInfo> stored;
        try {
            stored = decodeChatTabs(global->roleConfig.get("Tabs").getString());
        } catch (...) {
            logLine("Chat tabs: the setting \"Tabs\" cannot be read; the stored tabs are ignored");
        }
        for (const auto& entry : stored) {
            addTab(entry.second);
        }
    }
}

// Takes ownership of a new tab through the tabs list; onTabClose() and the destructor delete it. A
// refused tab uses up no number, so numbers stay consecutive as tabs are added, and numbers of
// closed tabs are not given out again.
void ChatUI::addTab(ChatTabInfo info)
{
    ChatTab* tab = new ChatTab();
    if (!tab->build(nextTabNumber, this, info)) {
        logLine("Chat tabs: no tab \"" + info.name + "\": a tab of that name is open");
        delete tab;
        return;
    }
    ++nextTabNumber;
    tabs.push_back(tab);
    tab->setFont(fontBase + fontSize);
}

void ChatUI::setChatFont(const std::string& base, const std::string& size)
{
    fontBase = base;
    fontSize = size;
    for (ChatTab* tab : tabs) {
        tab->setFont(base + size);
    }
}

void ChatUI::setChatSize(float width, float heightPercent)
{
    // The upper limit is applied first, so the minimum wins in a narrow window: at 250 pixels the
    // limit is 150, and the width ends at 200.
    width = std::min(width, gameWindowWidth() - 100.0f);
    if (width < kMinWidth) {
        width = kMinWidth;
    }
    heightPercent = std::max(std::min(heightPercent, kMaxHeightShare), kMinHeightShare);
    // The pixel offset belongs to onCharStatePosChange(); it is read here and put back below, so a
    // resize does not undo that shift.
    const float offset = chatRoot->getYPosition().d_offset;
    for (CEGUI::Window* root : {chatRoot, inputRoot}) {
        root->setSize(CEGUI::USize(CEGUI::UDim(0, width), CEGUI::UDim(heightPercent, 0)));
        // Both roots are anchored at the bottom. A share of 0.25 puts the top edge at 0.75 of the
        // parent's height, plus the offset, so growing moves the top edge and not the bottom one.
        root->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 0), CEGUI::UDim(1.0f - heightPercent, offset)));
    }
    if (GlobalDefine* global = GlobalDefine::getSingletonPtr()) {
        global->config.set("ChatWidth", PropertyValue(static_cast<double>(width)));
        global->config.set("ChatHeightPercent", PropertyValue(static_cast<double>(heightPercent)));
    }
}

CEGUI::Window* ChatUI::chatParent()
{
    // Before the main screen has a root window of its own, the GUI sheet stands in for it.
    CEGUI::Window* root = mainScreenRootWindow();
    return root ? root : Kest::GUICompat::activeSheet();
}

// Matches the control's selected page to a tab by its pane pointer. Returns null when there are no
// pages, or when the page belongs to none of the tabs, so callers must test the result.
ChatTab* ChatUI::selectedTab() const
{
    CEGUI::TabControl* control = static_cast<CEGUI::TabControl*>(tabControl);
    if (tabs.empty() || control->getTabCount() == 0) {
        return nullptr;
    }
    CEGUI::Window* page = control->getTabContentsAtIndex(control->getSelectedTabIndex());
    for (ChatTab* tab : tabs) {
        if (tab->getPane() == page) {
            return tab;
        }
    }
    return nullptr;
}

ChatTab* ChatUI::findTab(int number) const
{
    for (ChatTab* tab : tabs) {
        if (tab->getNumber() == number) {
            return tab;
        }
    }
    return nullptr;
}

// While raised, the selected tab's list takes the mouse and the background shows; otherwise clicks
// pass through the list. The early return matters because init() deactivates the input before the
// first tab exists.
void ChatUI::setSelectedListLook(bool raised)
{
    if (tabs.empty()) {
        return;
    }
    if (ChatTab* tab = selectedTab()) {
        tab->getList()->setMousePassThroughEnabled(!raised);
    }
    background->setAlpha(raised ? 1.0f : 0.0f);
}

Kest::InputResult ChatUI::keyPressed(const OIS::KeyEvent& e)
{
    if (e.key == OIS::KC_LCONTROL || e.key == OIS::KC_RCONTROL) {
        setSelectedListLook(true);
    }
    // Ctrl is only observed here and never consumed, so other key listeners still receive it.
    return Kest::InputResult::NotHandled;
}

Kest::InputResult ChatUI::keyReleased(const OIS::KeyEvent& e)
{
    if (e.key == OIS::KC_LCONTROL || e.key == OIS::KC_RCONTROL) {
        setSelectedListLook(false);
    }
    return Kest::InputResult::NotHandled;
}

// Finds the button that belongs to a pane by looking inside the tab control's automatic button
// pane. The dynamic cast skips children that are not tab buttons; null means that no button
// targets the pane.
CEGUI::Window* ChatUI::tabButton(CEGUI::Window* pane) const
{
    if (!tabControl || !tabControl->isChild("__auto_TabPane__Buttons")) {
        return nullptr;
    }
    CEGUI::Window* buttons = tabControl->getChild("__auto_TabPane__Buttons");
    for (std::size_t i = 0; i < buttons->getChildCount(); ++i) {
        CEGUI::TabButton* button = dynamic_cast<CEGUI::TabButton*>(buttons->getChildAtIdx(i));
        if (button && button->getTargetWindow() == pane) {
            return button;
        }
    }
    return nullptr;
}

// Reads the digits at the end of a window name: "Tab/Button12" gives 12. No digits give -1, and so
// do more than nine, because nine always fit an int while ten could make std::stoi throw.
int ChatUI::tabNumberFromButtonName(const std::string& fullName)
{
    std::size_t digits = fullName.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(fullName[digits - 1]))) {
        --digits;
    }
    const std::string number = fullName.substr(digits);
    if (number.empty() || number.size() > 9) {
        return -1;
    }
    return std::stoi(number);
}

bool ChatUI::onTabButtonClicked(const CEGUI::EventArgs& args)
{
    const CEGUI::MouseEventArgs& mouse = static_cast<const CEGUI::MouseEventArgs&>(args);
    // Happens for every mouse button, so that clicking a tab does not leave the chat lying over
    // other windows.
    chatRoot->moveToBack();
    if (mouse.button != CEGUI::RightButton) {
        return true;
    }
    RightClickMenu* menu = RightClickMenu::getSingletonPtr();
    const int number = tabNumberFromButtonName(ceguiStringToUtf8(Kest::GUICompat::fullName(mouse.window)));
    if (!menu || number < 0) {
        return true;
    }
    menu->beginMenu("ChatTabMenu", false);
    menu->addItem(text("UI_MENU_CLOSE"), "UI_ChatTab_Close", "");
    menuTabNumber = number;
    menu->context = DynamicProperty();
    // Stored as a 64-bit integer because onTabClose() accepts "Tabid" only as an Int.
    menu->context.set("Tabid", PropertyValue(static_cast<std::int64_t>(number)));
    menu->popup(mouse);
    return true;
}

int ChatUI::onCharStatePosChange(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", MessageFields::Number}})) {
        return 0;
    }
    // The sign is turned so that a positive value lifts both windows: 40 gives an offset of -40
    // pixels. Only the offset changes; the relative part set by setChatSize() is kept.
    const float offset = -static_cast<float>(MessageFields::number(args, "1"));
    for (CEGUI::Window* root : {chatRoot, inputRoot}) {
        CEGUI::UDim y = root->getYPosition();
        y.d_offset = offset;
        root->setYPosition(y);
    }
    return 0;
}

int ChatUI::onFontSizeChange(const std::string& name, const DynamicProperty& args)
{
    if (MessageFields::accept(name, args, {{"size", MessageFields::String}})) {
        setChatFont(fontBase, args.get("size").getString());
    }
    return 0;
}

int ChatUI::onEnterChat(const std::string&, const DynamicProperty&)
{
    input->activate();
    return 0;
}

// Turns a marked-up line into plain text: "[a]hi" gives "hi", and an escaped "\[x]" gives "[x]".
// As the search starts two characters on, a "]" directly after the "[" does not close the tag, so
// "[]x]y" gives "y".
std::string ChatUI::stripMarkup(const std::string& text)
{
    // One pass, so that a long row's text costs its length: a tag is dropped from its "[" to
    // the first "]" from two characters after it, a "[" after a backslash stays, and then
    // every backslash goes.
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '[' && !(at > 0 && text[at - 1] == '\\')) {
            const std::size_t close = text.find(']', at + 2);
            if (close == std::string::npos) {
                // No tag closes: the rest stays as it is.
                for (; at < text.size(); ++at) {
                    if (text[at] != '\\') {
                        out += text[at];
                    }
                }
                // Stopping here is correct for later brackets too: with no "]" ahead of this one
                // there is none ahead of them, and searching again for each would make the cost
                // quadratic.
                break;
            }
            at = close + 1;
            continue;
        }
        if (c != '\\') {
            out += c;
        }
        ++at;
    }
    return out;
}

int ChatUI::onSetInputChat(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"text", MessageFields::String}})) {
        return 0;
    }
    // The box takes what a player may type, no more: a longer text would never be sent.
    input->setText(
        utf8ToCEGUIString(capCharacters(stripMarkup(args.get("text").getString()), kMaxInputLength)));
    // The caret goes to the end so that the player can type on after the inserted text.
    input->setCaretIndex(input->getText().length());
    return 0;
}

int ChatUI::onAddChannelItem(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"id", MessageFields::String}, {"text", MessageFields::String}})) {
        return 0;
    }
    const std::string id = args.get("id").getString();
    // Private room ids carry the prefix "p-", and the key in privateRooms is the rest: "p-Friends"
    // counts under "Friends". A room announced twice has a count of 2.
    if (id.compare(0, 2, "p-") == 0) {
        ++privateRooms[id.substr(2)];
    }
    if (channelButton->getText().empty()) {
        channelButton->setText(utf8ToCEGUIString(args.get("text").getString()));
        channelClass = channelClassOf(id);
    }
    return 0;
}

int ChatUI::onDelChannelItem(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"id", MessageFields::String}})) {
        return 0;
    }
    std::string room = args.get("id").getString();
    // The prefix is optional here, unlike in onAddChannelItem(); the lookup always uses the bare
    // room name.
    if (room.compare(0, 2, "p-") == 0) {
        room = room.substr(2);
    }
    auto it = privateRooms.find(room);
    if (it == privateRooms.end()) {
        return 1;
    }
    if (--it->second <= 0) {
        channelButton->setText(utf8ToCEGUIString(text("UI_CHAT_MAP_ROOM")));
        channelClass = "Map";
    }
    return 0;
}

int ChatUI::onChannelChange(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args,
                               {{"NowItemData", MessageFields::String},
                                {"NowItemText", MessageFields::String},
                                {"ExitID", MessageFields::String, true}})) {
        return 0;
    }
    // With "ExitID" present, the change applies only if the class being left is the current one.
    // An "ExitID" of "Team" is ignored while the player talks to "Army", so leaving one room does
    // not disturb another choice.
    if (args.isExist("ExitID") && args.get("ExitID").getString() != channelClass) {
        return 0;
    }
    channelButton->setText(utf8ToCEGUIString(args.get("NowItemText").getString()));
    channelClass = channelClassOf(args.get("NowItemData").getString());
    return 0;
}

int ChatUI::onTabClose(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"Tabid", MessageFields::Int}})) {
        return 0;
    }
    const std::int64_t number = args.get("Tabid").getInteger();
    // The two standard tabs cannot be closed.
    if (number == 0 || number == 1) {
        return 0;
    }
    for (auto it = tabs.begin(); it != tabs.end(); ++it) {
        if ((*it)->getNumber() == number) {
            // The pointer is copied before erase() invalidates the iterator, which is also why the
            // loop must break. The stored record is removed while the tab still exists to name it.
            ChatTab* tab = *it;
            tabs.erase(it);
            tab->removeFromSettings();
            delete tab;
            break;
        }
    }
    return 0;
}

void ChatUI::sendInput()
{
    const std::string typed = ceguiStringToUtf8(input->getText());
    // The length is compared in characters of the CEGUI string, not in UTF-8 bytes. A blank line
    // is not sent and stays in the box, but the box still loses the focus at the end.
    if (!removeSpaces(typed).empty() && input->getText().length() <= static_cast<std::size_t>(kMaxInputLength)) {
        DynamicProperty speak;
        speak.set("RoomClass", PropertyValue(channelClass));
        // A private room is addressed by name, and that name is taken from the button's text; the
        // other classes need none.
        speak.set("RoomName",
                  PropertyValue(channelClass == "PrivateRoom" ? ceguiStringToUtf8(channelButton->getText()) : ""));
        speak.set("ChatText", PropertyValue(typed));
        std::int64_t yell = 0;
        // Ctrl is tested first, so holding both keys gives 2.
        if (keyboardModifier(OIS::Keyboard::Ctrl)) {
            yell = 2;
        } else if (keyboardModifier(OIS::Keyboard::Shift)) {
            yell = 1;
        }
        speak.set("Yell", PropertyValue(yell));
        // The echo shows the player's army; without a game there is no role, nor an army.
        speak.set("ArmyAbbrName", PropertyValue(armyAbbr ? armyAbbr() : std::string()));
        fire("Chat_Speak", speak);
        // The oldest entry is dropped once the limit is passed, and the cursor returns to 0, so
        // the next arrow up shows the line just sent.
        history.push_back(typed);
        if (history.size() > kHistorySize) {
            history.pop_front();
        }
        historyCursor = 0;
        input->setText("");
    }
    input->deactivate();
}

// historyCursor counts back from the newest entry, starting at 1. With three entries, 1 shows
// index 2 and 3 shows index 0. Callers must keep it between 1 and the size, as 0 would read past
// the end.
void ChatUI::showHistoryEntry()
{
    input->setText(utf8ToCEGUIString(history[history.size() - static_cast<std::size_t>(historyCursor)]));
    input->setCaretIndex(input->getText().length());
}

bool ChatUI::onInputKeyDown(const CEGUI::EventArgs& args)
{
    const CEGUI::KeyEventArgs& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    switch (key.scancode) {
    case CEGUI::Key::Escape:
        input->setText("");
        input->deactivate();
        return false;
    case CEGUI::Key::Return:
    case CEGUI::Key::NumpadEnter:
        sendInput();
        return true;
    case CEGUI::Key::ArrowUp:
        if (!history.empty()) {
            // Stops at the oldest entry instead of wrapping round.
            historyCursor = std::min(historyCursor + 1, static_cast<int>(history.size()));
            showHistoryEntry();
        }
        // Handled: an edit box passes keys it leaves alone on as a second key-down event.
        return true;
    case CEGUI::Key::ArrowDown:
        if (!history.empty()) {
            --historyCursor;
            // Below the newest entry there is nothing further to show, so the text stays and is
            // selected whole; the next character typed replaces it.
            if (historyCursor <= 0) {
                historyCursor = 0;
                input->setSelection(0, input->getText().length());
            } else {
                showHistoryEntry();
            }
        }
        return true;
    default:
        return false;
    }
}

bool ChatUI::onInputActivated(const CEGUI::EventArgs&)
{
    input->setAlpha(1.0f);
    setSelectedListLook(true);
    return true;
}

bool ChatUI::onInputDeactivated(const CEGUI::EventArgs&)
{
    input->setAlpha(0.3f);
    setSelectedListLook(false);
    return true;
}

// Passes a record with no name and no channels, unlike the standard and stored tabs.
bool ChatUI::onNewTabClicked(const CEGUI::EventArgs&)
{
    addTab(ChatTabInfo());
    return true;
}

bool ChatUI::onChannelClicked(const CEGUI::EventArgs&)
{
    RightClickMenu* menu = RightClickMenu::getSingletonPtr();
    if (!menu) {
        return true;
    }
    menu->beginMenu("ChatChannelMenu", true);
    menu->addItem(text("UI_CHAT_MAP_ROOM"), "UI_Chat_Channel_Change", "map");
    const std::pair<const char*, std::pair<const char*, const char*>> offered[] = {
        {"Team", {"UI_CHAT_PARTY_ROOM", "party"}},
        {"Army", {"UI_CHAT_ARMY_ROOM", "army"}},
        {"Union", {"UI_CHAT_UNION_ROOM", "union"}},
    };
    for (const auto& channel : offered) {
        // The map channel is always offered, but these three appear only while chatMsg has a room
        // of that class.
        if (chatMsg.hasRoomOfClass(channel.first)) {
            menu->addItem(text(channel.second.first), "UI_Chat_Channel_Change", channel.second.second);
        }
    }
    for (const auto& room : privateRooms) {
        if (room.second != 0) {
            // The visible text is the bare room name because sendInput() reads the room name from
            // the button, while the "p-" id makes channelClassOf() choose "PrivateRoom".
            menu->addItem(room.first, "UI_Chat_Channel_Change", "p-" + room.first);
        }
    }
    // The menu object is shared with the tab buttons, so a "Tabid" left by their menu is cleared.
    menu->context = DynamicProperty();
    // The popup takes mouse data, so an event is made up here that places the menu at the top edge
    // of the channel button, whatever the real pointer position.
    CEGUI::MouseEventArgs at(channelButton);
    at.position = CEGUI::Vector2f(2.0f, channelButton->getUnclippedOuterRect().get().d_min.d_y);
    at.button = CEGUI::LeftButton;
    menu->popup(at, true);
    return true;
}

bool ChatUI::onSizeMouseDown(const CEGUI::EventArgs& args)
{
    if (static_cast<const CEGUI::MouseEventArgs&>(args).button == CEGUI::LeftButton) {
        resizing = true;
        background->setAlpha(1.0f);
    }
    return true;
}

bool ChatUI::onSizeMouseUp(const CEGUI::EventArgs& args)
{
    if (static_cast<const CEGUI::MouseEventArgs&>(args).button == CEGUI::LeftButton) {
        resizing = false;
        background->setAlpha(0.0f);
    }
    return true;
}

// The pointer sets the top right corner: its x is the new width, as the chat starts at x 0, and
// its distance to the chat's bottom edge is the new height. In a window 1000 high with the top at
// 750 and a height of 250, a pointer at 600 gives (750 - 600 + 250) / 1000 = 0.4. setChatSize()
// does the clamping.
bool ChatUI::onSizeMouseMove(const CEGUI::EventArgs& args)
{
    if (!resizing) {
        return true;
    }
    const CEGUI::Vector2f& mouse = static_cast<const CEGUI::MouseEventArgs&>(args).position;
    const float height = gameWindowHeight();
    if (height <= 0.0f) {
        return true;
    }
    const float top = chatRoot->getYPosition().d_scale * height + chatRoot->getYPosition().d_offset;
    setChatSize(mouse.d_x, (top - mouse.d_y + chatRoot->getPixelSize().d_height) / height);
    return true;
}
