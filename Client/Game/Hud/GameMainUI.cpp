/*
 * Builds the main game screen with CEGUI and keeps it up to date: it loads or adopts the window
 * tree, caches the widgets it changes, and turns named events into new texts, markers and
 * positions. Handlers that read fields check the message with MessageFields::accept before they
 * touch a widget. Clicks leave as named events that open dialogs, or as numbered requests on the
 * current connection. The stamina fields stored by onSetUserInfo are a base from which showStamina
 * works out the present value, both on messages and on timer ticks. Three subscriptions on the
 * global event set also bring in moves and activations of windows outside this screen.
 */
#include "GameMainUI.h"

#include "EngineLog.h"
#include "FormattedText.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GlobalDefine.h"
#include "ItemHelper.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MainWindow.h"
#include "MessageFields.h"
#include "MessageProcessor.h"
#include "QOREngine.h"
#include "TextFormat.h"
#include "TimerManager.h"
#include "Vizizozuve.h"
#include "WholeNumber.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <OgreRenderWindow.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <limits>

// Used both to look for a root that already stands and to bind the drop handler, so it has to
// match the root's name in the layout.
const char* const GameMainUI::kRootName = "GameMainRoot";
// The key under which the timer is added, started, stopped and removed; one differing spelling
// would leave the timer running with a pointer to a destroyed HUD.
const char* const GameMainUI::kStaminaTimer = "tired_increase";

namespace {

using MessageFields::Float;
using MessageFields::Int;
using MessageFields::String;

// Set while the HUD moves a window itself, so that the moves it makes are not checked again.
bool movingWindow = false;

const char* const kSystemBar = "GameMainRoot/SystemControlBar";
const char* const kQuestNew = "GameMainRoot/SystemControlBar/btQuestNew";
const char* const kMailNew = "GameMainRoot/SystemControlBar/btMailNew";
const char* const kWishStone = "GameMainRoot/SystemControlBar/btWishStone";
const char* const kGoldCharge = "GameMainRoot/Tile/UserInfo/btGoldCharge";
const char* const kCharge = "GameMainRoot/ExpBar/btnCharge";

// The closing events of a scene change: first those that close a window outright, then the
// dialogs' open events with "ForceClose".
const std::array<const char*, 4> kForceCloseEvents = {"UI_ForceCloseNpcTalk", "UI_ForceHideBattleReportUI",
                                                      "UI_ForceHideSelectAppearanceCharUI",
                                                      "UI_ForceCloseAuction"};
const std::array<const char*, 8> kForceClosedDialogs = {
    "UI_OpenCharactersDlg", "UI_OpenOption",           "UI_OpenStoreDialog", "UI_OpenArmyDialog",
    "UI_OpenQuestDialog",   "UI_ClickInventoryButton", "UI_ClickMailButton", "UI_OpenActiveDialog"};

void fire(const std::string& name, const DynamicProperty& args = DynamicProperty())
{
    EventManager::getSingleton().fireEvent(name, args);
}

// Requests go on the current connection, or nowhere when there is none.
void sendRequest(std::int64_t number)
{
    // A request without a connection is dropped, not queued, so a click made then has to be
    // repeated by the player.
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        DynamicProperty request;
        request.set("0", PropertyValue(number));
        processor->send(request);
    }
}

CEGUI::Window* find(const char* name)
{
    return Kest::GUICompat::findWindow(name);
}

// Takes a null window and does nothing, so callers can hand over a lookup result unchecked. With
// keepZOrder true the window's z-ordering is left as the layout set it; only false writes to it.
void setFlags(CEGUI::Window* window, bool passThrough, bool keepZOrder = true)
{
    if (!window) {
        return;
    }
    window->setMousePassThroughEnabled(passThrough);
    if (!keepZOrder) {
        window->setZOrderingEnabled(false);
    }
}

