/*
 * Shows the victory or defeat banner when a battle-finish event arrives, and turns a press or a
 * timeout into a request to leave. The windows are loaded on the first show(), which also starts
 * the timer and registers the input listeners; hide() undoes both. Sending the request leaves the
 * banner up: here only the map-change and battle-begin events take it down. The window belongs to
 * the GUI, so the pointers to it are dropped when it is destroyed.
 */
#include "BattleFinishUI.h"

#include "BattleGuard.h"
#include "BattleMessages.h"
#include "GUICompat.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "TimerManager.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

const char* const BattleFinishUI::kLayout = "BattleFinishUI.layout";
const char* const BattleFinishUI::kRootName = "BattleFinishUI";
const char* const BattleFinishUI::kResultName = "BattleFinishUI/Background/labResult";
const char* const BattleFinishUI::kTimerName = "BattleFinishUI";
const char* const BattleFinishUI::kListenerName = "BattleFinishUI";

BattleFinishUI* BattleFinishUI::instance = nullptr;

BattleFinishUI::BattleFinishUI()
{
    subscribeEvent("Logic_Battle_Finish", &BattleFinishUI::onBattleFinish);
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->addTimer(kTimerName, kTimeoutSeconds, this, &BattleFinishUI::onTimeout);
    }
}

BattleFinishUI::~BattleFinishUI()
{
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->removeTimer(kTimerName);
    }
    stopListening();
    // Removing by name would leave a registration under another name; by pointer none is left.
    if (Kest::InputManager* input = Kest::InputManager::getSingletonPtr()) {
        input->removeMouseListener(static_cast<Kest::MouseListener*>(this));
        input->removeKeyListener(static_cast<Kest::KeyListener*>(this));
    }
    // The window is not destroyed here, so it can outlive this object; a connection left in place
    // would call a dead one.
    for (CEGUI::Event::Connection& connection : connections) {
        connection->disconnect();
    }
}

void BattleFinishUI::initLayout()
{
    if (root) {
        return;
    }
    CEGUI::Window* loaded = Kest::GUICompat::findWindow(kRootName);
    // A window already known by this name is reused. Only one loaded by this call is destroyed if
    // the label turns out to be missing.
    const bool fresh = !loaded;
    if (fresh) {
        loaded = loadLayout(kLayout);
    }
    CEGUI::Window* label = Kest::GUICompat::findWindow(kResultName);
    if (!label) {
        if (fresh) {
            CEGUI::WindowManager::getSingleton().destroyWindow(loaded);
        }
        CEGUI_THROW(CEGUI::UnknownObjectException(CEGUI::String("no window ") + kResultName));
    }
    // The members are set only once both windows are found, so after a throw root is still null
    // and the next show() tries the whole load again.
    root = loaded;
    resultLabel = label;
    root->setAlwaysOnTop(true);
    subscribeEvent("Logic_MapChanged", &BattleFinishUI::onHideEvent);
    subscribeEvent("Logic_BattleBegin", &BattleFinishUI::onHideEvent);
    if (CEGUI::Window* parent = mainScreenRootWindow()) {
        if (root->getParent() != parent) {
            parent->addChild(root);
        }
    }
    connections.push_back(
        root->subscribeEvent(CEGUI::Window::EventDestructionStarted,
                             CEGUI::Event::Subscriber(&BattleFinishUI::onRootDestroyed, this)));
    root->hide();
}

bool BattleFinishUI::onRootDestroyed(const CEGUI::EventArgs&)
{
    for (CEGUI::Event::Connection& connection : connections) {
        connection->disconnect();
    }
    connections.clear();
    root = nullptr;
    resultLabel = nullptr;
    return true;
}

int BattleFinishUI::onBattleFinish(const std::string& name, const DynamicProperty& args)
{
    return BattleUI::guarded(name, args, [&] {
        // Any number but 0 counts as a victory: 1 shows the win text, 0 the lose text. A message
        // without a numeric "win" shows nothing.
        if (MessageFields::accept(name, args, {{"win", MessageFields::Number}})) {
            show(MessageFields::number(args, "win") != 0.0);
        }
    });
}

int BattleFinishUI::onHideEvent(const std::string& name, const DynamicProperty& args)
{
    return BattleUI::guarded(name, args, [&] { hide(); });
}

void BattleFinishUI::onTimeout(float)
{
    BattleUI::sendRequest(BattleMessages::kLeaveBattle);
}

void BattleFinishUI::show(bool win)
{
    // Loading comes first because it can throw: a failed load then starts no timer and takes no
    // input.
    initLayout();
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->startTimer(kTimerName);
    }
    resultLabel->setText(toCEGUIString(getText(win ? "UI_BATTLE_WIN" : "UI_BATTLE_LOSE")));
    root->show();
    // Over everything, but never over a modal box, which must stay answerable.
    const CEGUI::Window* modal = Kest::GUICompat::context().getModalWindow();
    root->setAlwaysOnTop(modal == nullptr);
    // A second show() without a hide() in between must not register the listeners twice.
    if (!listening) {
        if (Kest::InputManager* input = Kest::InputManager::getSingletonPtr()) {
            input->addMouseListener(this, kListenerName, true);
            input->addKeyListener(this, kListenerName);
        }
        listening = true;
    }
}

void BattleFinishUI::hide()
{
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->stopTimer(kTimerName);
    }
    // The root is null once the GUI has destroyed it, yet the hide events can still arrive; the
    // timer and the listeners are released all the same.
    if (root) {
        root->hide();
    }
    stopListening();
}

void BattleFinishUI::stopListening()
{
    if (!listening) {
        return;
    }
    if (Kest::InputManager* input = Kest::InputManager::getSingletonPtr()) {
        input->removeMouseListener(kListenerName);
        input->removeKeyListener(kListenerName);
    }
    listening = false;
}

Kest::InputResult BattleFinishUI::mouseMoved(const OIS::MouseEvent&)
{
    // Movement is the one input passed on; the other handlers here report theirs as handled.
    return Kest::InputResult::NotHandled;
}

Kest::InputResult BattleFinishUI::mousePressed(const OIS::MouseEvent&, OIS::MouseButtonID)
{
    BattleUI::sendRequest(BattleMessages::kLeaveBattle);
    return Kest::InputResult::Handled;
}

Kest::InputResult BattleFinishUI::mouseReleased(const OIS::MouseEvent&, OIS::MouseButtonID)
{
    // Swallowed without a request, since the press before it has already sent one.
    return Kest::InputResult::Handled;
}

Kest::InputResult BattleFinishUI::mouseDoubleClicked(const OIS::MouseEvent&, OIS::MouseButtonID)
{
    return Kest::InputResult::Handled;
}

Kest::InputResult BattleFinishUI::keyPressed(const OIS::KeyEvent&)
{
    BattleUI::sendRequest(BattleMessages::kLeaveBattle);
    return Kest::InputResult::Handled;
}

Kest::InputResult BattleFinishUI::keyReleased(const OIS::KeyEvent&)
{
    return Kest::InputResult::Handled;
}
