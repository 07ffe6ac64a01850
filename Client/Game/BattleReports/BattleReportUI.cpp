/*
 * Fills, shows and hides the window of a single battle report. Each setter and show() first go
 * through initLayout(), which loads the layout or adopts an existing window, looks up the parts,
 * connects the clicks and leaves the window hidden, so a caller may fill it in any order before
 * showing it. The pointers found there are shared by all methods and stand or fall together with
 * root: when the GUI destroys the window they are cleared, and the next use loads it again. Clicks
 * come back as GUI events, and the reward click goes on to the game as an event of its own.
 */
#include "BattleReportUI.h"

#include "EngineLog.h"
#include "FormattedText.h"
#include "GUICompat.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "WindowUtils.h"
#include "WordFilter.h"

#include <CEGUI/CEGUI.h>

#include <exception>

const char* const BattleReportUI::kLayout = "BattleReport.layout";
const char* const BattleReportUI::kRootName = "BattleReport";
const char* const BattleReportUI::kItemText = "BattleReport/mainFrame/ItemFrame/txtRoleItemFrame";
const char* const BattleReportUI::kExpText = "BattleReport/mainFrame/ExpFrame/txtCharExpFrame";
const char* const BattleReportUI::kBattleStatText =
    "BattleReport/mainFrame/BattleStatFrame/txtBattleStatFrame";
const char* const BattleReportUI::kSkillDataText =
    "BattleReport/mainFrame/SkillBattleDataFrame/txtSkillBattleDataFrame";
const char* const BattleReportUI::kResultLabel = "BattleReport/Title/labBattleResult";
const char* const BattleReportUI::kNameLabel = "BattleReport/Title/labBattleName";
const char* const BattleReportUI::kRewardButton = "BattleReport/btnRecvReward";
const char* const BattleReportUI::kOKButton = "BattleReport/btnOK";

namespace {

CEGUI::Window* window(const char* name)
{
    return Kest::GUICompat::getWindow(name);
}

// The automatic scrollbar of a text window ("__auto_vscrollbar__", "__auto_hscrollbar__").
CEGUI::Scrollbar* autoScrollbar(CEGUI::Window* text, const char* name)
{
    // The isChild() test comes first because getChild() throws for a name that does not exist. A
    // child of another type gives null as well, so callers need just one check.
    return text->isChild(name) ? dynamic_cast<CEGUI::Scrollbar*>(text->getChild(name)) : nullptr;
}

} // namespace

BattleReportUI::BattleReportUI()
{
    subscribeEvent("UI_ForceHideBattleReportUI", &BattleReportUI::onForceHide);
}

BattleReportUI::~BattleReportUI()
{
    // The windows stay with the GUI; only their calls into this object go.
    for (CEGUI::Event::Connection& connection : connections) {
        // The subscriptions hold a bare pointer to this object, and a later click would call into
        // freed memory if they outlived it.
        connection->disconnect();
    }
}

void BattleReportUI::initLayout()
{
    // A set root means that every part was found, as it is assigned only after the last look-up. A
    // failed load leaves it null, and the next call tries again from the start.
    if (root) {
        return;
    }
    // A window left by an earlier holder is taken over rather than loaded a second time,
    // which the GUI would refuse by name.
    CEGUI::Window* loaded = Kest::GUICompat::findWindow(kRootName);
    const bool fresh = !loaded;
    // Remembers who made the window: on a failed look-up a freshly loaded one is destroyed, so
    // that the next try can load it under the same name, while an adopted one is left alone.
    if (fresh) {
        loaded = loadLayout(kLayout);
    }
    try {
        itemFrame = window("BattleReport/mainFrame/ItemFrame");
        expFrame = window("BattleReport/mainFrame/ExpFrame");
        battleStatFrame = window("BattleReport/mainFrame/BattleStatFrame");
        itemText = window(kItemText);
        expText = window(kExpText);
        battleStatText = window(kBattleStatText);
        skillDataText = window(kSkillDataText);
        resultLabel = window(kResultLabel);
        nameLabel = window(kNameLabel);
        rewardButton = window(kRewardButton);
        okButton = window(kOKButton);
    } catch (...) {
        forgetWindows();
        if (fresh) {
            CEGUI::WindowManager::getSingleton().destroyWindow(loaded);
        }
        // Passed on so that the calling setter or show() stops here instead of using the cleared
        // pointers.
        throw;
    }
    root = loaded;
    root->setAlwaysOnTop(true);

    const auto bind = [this](CEGUI::Window* target, const CEGUI::String& event,
                             bool (BattleReportUI::*slot)(const CEGUI::EventArgs&)) {
        connections.push_back(target->subscribeEvent(event, CEGUI::Event::Subscriber(slot, this)));
    };
    bind(rewardButton, CEGUI::PushButton::EventClicked, &BattleReportUI::onRewardClicked);
    bind(okButton, CEGUI::PushButton::EventClicked, &BattleReportUI::onHideClicked);
    bind(root, CEGUI::FrameWindow::EventCloseClicked, &BattleReportUI::onHideClicked);
    bind(root, CEGUI::Window::EventActivated, &BattleReportUI::onActivated);
    bind(root, CEGUI::Window::EventDestructionStarted, &BattleReportUI::onRootDestroyed);

    // An adopted window may already hang under the main screen, hence the parent check. Without a
    // main screen the window stays unattached, and later calls return early at the top, so the
    // main screen should exist before the first use.
    if (CEGUI::Window* parent = mainScreenRootWindow()) {
        if (root->getParent() != parent) {
            parent->addChild(root);
        }
    }
    // Filling alone must not make the window appear; that is left to show().
    root->hide();
}

