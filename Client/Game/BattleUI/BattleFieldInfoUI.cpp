/*
 * Draws the battle strip from CEGUI windows and turns its clicks into requests and menus. show()
 * runs initLayout, which looks the windows up and sets root only after the other window pointers,
 * so a non-null root means that they are all set. The windows belong to the GUI and can vanish
 * first; onRootDestroyed then drops the window pointers and subscriptions, and the next show
 * starts afresh. Each row points to a player id on the heap, which emptyList has to free.
 */
#include "BattleFieldInfoUI.h"

#include "BattleGuard.h"
#include "BattleMessages.h"
#include "EngineLog.h"
#include "GUICompat.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "MessageProcessor.h"
#include "MsgBox.h"
#include "RightClickMenu.h"
#include "WindowUtils.h"
#include "WordFilter.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <array>

const char* const BattleFieldInfoUI::kLayout = "BattleFieldUI.layout";
const char* const BattleFieldInfoUI::kRootName = "BattleFieldUI";
const char* const BattleFieldInfoUI::kLeftAnimation = "BattleBarLeft";
const char* const BattleFieldInfoUI::kRightAnimation = "BattleBarRight";
const char* const BattleFieldInfoUI::kMenuId = "BattleFieldInfoUIMenu";

namespace BattleUI {

// The request carries its number as property "0" and no other field. Without a message processor
// nothing is sent, and the caller is not told.
void sendRequest(int number)
{
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        DynamicProperty request;
        request.set("0", PropertyValue(number));
        processor->send(request);
    }
}

} // namespace BattleUI

namespace {

// The strip's decorations, its bar and its labels let clicks through to the scene below.
const std::array<const char*, 15> kPassThrough = {
    "BattleFieldUI/BattleFieldUILeft",
    "BattleFieldUI/BattleFieldUIRight",
    "BattleFieldUI/BattleFieldBarLeft",
    "BattleFieldUI/BattleFieldBarRight",
    "BattleFieldUI/BattleFieldBarFrame",
    "BattleFieldUI/PlayerList",
    "BattleFieldUI/PlayerList/PlayerListTitle",
    "BattleFieldUI/PlayerList/PlayerListBack",
    "BattleFieldUI",
    "BattleFieldUI/BattleFieldBarMiddleRight",
    "BattleFieldUI/BattleFieldBarMiddleLeft",
    "BattleFieldUI/BattleBarInfo",
    "BattleFieldUI/BattleBarInfo/BattleIcon",
    "BattleFieldUI/BattleBarInfo/labAlliesInfo",
    "BattleFieldUI/BattleBarInfo/labEnemiesInfo",
};

CEGUI::Window* window(const char* name)
{
    return Kest::GUICompat::getWindow(name);
}

// A missing animation is logged and yields null instead of an exception, so the strip still works
// without it; show and hide test for that null.
CEGUI::AnimationInstance* makeAnimation(const char* name, CEGUI::Window* target)
{
    CEGUI::AnimationManager& animations = CEGUI::AnimationManager::getSingleton();
    if (!animations.isAnimationPresent(name)) {
        Kest::engineLog(std::string("no animation \"") + name + "\" for the battle bar");
        return nullptr;
    }
    CEGUI::AnimationInstance* instance = animations.instantiateAnimation(name);
    instance->setTargetWindow(target);
    return instance;
}

void destroyAnimation(CEGUI::AnimationInstance*& instance)
{
    if (instance) {
        CEGUI::AnimationManager::getSingleton().destroyAnimationInstance(instance);
        instance = nullptr;
    }
}

// Frees the player ids the rows hold, then the rows.
void emptyList(CEGUI::Listbox* list)
{
    if (!list) {
        return;
    }
    for (size_t i = 0; i < list->getItemCount(); ++i) {
        CEGUI::ListboxItem* item = list->getListboxItemFromIndex(i);
        delete static_cast<double*>(item->getUserData());
        // The row still exists until resetList, so it must not keep a pointer to the freed id.
        item->setUserData(nullptr);
    }
    list->resetList();
}

void logFailure(const char* what, const std::exception& error)
{
    Kest::engineLog(std::string("battle bar: ") + what + ": " + error.what(), Ogre::LML_CRITICAL);
}

} // namespace

// The shared cell holds this object's address. The destructor nulls it, and the message box's
// callback reaches the strip only through it.
BattleFieldInfoUI::BattleFieldInfoUI(MenuBuilder buildPlayerMenu)
    : buildPlayerMenu(std::move(buildPlayerMenu)), self(std::make_shared<BattleFieldInfoUI*>(this))
{
}