// A whole number of a double for "%d": clamped into the int range (NaN gives 0).
int wholeInt(double value)
{
    // The clamp comes before the cast because a 64-bit value outside the int range would not
    // survive it: 3000000000 is shown as 2147483647 instead of turning negative.
    return static_cast<int>(std::clamp<std::int64_t>(wholeNumber(value), std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

CEGUI::String utf8(const std::string& text)
{
    return utf8ToCEGUIString(text);
}

// A localised format with its arguments, bounded to the format's length plus `room`.
CEGUI::String formatTip(const char* textId, const std::vector<FormatArg>& args, std::size_t room)
{
    // The bound counts wide characters and is taken before the conversion to CEGUI's string;
    // `room` has to cover what the arguments add to the format.
    const std::wstring format = getText(textId).getWString();
    return toCEGUIString(Kest::AString(formatTextWide(format, args, format.size() + room)));
}

void setImeInput(bool on)
{
    if (MainWindow* window = MainWindow::getSingletonPtr()) {
        window->enableIME(on);
    }
}

bool isEditBoxType(const CEGUI::String& type)
{
    // Looks for the kind anywhere in the type, so the skin's prefix doesn't matter. The leading
    // slash keeps the kinds apart: "/Editbox" doesn't match a type ending in "/MultiLineEditbox",
    // which is why that one has its own entry.
    for (const char* kind : {"/Editbox", "/Inputbox", "/MultiLineEditbox"}) {
        if (type.find(kind) != CEGUI::String::npos) {
            return true;
        }
    }
    return false;
}

// Creates a stopped animation instance aimed at the target window, or returns null when either the
// animation or the window is absent. The caller owns the instance; the destructor hands both of
// the HUD's instances back to the animation manager.
CEGUI::AnimationInstance* animationOn(const char* animation, const char* target)
{
    CEGUI::AnimationManager& animations = CEGUI::AnimationManager::getSingleton();
    CEGUI::Window* window = find(target);
    if (!animations.isAnimationPresent(animation) || !window) {
        // The log line names the animation in both cases, also when it is the target window that
        // wasn't found.
        Kest::engineLog(std::string("[GameMainUI]\tno animation ") + animation);
        return nullptr;
    }
    CEGUI::AnimationInstance* instance = animations.instantiateAnimation(animation);
    instance->setTargetWindow(window);
    instance->stop();
    return instance;
}

} // namespace

// The layout comes first because it can throw. At that point neither the timer nor the global
// event set holds a pointer to this object, which matters since the destructor doesn't run for an
// object whose constructor failed.
GameMainUI::GameMainUI(Neighbours neighbours) : mNeighbours(std::move(neighbours))
{
    // 1.
    mWindows = CEGUI::WindowManager::getSingletonPtr();
    initLayout();
    // 2.
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->addTimer(kStaminaTimer, kStaminaInterval, this, &GameMainUI::updateStaminaBar);
    }
    // 3.
    CEGUI::GlobalEventSet& all = CEGUI::GlobalEventSet::getSingleton();
    const CEGUI::String space = CEGUI::Window::EventNamespace + "/";
    // Moves are fired in the namespace of the elements that windows are.
    mGlobalConnections[0] =
        all.subscribeEvent(CEGUI::Element::EventNamespace + "/" + CEGUI::Element::EventMoved,
                           CEGUI::Event::Subscriber(&GameMainUI::onWindowMoved, this));
    mGlobalConnections[1] =
        all.subscribeEvent(space + CEGUI::Window::EventDeactivated,
                           CEGUI::Event::Subscriber(&GameMainUI::onWindowDeactivated, this));
    mGlobalConnections[2] =
        all.subscribeEvent(space + CEGUI::Window::EventActivated,
                           CEGUI::Event::Subscriber(&GameMainUI::onWindowActivated, this));
    // 4.
    setImeInput(false);
}

// Takes things down in dependency order: first the global subscriptions, so that events fired
// while windows go away no longer reach this object, then the animation instances while their
// target windows still stand, then the window tree.
GameMainUI::~GameMainUI()
{
    for (CEGUI::Event::Connection& connection : mGlobalConnections) {
        if (connection.isValid()) {
            connection->disconnect();
        }
    }
    CEGUI::AnimationManager& animations = CEGUI::AnimationManager::getSingleton();
    for (CEGUI::AnimationInstance* instance : {mWishStoneAnimation, mNewMailAnimation}) {
        if (instance) {
            animations.destroyAnimationInstance(instance);
        }
    }
    // Only a root loaded by initLayout is destroyed. The quest tracker goes with it as its child,
    // so it needs no call of its own.
    if (mRoot && mOwnsRoot) {
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        // Another window may have become the root since; only the HUD's own is taken out of the
        // context, and that before it is destroyed.
        if (gui.getRootWindow() == mRoot) {
            gui.setRootWindow(nullptr);
        }
        mWindows->destroyWindow(mRoot);
    }
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        // The timer holds a raw pointer to this object and would otherwise call into freed memory
        // at its next tick.
        timers->removeTimer(kStaminaTimer);
    }
    // Undoes what the constructor switched off, so whatever comes after the HUD finds the input
    // method on.
    setImeInput(true);
}

