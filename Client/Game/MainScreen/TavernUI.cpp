/*
 * Shows one tavern window with two pages, of which one is visible at a time: the offer of
 * candidates or the hired character. Both show methods build the window on demand through init()
 * and then fill and switch the pages. Clicks turn into UI events by name, so this code needs no
 * knowledge of its controller. The GUI may destroy the window at any time; the pointers are then
 * cleared and the next show call builds it again. The pointers may therefore be used only after
 * init() or an isShown() check.
 */
#include "TavernUI.h"

#include "EngineLog.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "ProfileGenerator.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

#include <cmath>
#include <stdexcept>

const char* const TavernUI::kLayout = "Tavern.layout";
// The position matters twice in showCharacter(): entry i takes its value from key i + 2, and the
// first six entries use the base inset. Reordering the names would put values on the wrong bars.
const std::array<const char*, 12> TavernUI::kBars = {
    "BaseHP",      "BaseMP",      "BaseATK",      "BaseDEF",      "BaseMATK",      "BaseMDEF",
    "HPIncrement", "MPIncrement", "ATKIncrement", "DEFIncrement", "MATKIncrement", "MDEFIncrement"};

namespace {

const char* const kStatus = "Tavern/CharFrame/CharStatusFrame/CharStatus/";

CEGUI::Window* window(const std::string& name)
{
    return Kest::GUICompat::getWindow(name);
}

void fireNow(const char* event)
{
    // Without an event manager the click has no effect beyond the window itself.
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(event, DynamicProperty());
    }
}

} // namespace

void TavernUI::init()
{
    // A set mRoot means the window is built and wired, so repeated calls do not subscribe the
    // handlers twice.
    if (mRoot) {
        return;
    }
    CEGUI::Window* root = Kest::GUICompat::findWindow("Tavern");
    if (!root) {
        root = loadLayout(kLayout);
        root->hide();
    }
    mHirePage = window("Tavern/TavernFrame");
    mCharacterPage = window("Tavern/CharFrame");
    for (int i = 0; i < kCandidates; ++i) {
        mHireButtons[i] = window("Tavern/TavernFrame/buttonOK" + std::to_string(i + 1));
        // The IDs run from 1 to 3 and are how onHireClicked() tells which candidate was chosen.
        mHireButtons[i]->setID(static_cast<CEGUI::uint>(i + 1));
    }
    if (CEGUI::Window* parent = mainScreenRootWindow()) {
        parent->addChild(root);
    }
    // Set only after the pages and buttons are found. If one of those lookups throws, mRoot stays
    // null and the next call starts over, finding the window already loaded.
    mRoot = root;

    const auto bind = [this](CEGUI::Window* target, const CEGUI::String& event,
                             bool (TavernUI::*slot)(const CEGUI::EventArgs&)) {
        // Each connection is kept because the subscriber holds a plain pointer to this object,
        // which the destructor must detach from the longer-lived window.
        mConnections.push_back(target->subscribeEvent(event, CEGUI::Event::Subscriber(slot, this)));
    };
    for (CEGUI::Window* button : mHireButtons) {
        bind(button, CEGUI::PushButton::EventClicked, &TavernUI::onHireClicked);
    }
    bind(mRoot, CEGUI::FrameWindow::EventCloseClicked, &TavernUI::onHide);
    bind(window("Tavern/CharFrame/CharStatusFrame/btnOK"), CEGUI::PushButton::EventClicked,
         &TavernUI::onHide);
    bind(window("Tavern/CharFrame/CharStatusFrame/btnCancel"), CEGUI::PushButton::EventClicked,
         &TavernUI::onGiveUp);
    // Tells this object when the GUI takes the window away; without it the stored pointers would
    // dangle.
    bind(mRoot, CEGUI::Window::EventDestructionStarted, &TavernUI::onDestroyed);
}

TavernUI::~TavernUI()
{
    for (CEGUI::Event::Connection& connection : mConnections) {
        connection->disconnect();
    }
}

bool TavernUI::isShown() const
{
    return mRoot && mRoot->isVisible();
}

void TavernUI::showHire(const std::array<std::string, kCandidates>& costs)
{
    init();
    for (int i = 0; i < kCandidates; ++i) {
        const std::string n = std::to_string(i + 1);
        window("Tavern/TavernFrame/Char" + n + "/labHireCost" + n)->setText(utf8ToCEGUIString(costs[i]));
    }
    mHirePage->show();
    mCharacterPage->hide();
    // A click disables its button, so a new offer has to enable them all again.
    for (CEGUI::Window* button : mHireButtons) {
        button->enable();
    }
    mRoot->show();
    mRoot->moveToFront();
}