BattleFieldInfoUI::~BattleFieldInfoUI()
{
    *self = nullptr;
    for (CEGUI::Event::Connection& connection : connections) {
        connection->disconnect();
    }
    if (root && CEGUI::AnimationManager::getSingletonPtr()) {
        destroyAnimation(leftAnim);
        destroyAnimation(rightAnim);
    }
    emptyList(alliesList);
    emptyList(enemiesList);
}

void BattleFieldInfoUI::initLayout()
{
    if (root) {
        return;
    }
    // A strip left by an earlier game of this GUI is taken over as it is.
    CEGUI::Window* loaded = Kest::GUICompat::findWindow(kRootName);
    // Remembers who made the windows: on failure only a strip loaded by this call is destroyed,
    // not one that was found.
    const bool fresh = !loaded;
    if (fresh) {
        loaded = loadLayout(kLayout);
    }
    // The members are filled one by one, and a lookup may throw halfway. root stays null until all
    // have succeeded, so isLoaded never reports a half-filled strip.
    try {
        leftBar = window("BattleFieldUI/BattleFieldBarMiddleLeft");
        rightBar = window("BattleFieldUI/BattleFieldBarMiddleRight");
        infoBox = window("BattleFieldUI/BattleBarInfo");
        alliesLabel = window("BattleFieldUI/BattleBarInfo/labAlliesInfo");
        enemiesLabel = window("BattleFieldUI/BattleBarInfo/labEnemiesInfo");
        listBack = window("BattleFieldUI/PlayerList/PlayerListBack");
        alliesList = dynamic_cast<CEGUI::Listbox*>(window("BattleFieldUI/PlayerList/lstAllies"));
        enemiesList = dynamic_cast<CEGUI::Listbox*>(window("BattleFieldUI/PlayerList/lstEnemies"));
        cancelButton = window("BattleFieldUI/btnCancelContinuousBattle");
        exitReplayButton = window("BattleFieldUI/btnExitReplay");
        if (!alliesList || !enemiesList) {
            CEGUI_THROW(
                CEGUI::InvalidRequestException("the player lists of the battle bar are no list boxes"));
        }
        for (const char* name : kPassThrough) {
            window(name)->setMousePassThroughEnabled(true);
        }
    } catch (...) {
        forgetWindows();
        if (fresh) {
            CEGUI::WindowManager::getSingleton().destroyWindow(loaded);
        }
        throw;
    }
    root = loaded;
    if (CEGUI::Window* parent = mainScreenRootWindow()) {
        if (root->getParent() != parent) {
            parent->addChild(root);
        }
    }
    // Behind the main screen's dialogs, and staying there when clicked.
    root->moveToBack();
    root->setZOrderingEnabled(false);

    leftAnim = makeAnimation(kLeftAnimation, leftBar);
    rightAnim = makeAnimation(kRightAnimation, rightBar);
    for (CEGUI::Listbox* list : {alliesList, enemiesList}) {
        list->setShowVertScrollbar(false);
        list->setShowHorzScrollbar(false);
        connections.push_back(
            list->subscribeEvent(CEGUI::Window::EventMouseClick,
                                 CEGUI::Event::Subscriber(&BattleFieldInfoUI::onListClicked, this)));
    }
    connections.push_back(cancelButton->subscribeEvent(
        CEGUI::PushButton::EventClicked,
        CEGUI::Event::Subscriber(&BattleFieldInfoUI::onCancelContinuousClicked, this)));
    connections.push_back(exitReplayButton->subscribeEvent(
        CEGUI::PushButton::EventClicked,
        CEGUI::Event::Subscriber(&BattleFieldInfoUI::onExitReplayClicked, this)));
    connections.push_back(
        root->subscribeEvent(CEGUI::Window::EventDestructionStarted,
                             CEGUI::Event::Subscriber(&BattleFieldInfoUI::onRootDestroyed, this)));
    root->hide();
    // These subscriptions last only as long as the windows; onRootDestroyed ends them, using the
    // same name built from the same number.
    subscribeEvent("_p_" + std::to_string(BattleMessages::kContinuousBattleState),
                   &BattleFieldInfoUI::onContinuousBattleState);
    subscribeEvent("Logic_IS_BATTLE_LIVE", &BattleFieldInfoUI::onBattleLive);
}