// Adopts or loads the window tree, prepares its flags and animations, and only then connects
// handlers. An adopted root brings no quest tracker: mQuestTracker stays null, and the code that
// uses it checks for that.
void GameMainUI::initLayout()
{
    // 1.
    mRoot = find(kRootName);
    if (mRoot) {
        mOwnsRoot = false;
    } else {
        mRoot = loadLayout("GameMain.layout");
        try {
            // When the second layout fails to load, the first must be destroyed here: initLayout
            // runs inside the constructor, so no destructor will follow to do it.
            mQuestTracker = loadLayout("QuestTrack.layout");
        } catch (...) {
            mWindows->destroyWindow(mRoot);
            mRoot = nullptr;
            throw;
        }
    }
    // 2.
    Kest::GUICompat::context().setRootWindow(mRoot);
    // Without this the root, which covers the screen, would take the mouse wherever no other
    // widget lies.
    mRoot->setMousePassThroughEnabled(true);
    // 3.
    if (CEGUI::Window* title = find("GameMainRoot/Title")) {
        setMousePassThroughRecursive(title, true);
        title->setAlwaysOnTop(true);
    }
    if (CEGUI::Window* bar = find(kSystemBar)) {
        bar->setAlwaysOnTop(true);
    }
    // 4.
    for (const char* name : {kSystemBar, "GameMainRoot/SystemControlBar/ShopBack",
                             "GameMainRoot/SystemControlBar/Button", kQuestNew, kMailNew}) {
        // These are backgrounds and markers lying around or over the buttons; letting the mouse
        // through keeps the buttons beneath them clickable.
        setFlags(find(name), true);
    }
    // 5.
    mRoot->show();
    mWishStoneAnimation = animationOn("WishStone", kWishStone);
    if (CEGUI::Window* questNew = find(kQuestNew)) {
        // Both markers start hidden and appear only when onNewQuest or onNewMail asks for them.
        questNew->hide();
    }
    mNewMailAnimation = animationOn("NewOvericon", kMailNew);
    if (CEGUI::Window* mailNew = find(kMailNew)) {
        mailNew->hide();
    }
    // 6.
    if (mQuestTracker) {
        // From here the tracker belongs to the root's tree and is destroyed along with it.
        mRoot->addChild(mQuestTracker);
        mQuestTracker->setMousePassThroughEnabled(true);
        setFlags(find("QuestTrack/Caption"), true);
        mQuestList = find("QuestTrack/List");
        // Anchored to the right edge: on a root 1024 pixels wide it stands at x = 824, y = 200,
        // and it follows the edge when the width changes. onChangeExpBarUIPos later replaces only
        // the y part.
        mQuestTracker->setPosition(CEGUI::UVector2(CEGUI::UDim(1.0f, -200.0f), CEGUI::UDim(0.0f, 200.0f)));
    }
    // 7. to 9.
    bindWidgets();
    initUserInfo();
    // Events are subscribed last, after initUserInfo has cached the widgets. A message handled
    // earlier would find null labels and its texts would be lost without a sign.
    subscribeEvent("UI_SetUserInfo", &GameMainUI::onSetUserInfo);
    subscribeEvent("UI_NewQuest", &GameMainUI::onNewQuest);
    subscribeEvent("UI_NoNewQuest", &GameMainUI::onNoNewQuest);
    subscribeEvent("UI_NewMail", &GameMainUI::onNewMail);
    subscribeEvent("UI_CloseAllSceneWindow", &GameMainUI::onCloseAllSceneWindow);
    subscribeEvent("UI_ChangeExpBarUIPos", &GameMainUI::onChangeExpBarUIPos);
    subscribeEvent("_p_715", &GameMainUI::onChargeInfo);
}

// Connects widgets to handlers from one table, so a new button needs a row here and a method. In
// CEGUI a handler's return value tells whether the event counts as handled: most handlers here
// return true, while those of the two charge buttons return false.
void GameMainUI::bindWidgets()
{
    typedef bool (GameMainUI::*Handler)(const CEGUI::EventArgs&);
    struct Binding {
        const char* window;
        // A reference is enough, since the event names are CEGUI's static strings and outlive the
        // table.
        const CEGUI::String& event;
        Handler handler;
    };
    const CEGUI::String& clicked = CEGUI::PushButton::EventClicked;
    const CEGUI::String& mouseClick = CEGUI::Window::EventMouseClick;
    const Binding bindings[] = {
        {kRootName, CEGUI::Window::EventDragDropItemDropped, &GameMainUI::onItemDroppedOnGround},
        {kWishStone, CEGUI::Window::EventMouseEntersArea, &GameMainUI::onWishStoneEnters},
        {kWishStone, CEGUI::Window::EventMouseLeavesArea, &GameMainUI::onWishStoneLeaves},
        {"GameMainRoot/SystemControlBar/btChar", clicked, &GameMainUI::onCharClicked},
        {"GameMainRoot/SystemControlBar/btTactics", clicked, &GameMainUI::onTacticsClicked},
        {"GameMainRoot/SystemControlBar/btCosmos", clicked, &GameMainUI::onCosmosClicked},
        {"GameMainRoot/SystemControlBar/btForge", clicked, &GameMainUI::onForgeClicked},
        {"GameMainRoot/SystemControlBar/btOption", clicked, &GameMainUI::onOptionClicked},
        {kWishStone, clicked, &GameMainUI::onWishStoneClicked},
        {"GameMainRoot/SystemControlBar/btArmy", clicked, &GameMainUI::onArmyClicked},
        {"GameMainRoot/SystemControlBar/btQuest", clicked, &GameMainUI::onQuestClicked},
        {"GameMainRoot/SystemControlBar/btBrowser", clicked, &GameMainUI::onBrowserClicked},
        {kCharge, mouseClick, &GameMainUI::onChargeClicked},
        {kCharge, CEGUI::Window::EventMouseEntersArea, &GameMainUI::onChargeEnters},
        {kGoldCharge, mouseClick, &GameMainUI::onGoldChargeClicked},
        {"GameMainRoot/SystemControlBar/btInventory", clicked, &GameMainUI::onInventoryClicked},
        {"GameMainRoot/SystemControlBar/btMail", clicked, &GameMainUI::onMailClicked},
        {"GameMainRoot/SystemControlBar/btRole", clicked, &GameMainUI::onRoleClicked},
        {"GameMainRoot/OnlineGift/btIcon", clicked, &GameMainUI::onOnlineGiftClicked},
    };
    for (const Binding& binding : bindings) {
        Kest::GUIManager::subscribeEventIfObjectExist(binding.window, binding.event,
                                                      CEGUI::SubscriberSlot(binding.handler, this));
    }
}