void BattleReportUI::forgetWindows()
{
    root = nullptr;
    itemFrame = expFrame = battleStatFrame = nullptr;
    itemText = expText = battleStatText = skillDataText = nullptr;
    resultLabel = nameLabel = nullptr;
    rewardButton = okButton = nullptr;
}

bool BattleReportUI::onRootDestroyed(const CEGUI::EventArgs&)
{
    for (CEGUI::Event::Connection& connection : connections) {
        connection->disconnect();
    }
    connections.clear();
    forgetWindows();
    return true;
}

void BattleReportUI::show()
{
    initLayout();
    root->show();
    // The stack gets the window's name, not its pointer, so an entry cannot dangle after the GUI
    // destroys the window.
    closeWindowStack.push_back(Kest::GUICompat::fullName(root));
    // Over everything, but never over a modal box, which must stay answerable.
    root->setAlwaysOnTop(Kest::GUICompat::context().getModalWindow() == nullptr);
}

void BattleReportUI::hide()
{
    // Null before the first load and after the GUI destroyed the window; hiding is then simply
    // nothing to do.
    if (root) {
        root->hide();
    }
}

bool BattleReportUI::isVisible() const
{
    return root && root->isVisible();
}

int BattleReportUI::onForceHide(const std::string&, const DynamicProperty&)
{
    hide();
    return 0;
}

// Builds the content for this particular window, sets it, and only then moves the scrollbars, so
// that the position applies to the new text. A false flag leaves that bar alone: the items reset
// both, the statistics and skill data only the vertical one, the experience neither.
void BattleReportUI::setScrolledText(CEGUI::Window* text, const std::string& content, bool resetVertical,
                                     bool resetHorizontal)
{
    std::string shown;
    try {
        shown = buildFormattedText(text, content);
    } catch (const std::exception& e) {
        // The report's text came from the server: shown as written rather than not at all.
        Kest::engineLog(std::string("BattleReportUI: a text shown without its elements: ") + e.what());
        shown = asWritten(content);
    }
    text->setText(utf8ToCEGUIString(shown));
    if (resetVertical) {
        if (CEGUI::Scrollbar* bar = autoScrollbar(text, "__auto_vscrollbar__")) {
            bar->setScrollPosition(0.0f);
        }
    }
    if (resetHorizontal) {
        if (CEGUI::Scrollbar* bar = autoScrollbar(text, "__auto_hscrollbar__")) {
            bar->setScrollPosition(0.0f);
        }
    }
}

std::string BattleReportUI::asWritten(const std::string& content)
{
    return escapeChatText(content, true);
}

void BattleReportUI::setBattleName(const std::string& text)
{
    initLayout();
    nameLabel->setText(utf8ToCEGUIString(text));
}

void BattleReportUI::setItemText(const std::string& text)
{
    initLayout();
    setScrolledText(itemText, text, true, true);
}

void BattleReportUI::setExpText(const std::string& text)
{
    initLayout();
    setScrolledText(expText, text, false, false);
}

void BattleReportUI::setBattleStatText(const std::string& text)
{
    initLayout();
    setScrolledText(battleStatText, text, true, false);
}

void BattleReportUI::setSkillDataText(const std::string& text)
{
    initLayout();
    setScrolledText(skillDataText, text, true, false);
}

void BattleReportUI::setResultColours(const std::string& colours)
{
    initLayout();
    // A colour string the GUI cannot parse costs only the colours: it is logged, and the caller
    // can go on filling the other parts.
    try {
        resultLabel->setProperty("TextColours", utf8ToCEGUIString(colours));
    } catch (const CEGUI::Exception& e) {
        Kest::engineLog("BattleReportUI: result colours \"" + colours +
                        "\" refused: " + e.getMessage().c_str());
    }
}

void BattleReportUI::setResultText(const std::string& text)
{
    initLayout();
    resultLabel->setText(utf8ToCEGUIString(text));
}

void BattleReportUI::setRewardState(double received)
{
    initLayout();
    // Only exactly 0 counts as pending: 0 enables the reward button and labels the other
    // "UI_GET_REWARD_LATER", while 1, or even 0.5, disables it and gives "UI_MENU_CLOSE".
    const bool pending = received == 0.0;
    rewardButton->setEnabled(pending);
    okButton->setText(toCEGUIString(getText(pending ? "UI_GET_REWARD_LATER" : "UI_MENU_CLOSE")));
}

bool BattleReportUI::onRewardClicked(const CEGUI::EventArgs&)
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        try {
            // The event carries no report id, so its receiver must know which report is being
            // shown.
            events->fireEvent("UI_RecvRewardFromBattleReport", DynamicProperty());
        } catch (const std::exception& e) {
            // A failing handler costs the request, not the window's answer to the click.
            Kest::engineLog(std::string("BattleReportUI: the reward request failed: ") + e.what());
        }
    }
    hide();
    return true;
}

bool BattleReportUI::onHideClicked(const CEGUI::EventArgs&)
{
    hide();
    return true;
}

// Puts the name at the end of the close stack again, as the window most recently used.
bool BattleReportUI::onActivated(const CEGUI::EventArgs&)
{
    if (root) {
        root->show();
        closeWindowStack.push_back(Kest::GUICompat::fullName(root));
    }
    return true;
}