// Clears pointers and destroys nothing. The animations are not touched: onRootDestroyed destroys
// them beforehand, and initLayout's failure path runs before they are made.
void BattleFieldInfoUI::forgetWindows()
{
    root = leftBar = rightBar = infoBox = alliesLabel = enemiesLabel = listBack = nullptr;
    cancelButton = exitReplayButton = nullptr;
    alliesList = enemiesList = nullptr;
}

bool BattleFieldInfoUI::onRootDestroyed(const CEGUI::EventArgs&)
{
    for (CEGUI::Event::Connection& connection : connections) {
        connection->disconnect();
    }
    connections.clear();
    destroyAnimation(leftAnim);
    destroyAnimation(rightAnim);
    // CEGUI does not free a row's user data, so the ids are freed while the lists still exist.
    // forgetWindows must come later, as it clears the pointers used here.
    emptyList(alliesList);
    emptyList(enemiesList);
    forgetWindows();
    // The next load subscribes to both events again, so both are given up here to keep one
    // subscription per load.
    unsubscribeEvent("_p_" + std::to_string(BattleMessages::kContinuousBattleState));
    unsubscribeEvent("Logic_IS_BATTLE_LIVE");
    return true;
}

void BattleFieldInfoUI::show()
{
    initLayout();
    root->show();
    for (CEGUI::AnimationInstance* animation : {leftAnim, rightAnim}) {
        if (animation) {
            animation->start();
        }
    }
}

void BattleFieldInfoUI::hide()
{
    if (!root) {
        return;
    }
    // Only visibility and animations change: rows, bar and labels keep their contents for the next
    // show.
    root->hide();
    for (CEGUI::AnimationInstance* animation : {leftAnim, rightAnim}) {
        if (animation) {
            animation->stop();
        }
    }
}

void BattleFieldInfoUI::setForceBar(int p)
{
    if (!root || p < 0 || p > 100) {
        return;
    }
    const float f = static_cast<float>(p) / 100.0f;
    using CEGUI::UDim;
    // Example for p = 70: f is 0.7, so the left bar gets 70% and the right bar 30% of the parent's
    // width, both from pixel 20 down to pixel 41. The labels read 70 and 30, and the box reaches
    // 80 pixels to each side of the 70% mark.
    leftBar->setArea(CEGUI::URect(UDim(0, 0), UDim(0, 20), UDim(f, 0), UDim(0, 41)));
    // The right bar is aligned to the strip's right edge by the layout.
    rightBar->setArea(CEGUI::URect(UDim(0, 0), UDim(0, 20), UDim(1.0f - f, 0), UDim(0, 41)));
    alliesLabel->setText(std::to_string(p));
    enemiesLabel->setText(std::to_string(100 - p));
    // The box with the two numbers stays centred on the split.
    infoBox->setArea(CEGUI::URect(UDim(f, -80), UDim(0, 0), UDim(f, 80), UDim(1, 0)));
}

void BattleFieldInfoUI::clearAllies()
{
    emptyList(alliesList);
    fitHeights();
}

void BattleFieldInfoUI::clearEnemies()
{
    emptyList(enemiesList);
    fitHeights();
}

void BattleFieldInfoUI::addAlly(const std::string& name, double id)
{
    addRow(alliesList, name, id);
}

void BattleFieldInfoUI::addEnemy(const std::string& name, double id)
{
    addRow(enemiesList, name, id);
}

void BattleFieldInfoUI::addRow(CEGUI::Listbox* list, const std::string& name, double id)
{
    if (!list) {
        return;
    }
    auto* row = new CEGUI::ListboxTextItem(utf8ToCEGUIString(capCharacters(name, kMaxNameChars)));
    // A player's name, shown as written and never read as markup: the row's text is also the
    // name that the player menu acts on, so it is not escaped but kept from the parser.
    row->setTextParsingEnabled(false);
    row->setSelectionBrushImage("qorDefault/ListboxSelectionBrush");
    // A heap copy of the id, read by onListClicked and freed by emptyList. Taking a row out by
    // other means, such as removeItem, would leak it.
    row->setUserData(new double(id));
    list->addItem(row);
    list->ensureItemIsVisible(row);
    fitHeights();
}

void BattleFieldInfoUI::fitHeights()
{
    if (!root) {
        return;
    }
    // Both lists are non-null here, because initLayout checks them before it sets root.
    const size_t allies = alliesList->getItemCount();
    const size_t enemies = enemiesList->getItemCount();
    // Pixel heights follow the row counts: 3 allies and 5 enemies give lists of 65 and 105 pixels
    // and, from the longer one, a background of 100. An empty list keeps 5 pixels.
    alliesList->setHeight(CEGUI::UDim(0, kRowHeight * static_cast<float>(allies) + 5.0f));
    enemiesList->setHeight(CEGUI::UDim(0, kRowHeight * static_cast<float>(enemies) + 5.0f));
    listBack->setHeight(CEGUI::UDim(0, kRowHeight * static_cast<float>(std::max(allies, enemies))));
}