// Looks up the widgets that later updates write to. A lookup may give null, and the methods using
// these pointers test for it, so a layout lacking one of them loses that part of the display and
// nothing else.
void GameMainUI::initUserInfo()
{
    mLabName = find("GameMainRoot/Title/UserInfo/labName");
    mLabLevel = find("GameMainRoot/Title/UserInfo/labLevel");
    mLabUnion = find("GameMainRoot/Title/UserInfo/labUnion");
    mLabArmy = find("GameMainRoot/Title/UserInfo/labArmy");
    mLabRank = find("GameMainRoot/Title/UserInfo/labRank");
    mLabToken = find("GameMainRoot/Title/UserInfo/labToken");
    mLabGold = find("GameMainRoot/Title/UserInfo/labGold");
    mPrivilege = find("GameMainRoot/ExpBar/imgLabPrivilege");
    mStaminaStrip = find("GameMainRoot/ExpBar/imgExpBarStrip/ExpBarStrip");
    mStaminaBar = find("GameMainRoot/ExpBar");
    mStaminaValue = find("GameMainRoot/ExpBar/imgExpBarStripValue");
    mChargeButton = find(kCharge);
    mGoldChargeButton = find(kGoldCharge);

    for (const char* name :
         {"GameMainRoot/Title/ExpBar", "GameMainRoot/Title/ExpBar/imgExpBarStrip", "GameMainRoot/Title"}) {
        setFlags(find(name), true);
    }
    // Plain display labels let the mouse through to what lies under them.
    for (CEGUI::Window* label : {mLabName, mLabLevel, mLabUnion, mLabArmy, mLabRank}) {
        setFlags(label, true);
    }
    // These have to receive the mouse: the token and gold labels show tooltips, and the button is
    // there to be clicked.
    for (CEGUI::Window* window : {mLabToken, mLabGold, mGoldChargeButton}) {
        setFlags(window, false);
    }
    if (CEGUI::Window* userInfo = find("GameMainRoot/Title/UserInfo")) {
        setFlags(userInfo, false);
        userInfo->setTooltipText("");
    }
    // The bar takes the mouse for its tooltip and charge button. Z-ordering is turned off for it
    // and its parts, so a click doesn't raise one of them over the others.
    setFlags(mStaminaBar, false, false);
    for (const char* name :
         {"GameMainRoot/ExpBar/imgExpBarStrip/ExpBarStrip",
          "GameMainRoot/ExpBar/imgExpBarStrip/ExpBarStripBack", "GameMainRoot/ExpBar/imgExpBarStripBox",
          "GameMainRoot/ExpBar/imgExpBarStripValue"}) {
        setFlags(find(name), true, false);
    }
    setFlags(mPrivilege, true);
}