void TavernUI::showCharacter(const DynamicProperty& message)
{
    // The appearance is read before anything changes: a message that cannot be shown whole
    // leaves the window as it was.
    DynamicProperty appearance;
    const std::string bytes = message.get("14").getString();
    try {
        appearance.unmarshalingByteArray(bytes.data(), bytes.size());
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("the appearance in \"14\" is no property bag: ") + e.what());
    }
    init();
    window(std::string(kStatus) + "labName")->setText(utf8ToCEGUIString(message.get("1").getString()));
    for (std::size_t i = 0; i < kBars.size(); ++i) {
        // The value is a fraction of the parent's width, with the inset added in pixels. A share
        // of 0.5 for BaseHP (key "2") gives half the width less 4 pixels; for HPIncrement (i = 6,
        // key "8") it is half less 6.
        const float share = static_cast<float>(MessageFields::number(message, std::to_string(i + 2)));
        const float inset = i < 6 ? kBaseBarInset : kIncrementBarInset;
        window(std::string(kStatus) + kBars[i] + "/bar")->setWidth(CEGUI::UDim(share, inset));
    }
    // The fraction is cut off toward zero, so 2.9 looks up "UI_VENTURE_RANK_2". The conversion
    // relies on the caller having refused ranks outside the int range.
    const long rank = static_cast<long>(std::trunc(MessageFields::number(message, "15")));
    // The rank names a text of the language table; a rank it has no text for shows the
    // table's missing-text mark.
    window("Tavern/CharFrame/labVentureRank")
        ->setText(toCEGUIString(getText("UI_GET_VENTURE1")) +
                  toCEGUIString(getText("UI_VENTURE_RANK_" + std::to_string(rank))) +
                  toCEGUIString(getText("UI_GET_VENTURE2")));

    // Without a portrait the rest of the character still shows.
    std::string portrait;
    // Failures are caught here and not passed on: the controller would take a runtime_error for an
    // unusable message and log it as dropped, although the page is already partly filled.
    try {
        ProfileGenerator* portraits = ProfileGenerator::current();
        if (!portraits) {
            throw std::runtime_error("there is no portrait generator");
        }
        portrait = portraits->getPortrait(appearance, true);
    } catch (const std::exception& e) {
        Kest::engineLog(std::string("[Tavern]\tno portrait of the hired character: ") + e.what());
    }
    setImageProperty(window("Tavern/CharFrame/CharStatusFrame/imgChar"), "Image", portrait);

    mHirePage->hide();
    mCharacterPage->show();
    mRoot->show();
}

bool TavernUI::onHireClicked(const CEGUI::EventArgs& args)
{
    CEGUI::Window* button = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    // Disabled at once, so a second click cannot send another request for the same candidate
    // before the next offer.
    button->disable();
    static const char* const kEvents[kCandidates] = {"UI_TavernClickBtn1", "UI_TavernClickBtn2",
                                                     "UI_TavernClickBtn3"};
    const unsigned id = button->getID();
    // Guards the array access: ID 1 picks entry 0 and ID 3 picks entry 2, while any other ID fires
    // nothing.
    if (id >= 1 && id <= kCandidates) {
        fireNow(kEvents[id - 1]);
    }
    return true;
}

// Serves both the close button and the character page's OK. No event is fired, so the server hears
// nothing and the hired character is kept.
bool TavernUI::onHide(const CEGUI::EventArgs&)
{
    if (isShown()) {
        mRoot->hide();
    }
    return true;
}

bool TavernUI::onGiveUp(const CEGUI::EventArgs&)
{
    // The window is hidden before the event goes out, so a further call finds it hidden and the
    // character is given up only once per showing.
    if (isShown()) {
        mRoot->hide();
        fireNow("Logic_GiveUp_Venture");
    }
    return true;
}

bool TavernUI::onDestroyed(const CEGUI::EventArgs&)
{
    // The window's subscriptions end with it, so the destructor must find none left to disconnect.
    // The null mRoot makes the next init() build and wire a new window.
    mConnections.clear();
    mRoot = nullptr;
    mHirePage = nullptr;
    mCharacterPage = nullptr;
    mHireButtons = {};
    return true;
}