bool BattleFieldInfoUI::onListClicked(const CEGUI::EventArgs& args)
{
    const auto& mouse = static_cast<const CEGUI::MouseEventArgs&>(args);
    if (mouse.button != CEGUI::RightButton || !root) {
        return false;
    }
    // The handler serves both lists and is not told which one was clicked, so it asks each for a
    // row at the mouse position. An enemy row wins if both answer.
    CEGUI::ListboxItem* row = alliesList->getItemAtPoint(mouse.position);
    if (CEGUI::ListboxItem* enemy = enemiesList->getItemAtPoint(mouse.position)) {
        row = enemy;
    }
    if (!row) {
        return true;
    }
    const double* id = static_cast<const double*>(row->getUserData());
    try {
        if (buildPlayerMenu) {
            buildPlayerMenu(ceguiStringToUtf8(row->getText()), kMenuBits, kMenuId, id ? *id : 0.0);
        }
        if (RightClickMenu* menu = RightClickMenu::getSingletonPtr()) {
            menu->popup(mouse, false, 0.0f, 0.0f);
        }
    } catch (const std::exception& error) {
        // The click must not unwind through the GUI's input injection.
        logFailure("the player menu", error);
    }
    return true;
}

bool BattleFieldInfoUI::onCancelContinuousClicked(const CEGUI::EventArgs&)
{
    try {
        MsgBox* box =
            new MsgBox(getText("UI_CANCEL_CONTINUOUSFIGHT"), getText("UI_CANCEL_CONTINUOUSFIGHTCONFIRM"), 1);
        // The answer can come after the strip is gone. lock() fails once the cell is freed, and a
        // cell that is still held elsewhere contains null after the destructor has run, so both
        // are tested.
        std::weak_ptr<BattleFieldInfoUI*> cell = self;
        box->subscribeOK(CEGUI::SubscriberSlot([cell](const CEGUI::EventArgs&) {
            // A strip gone with its game has no series left to cancel.
            const std::shared_ptr<BattleFieldInfoUI*> view = cell.lock();
            if (view && *view) {
                (*view)->onCancelContinuousConfirmed();
            }
            return true;
        }));
    } catch (const std::exception& error) {
        logFailure("the question to cancel the series", error);
    }
    return true;
}

void BattleFieldInfoUI::onCancelContinuousConfirmed()
{
    BattleUI::sendRequest(BattleMessages::kCancelContinuousBattle);
    // The windows may have been destroyed while the question stood open, with this object still
    // alive; the request is sent all the same.
    if (cancelButton) {
        cancelButton->hide();
    }
}

bool BattleFieldInfoUI::onExitReplayClicked(const CEGUI::EventArgs&)
{
    BattleUI::sendRequest(BattleMessages::kLeaveBattle);
    // Hidden at once, so that the button cannot be clicked for a second request; onBattleLive
    // brings it back for the next replay.
    if (exitReplayButton) {
        exitReplayButton->hide();
    }
    return true;
}

int BattleFieldInfoUI::onContinuousBattleState(const std::string& name, const DynamicProperty& args)
{
    return BattleUI::guarded(name, args, [&] {
        if (!MessageFields::accept(name, args, {{"1", MessageFields::Number}}) || !cancelButton) {
            return;
        }
        cancelButton->setVisible(MessageFields::number(args, "1") != 0.0);
    });
}

int BattleFieldInfoUI::onBattleLive(const std::string& name, const DynamicProperty& args)
{
    return BattleUI::guarded(name, args, [&] {
        if (!MessageFields::accept(name, args, {{"live", MessageFields::Number}}) || !root) {
            return;
        }
        // 0 offers the exit button; any other number hides both buttons and answers with a
        // request. The cancel button is hidden either way, so it shows only if a state message
        // comes after this one: a state of 1 followed by live = 1 leaves it hidden.
        if (MessageFields::number(args, "live") == 0.0) {
            exitReplayButton->show();
            cancelButton->hide();
        } else {
            exitReplayButton->hide();
            cancelButton->hide();
            BattleUI::sendRequest(BattleMessages::kLiveBattleStarted);
        }
    });
}