std::string GameMainUI::numberText(double value)
{
    char text[40];
    // With 17 digits, whole values read as integers: 1234567.0 gives "1234567", while 1e17 is the
    // first power of ten shown with an exponent. The longest result, sign and exponent included,
    // stays well below 40 characters.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string GameMainUI::staminaImage(double value, double maximum)
{
    // Written as a negation so that a NaN maximum also lands here, along with zero and negative
    // ones; the division below then has a positive divisor.
    if (!(maximum > 0.0) || value >= maximum) {
        return "ExpBarStripFull";
    }
    // Before the battle date, or below nothing: the emptiest image.
    const double step = value / (maximum / kStaminaImages);
    // With a maximum of 150 each image covers 10 points: 75 gives step 7.5 and image 7, 149 gives
    // 14.9 and image 14. The fmin keeps the index at 14 even if rounding in the division brings
    // the step up to 15, and a NaN step falls to image 0.
    const int index = step > 0.0 ? static_cast<int>(std::fmin(step, kStaminaImages - 1)) : 0;
    return "ExpBarStrip_" + std::to_string(index);
}

// Computes base + (now - battle date) * rate, capped at the maximum. With a base of 50, a rate of
// 0.5 and 60 seconds gone by, the value is 80. The stored base isn't changed, so repeated calls
// add up no error and a late tick does no harm.
double GameMainUI::showStamina()
{
    const std::int64_t nowMs = mNeighbours.serverTime ? mNeighbours.serverTime() : 0;
    // The clock is in milliseconds and is cut to whole seconds, so mBattleDate has to be in
    // seconds and mStaminaIncrease in points per second.
    const double now = static_cast<double>(nowMs / 1000);
    double value = (now - mBattleDate) * mStaminaIncrease + mStamina;
    // Only the upper end is capped here. A server time before the battle date can give a value
    // below the base, even a negative one, and callers receive it as it is.
    if (value >= mMaxStamina) {
        value = mMaxStamina;
    }
    if (mStaminaStrip) {
        setImageProperty(mStaminaStrip, "Image", "qorDefaultSpec3/" + staminaImage(value, mMaxStamina));
        // A maximum of nothing is a full bar; a value below nothing an empty one.
        const double share = mMaxStamina > 0.0 ? std::fmin(std::fmax(value / mMaxStamina, 0.0), 1.0) : 1.0;
        // The share goes into the relative part of the width: 60 of 150 makes the strip 40% as
        // wide as its parent.
        mStaminaStrip->setWidth(CEGUI::UDim(static_cast<float>(share), 0.0f));
    }
    return value;
}

// Applies a partial update: a label whose key is absent keeps its text, so the sender may send
// just what changed. Some keys lead a group and the others are read only with them: "Gift" with
// "Point", "BoundGold" with "UnboundGold", "MaxTired" and "BattleDate" with "Tired".
int GameMainUI::onSetUserInfo(const std::string& name, const DynamicProperty& args)
{
    // Another type than the table's drops the whole update: it never half-applies.
    if (!MessageFields::accept(name, args,
                               {{"Name", String, true},
                                {"SelfCharLevel", Float, true},
                                {"Union", String, true},
                                {"Army", String, true},
                                {"ArmyRank", String, true},
                                {"Point", Float, true},
                                {"Gift", Float, true},
                                {"UnboundGold", Float, true},
                                {"BoundGold", Float, true},
                                {"Tired", Float, true},
                                {"MaxTired", Float, true},
                                {"BattleDate", Float, true},
                                {"TiredIncrease", Float, true},
                                {"Privilege", String, true}})) {
        return 0;
    }
    const auto has = [&args](const char* key) { return args.isExist(key); };
    // Reads an absent number as 0, so the companion of a leading key may be missing; such a value
    // is shown as zero, not left at its former text.
    const auto number = [&args](const char* key) {
        return args.isExist(key) ? args.get(key).getDouble() : 0.0;
    };
    // The width is fitted to each new text, and placeUserInfoRow at the end relies on those
    // widths.
    const auto setLabel = [](CEGUI::Window* label, const std::string& text) {
        if (label) {
            setTextAndFitWidth(label, utf8ToCEGUIString(text));
        }
    };
    if (has("Name")) {
        setLabel(mLabName, "[vert-alignment='centre'][image='qorDefault/NameIcon'][colour='FF9DDDCC']" +
                               args.get("Name").getString());
    }
    if (has("SelfCharLevel")) {
        setLabel(mLabLevel, "[vert-alignment='centre'][image='qorDefault/LevelIcon'][font='QOR_Num10']" +
                                numberText(number("SelfCharLevel")));
    }
    if (has("Union")) {
        setLabel(mLabUnion, "[vert-alignment='centre'][image='qorDefault/UnionIcon'][colour='FFD7FF97']" +
                                args.get("Union").getString());
    }
    if (has("Army")) {
        setLabel(mLabArmy, "[vert-alignment='centre'][image='qorDefault/ArmyIcon'][colour='FFDCB9DC']" +
                               args.get("Army").getString());
    }
    if (has("ArmyRank")) {
        setLabel(mLabRank, args.get("ArmyRank").getString());
    }
    if (has("Point")) {
        // A missing gift count reads as none.
        const double point = number("Point");
        const double gift = number("Gift");
        setLabel(mLabToken, " [vert-alignment='centre'][image='qorDefault/TokenIcon'][font='QOR_Num10']" +
                                numberText(point));
        if (mLabToken) {
            mLabToken->setTooltipText(formatTip("UI_MAINUI_POINT_TIP", {point, gift}, 40));
        }
    }
    if (has("UnboundGold")) {
        const double unbound = number("UnboundGold");
        const double bound = number("BoundGold");
        setLabel(mLabGold, "[vert-alignment='centre'][image='qorDefault/GoldBitsIcon'][font='QOR_Num10']" +
                               numberText(bound) + " [vert-alignment='centre'][image='qorDefault/GoldIcon']" +
                               numberText(unbound));
        if (mLabGold) {
            // The tooltip's arguments go in by position, bound gold before unbound, in the same
            // order as on the label; the localised format has to follow it.
            mLabGold->setTooltipText(formatTip("UI_MAINUI_GOLD_TIP", {bound, unbound}, 60));
        }
    }
    if (has("Tired")) {
        // These become the new base for showStamina. A message with "Tired" but no "MaxTired" sets
        // the maximum to 0, which counts as a full bar.
        mStamina = number("Tired");
        mMaxStamina = number("MaxTired");
        if (has("BattleDate")) {
            mBattleDate = number("BattleDate");
            showStamina();
            char text[32];
            // The text first shows the base as received; the timer's next tick replaces it with
            // the value computed for that moment.
            std::snprintf(text, sizeof text, "%d/%d", wholeInt(mStamina), wholeInt(mMaxStamina));
            setLabel(mStaminaValue, text);
        } else if (mStaminaStrip) {
            // Without a battle date there is nothing to compute from in this message, so the strip
            // is drawn at full width.
            mStaminaStrip->setWidth(CEGUI::UDim(1.0f, 0.0f));
        }
        if (TimerManager* timers = TimerManager::getSingletonPtr()) {
            timers->startTimer(kStaminaTimer);
        }
    }
    // Handled after "Tired" on purpose: that block starts the timer, and a rate of 0 in the same
    // message must have the last word and stop it, since the value no longer changes.
    if (has("TiredIncrease")) {
        mStaminaIncrease = number("TiredIncrease");
        if (TimerManager* timers = TimerManager::getSingletonPtr()) {
            if (mStaminaIncrease == 0.0) {
                timers->stopTimer(kStaminaTimer);
            } else if (mStaminaIncrease == 1.0) {
                timers->startTimer(kStaminaTimer);
            }
        }
    }
    if (has("Privilege") && mPrivilege) {
        const std::string text = buildFormattedText(mPrivilege, args.get("Privilege").getString());
        setTextAndFitWidth(mPrivilege, utf8ToCEGUIString(text));
    }
    // Done once after all labels are set, because any new text can change a width and shift its
    // neighbours.
    placeUserInfoRow();
    return 0;
}

// Lines up the widgets that exist, in the order of this list; missing ones are left out and so
// leave no gap.
void GameMainUI::placeUserInfoRow()
{
    std::vector<CEGUI::Window*> row;
    for (CEGUI::Window* window : {mLabName, mLabLevel, mLabUnion, mLabArmy, mLabRank, mLabGold,
                                  mGoldChargeButton, mLabToken, mPrivilege}) {
        if (window) {
            row.push_back(window);
        }
    }
    layoutWindowsInRow(row, 5.0f, 40.0f);
    if (mPrivilege) {
        // The privilege label gets its own place after the row was laid out, overriding the one it
        // got there: in a parent 1000 pixels wide, x = 155 and y = 2. Being last in the list, it
        // leaves no hole when it moves. The order of the two steps matters.
        mPrivilege->setPosition(CEGUI::UVector2(CEGUI::UDim(0.15f, 5.0f), CEGUI::UDim(0.0f, 2.0f)));
    }
}

// Ignores the elapsed time it is given, since showStamina works from the server's clock. It also
// refreshes the number and the tooltip, which showStamina itself doesn't touch.
void GameMainUI::updateStaminaBar(float)
{
    const double value = showStamina();
    char text[32];
    std::snprintf(text, sizeof text, "%d/%d", wholeInt(value), wholeInt(mMaxStamina));
    if (mStaminaValue) {
        setTextAndFitWidth(mStaminaValue, utf8(text));
    }
    if (mStaminaBar) {
        mStaminaBar->setTooltipText(formatTip("UI_MAINUI_STAMI_TIPS", {wholeInt(value)}, 1024));
    }
}

// Replaces the "Loading..." that onChargeEnters put in the tooltip. Both fields are read without a
// test for their presence, so unlike in onSetUserInfo neither is declared with the extra flag.
int GameMainUI::onChargeInfo(const std::string& name, const DynamicProperty& args)
{
    if (!mChargeButton || !MessageFields::accept(name, args, {{"1", String}, {"2", Float}})) {
        return 0;
    }
    mChargeButton->setTooltipText(utf8(args.get("1").getString()));
    // A number above 0 in "2" disables the button, and onChargeEnters then sends no further query
    // until a later message enables it again.
    mChargeButton->setEnabled(!(args.get("2").getDouble() > 0.0));
    return 0;
}

int GameMainUI::onNewQuest(const std::string&, const DynamicProperty&)
{
    if (CEGUI::Window* marker = find(kQuestNew)) {
        marker->show();
    }
    return 0;
}

int GameMainUI::onNoNewQuest(const std::string&, const DynamicProperty&)
{
    if (CEGUI::Window* marker = find(kQuestNew)) {
        marker->hide();
    }
    return 0;
}

// Keeps both counts between messages, so one that carries a single count leaves the other in
// force: after Mail = 3, a message with only BattleReport = 0 still shows the marker.
int GameMainUI::onNewMail(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"Mail", Int, true}, {"BattleReport", Int, true}})) {
        return 0;
    }
    const auto count = [&args](const char* key) {
        const std::int64_t value = args.get(key).getInteger();
        // Clamped, not just cut to 32 bits: 3000000000 would wrap to a negative number and hide
        // the marker, whereas it is stored here as 2147483647.
        return static_cast<std::int32_t>(
            std::max<std::int64_t>(std::min<std::int64_t>(value, INT32_MAX), INT32_MIN));
    };
    if (args.isExist("Mail")) {
        mUnreadMail = count("Mail");
        if (mUnreadMail > 0) {
            // The whole message is passed on, and a message with both counts above zero fires this
            // event twice, mail first.
            fire("UI_SelectedTab", args);
        }
    }
    if (args.isExist("BattleReport")) {
        mUnreadBattleReports = count("BattleReport");
        if (mUnreadBattleReports > 0) {
            fire("UI_SelectedTab", args);
        }
    }
    CEGUI::Window* marker = find(kMailNew);
    // One marker serves both counts, so it goes away only when neither is above zero.
    const bool unread = mUnreadMail >= 1 || mUnreadBattleReports >= 1;
    if (marker) {
        marker->setVisible(unread);
    }
    if (mNewMailAnimation) {
        if (unread) {
            mNewMailAnimation->start();
        } else {
            mNewMailAnimation->stop();
        }
    }
    return 0;
}

int GameMainUI::onCloseAllSceneWindow(const std::string&, const DynamicProperty&)
{
    for (const char* event : kForceCloseEvents) {
        fire(event);
    }
    // Several of these events are the ones the HUD's own buttons fire to open the dialogs. The
    // field is what sets a closing call apart; fired without it, they would be requests to open.
    DynamicProperty forceClose;
    forceClose.set("ForceClose", PropertyValue(1));
    for (const char* event : kForceClosedDialogs) {
        fire(event, forceClose);
    }
    return 0;
}

// Switches the stamina bar, the gift panel and the quest tracker between two fixed sets of pixel
// positions. An unknown type changes nothing, so the widgets stay where the last known one put
// them.
int GameMainUI::onChangeExpBarUIPos(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"Type", String}})) {
        return 0;
    }
    struct Place {
        float barY, giftX, giftY, trackerY;
    };
    const std::string type = args.get("Type").getString();
    Place place;
    if (type == "City") {
        place = {30.0f, 15.0f, 100.0f, 200.0f};
    } else if (type == "Battle") {
        // The battle's minimap stands lower, down to 250: the tracker's caption starts below it.
        // The bar stands lower too, leaving no room for the gift above the team's portraits at
        // the left edge (from 176 down): the gift stands beside them, right of their column and
        // left of the battle strip, under the bar.
        place = {73.0f, 80.0f, 122.0f, 252.0f};
    } else {
        return 0;
    }
    const auto pixels = [](float value) { return CEGUI::UDim(0.0f, value); };
    if (mStaminaBar) {
        mStaminaBar->setPosition(CEGUI::UVector2(pixels(15.0f), pixels(place.barY)));
    }
    if (CEGUI::Window* gift = find("GameMainRoot/OnlineGift")) {
        gift->setPosition(CEGUI::UVector2(pixels(place.giftX), pixels(place.giftY)));
    }
    if (mQuestTracker) {
        // Only the height changes; the x part set in initLayout keeps the tracker at the right
        // edge.
        mQuestTracker->setYPosition(pixels(place.trackerY));
    }
    return 0;
}

// The event name is put together from the kind of the dragged item: a kind of "Bag" would fire
// "UI_Drag_Bag-Ground". A drop that readItemDrop doesn't recognise fires nothing but still counts
// as handled.
bool GameMainUI::onItemDroppedOnGround(const CEGUI::EventArgs& args)
{
    DynamicProperty drag;
    std::string kind;
    if (readItemDrop(args, drag, kind)) {
        fire("UI_Drag_" + kind + "-Ground", drag);
    }
    return true;
}

// Pushes a frame window back when its top left corner leaves the allowed area. The corner alone is
// tested, so the rest of a large window may reach past the right or bottom edge while its upper
// left part stays within reach.
bool GameMainUI::onWindowMoved(const CEGUI::EventArgs& args)
{
    CEGUI::Window* sheet = Kest::GUICompat::activeSheet();
    if (!sheet || movingWindow) {
        return true;
    }
    // The event belongs to CEGUI's elements, of which windows are only one kind, hence the checked
    // cast. The type string must match the skin's spelling exactly, or frame windows would no
    // longer be held back.
    auto* window = dynamic_cast<CEGUI::Window*>(static_cast<const CEGUI::ElementEventArgs&>(args).element);
    if (!window || window->getType() != "Skined/FrameWindow") {
        return true;
    }
    Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr();
    if (!engine || !engine->getRenderWindowPtr()) {
        return true;
    }
    const float width = static_cast<float>(engine->GetWindow().getWidth());
    const float height = static_cast<float>(engine->GetWindow().getHeight());
    const CEGUI::Sizef sheetSize = sheet->getPixelSize();
    const auto toPixels = [&sheetSize](const CEGUI::UVector2& position) {
        return CEGUI::Vector2f(CEGUI::CoordConverter::asAbsolute(position.d_x, sheetSize.d_width),
                               CEGUI::CoordConverter::asAbsolute(position.d_y, sheetSize.d_height));
    };
    CEGUI::UVector2 position = window->getPosition();
    CEGUI::Vector2f at = toPixels(position);
    // Only the pixel offset is corrected and the relative part stays as it was. On a game window
    // 1024 wide the right limit is 1004, so a window dragged to x = 1100 has 96 taken off its
    // offset.
    if (at.d_x < kMinLeft) {
        position.d_x.d_offset += kMinLeft - at.d_x;
    } else if (at.d_x > width - kRightMargin) {
        position.d_x.d_offset -= at.d_x - (width - kRightMargin);
    }
    at = toPixels(position);
    if (at.d_y < kMinTop) {
        position.d_y.d_offset += kMinTop - at.d_y;
    } else if (at.d_y > height - kBottomMargin) {
        position.d_y.d_offset -= at.d_y - (height - kBottomMargin);
    }
    // setPosition fires the moved event again before it returns; the flag makes that nested call
    // leave at once, so the handler doesn't call itself over and over.
    movingWindow = true;
    window->setPosition(position);
    movingWindow = false;
    return true;
}

bool GameMainUI::onWindowActivated(const CEGUI::EventArgs& args)
{
    CEGUI::Window* window = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    if (window && isEditBoxType(window->getType())) {
        setImeInput(true);
        // Remembers the box by its full name and not by pointer, so nothing dangles if the box is
        // destroyed while it is active.
        mImeEditBox = Kest::GUICompat::fullName(window);
    }
    return true;
}

bool GameMainUI::onWindowDeactivated(const CEGUI::EventArgs& args)
{
    CEGUI::Window* window = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    if (!window) {
        return true;
    }
    const CEGUI::String name = Kest::GUICompat::fullName(window);
    // Reported for each deactivated window, not just edit boxes, and before the input method is
    // looked at.
    if (mNeighbours.windowDeactivated) {
        mNeighbours.windowDeactivated(name);
    }
    // Compares with the box activated last. When the focus goes from one edit box to another and
    // the new one is activated first, the name already differs and the input method stays on; in
    // the other order it is turned off and on again.
    if (name == mImeEditBox) {
        setImeInput(false);
    }
    return true;
}

bool GameMainUI::onWishStoneEnters(const CEGUI::EventArgs&)
{
    if (mWishStoneAnimation) {
        mWishStoneAnimation->start();
    }
    return true;
}

bool GameMainUI::onWishStoneLeaves(const CEGUI::EventArgs&)
{
    if (mWishStoneAnimation) {
        // Stopping rewinds the pulse but leaves the button as faded as it last was; the
        // rewound first frame, applied, gives it back its whole colour.
        mWishStoneAnimation->stop();
        mWishStoneAnimation->apply();
    }
    return true;
}

namespace {

// The character, tactics and cosmos buttons open the same dialog and differ only in the tab they
// name, so a wrong tab string would show up as a wrong page and not as an error here.
bool openCharacters(const char* tab)
{
    DynamicProperty args;
    args.set("Tab", PropertyValue(tab));
    fire("UI_OpenCharactersDlg", args);
    return true;
}

bool fireEmpty(const char* event)
{
    fire(event);
    return true;
}

} // namespace

bool GameMainUI::onCharClicked(const CEGUI::EventArgs&)
{
    return openCharacters("tabEquip");
}

bool GameMainUI::onTacticsClicked(const CEGUI::EventArgs&)
{
    return openCharacters("tabAI");
}

bool GameMainUI::onCosmosClicked(const CEGUI::EventArgs&)
{
    return openCharacters("tabSkill");
}

bool GameMainUI::onForgeClicked(const CEGUI::EventArgs&)
{
    return fireEmpty("UI_OpenForgeDialog");
}

bool GameMainUI::onOptionClicked(const CEGUI::EventArgs&)
{
    return fireEmpty("UI_OpenOption");
}

bool GameMainUI::onWishStoneClicked(const CEGUI::EventArgs&)
{
    return fireEmpty("UI_OpenStoreDialog");
}

bool GameMainUI::onArmyClicked(const CEGUI::EventArgs&)
{
    return fireEmpty("UI_OpenArmyDialog");
}

bool GameMainUI::onQuestClicked(const CEGUI::EventArgs&)
{
    return fireEmpty("UI_OpenQuestDialog");
}

bool GameMainUI::onBrowserClicked(const CEGUI::EventArgs&)
{
    if (Vizizozuve* browser = gameBrowser()) {
        // The button opens the game's home page, not whatever help page was read last.
        const bool opening = !browser->isShown();
        browser->showMainPage(false);
        if (opening) {
            browser->selectMainTab();
        }
    }
    return true;
}

bool GameMainUI::onChargeClicked(const CEGUI::EventArgs&)
{
    sendRequest(716);
    return false;
}

bool GameMainUI::onChargeEnters(const CEGUI::EventArgs&)
{
    // A disabled button asks for nothing and keeps the tooltip it has. Otherwise each entry of the
    // mouse sends a new request, and "Loading..." stays until onChargeInfo writes the text.
    if (mChargeButton && !mChargeButton->isDisabled()) {
        mChargeButton->setTooltipText("Loading...");
        sendRequest(714);
    }
    return false;
}

bool GameMainUI::onGoldChargeClicked(const CEGUI::EventArgs&)
{
    sendRequest(561);
    return false;
}

bool GameMainUI::onInventoryClicked(const CEGUI::EventArgs&)
{
    return fireEmpty("UI_ClickInventoryButton");
}

bool GameMainUI::onMailClicked(const CEGUI::EventArgs&)
{
    // The game server's social holder never reports its loading: the list is asked for here.
    GlobalDefine* settings = GlobalDefine::getSingletonPtr();
    const DynamicProperty* config = settings ? &settings->config : nullptr;
    // The type is checked before getString, because the setting may hold something other than a
    // string. The callback comes last in the test, as it is empty when there is no one to ask; the
    // mail dialog's event is fired in any case.
    if (config && config->isExist("SNSMODULE") && config->get("SNSMODULE").type() == String &&
        config->get("SNSMODULE").getString() == "GS" && mNeighbours.requestFriendList) {
        mNeighbours.requestFriendList();
    }
    return fireEmpty("UI_ClickMailButton");
}

bool GameMainUI::onRoleClicked(const CEGUI::EventArgs&)
{
    DynamicProperty args;
    args.set("type", PropertyValue("ladder1"));
    // The page goes out as a double, not an integer, so a receiver that checks the field's type
    // has to expect a floating value.
    args.set("page", PropertyValue(1.0));
    fire("UI_OpenRankDialog", args);
    return true;
}

bool GameMainUI::onOnlineGiftClicked(const CEGUI::EventArgs&)
{
    return fireEmpty("UI_ClickRecvOnlineGift");
}
