/*
 * Builds the social dialog from its layout, moves the tab pages into the tab control and creates
 * the views. The HUD button's event and the frame's close button lead to open and close, which
 * show or hide the root window and start or stop two refresh timers. One timer calls the mail list
 * directly and the other reaches the battle report list through this class, so the timers are
 * added after the views exist and removed before they go. The event that picks a tab counts only
 * while the dialog is hidden.
 */
#include "MailFriendDlg.h"

#include "AddFriendUI.h"
#include "BattleReportListUI.h"
#include "BlackListUI.h"
#include "EngineLog.h"
#include "FriendListUI.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "LayoutLoader.h"
#include "MailListUI.h"
#include "NewMailUI.h"
#include "TimerManager.h"
#include "ViewMailUI.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

const char* const MailFriendDlg::kRootName = "MailDialog";
const char* const MailFriendDlg::kLayout = "MailDialog.layout";
const char* const MailFriendDlg::kMailTimer = "Mail_Update";
const char* const MailFriendDlg::kReportTimer = "BattleReport_Update";

MailFriendDlg* MailFriendDlg::instance = nullptr;

namespace {

const char* const kPage = "MailDialog/Page";
// The tab pages, in the order they are shown. The layout keeps them beside the tab control,
// where they have the names the views find them by; they join the control here.
const char* const kTabs[] = {"MailDialog/tabMail", "MailDialog/tabFriend", "MailDialog/tabBattleReport",
                             "MailDialog/tabBlacklist"};

} // namespace

// Without a root window nothing is subscribed here, which is why the event handlers use root
// unchecked. The views are made either way.
MailFriendDlg::MailFriendDlg(MailNeighbours given) : neighbours(std::move(given))
{
    instance = this;
    root = findOrLoadDialog(kRootName, kLayout, "MailFriendDlg");
    if (root) {
        using Kest::GUIManager;
        GUIManager::subscribeEventIfObjectExist(kRootName, CEGUI::Window::EventActivated,
                                                CEGUI::Event::Subscriber(&MailFriendDlg::onActivated, this));
        page = dynamic_cast<CEGUI::TabControl*>(Kest::GUICompat::findWindow(kPage));
        if (page) {
            for (const char* tab : kTabs) {
                CEGUI::Window* window = Kest::GUICompat::findWindow(tab);
                // A page already below the tab control is skipped, so a dialog that was found
                // rather than loaded gets no tab twice.
                if (window && window->getParent() != nullptr && !window->isAncestor(page)) {
                    window->getParent()->removeChild(window);
                    page->addTab(window);
                }
            }
            // Has to follow the loop, since selectTab looks only among the control's own pages.
            selectTab("MailDialog/tabFriend");
        }
        subscribeEvent("UI_ClickMailButton", &MailFriendDlg::onClickMailButton);
        root->hide();
        GUIManager::subscribeEventIfObjectExist(kRootName, CEGUI::FrameWindow::EventCloseClicked,
                                                CEGUI::Event::Subscriber(&MailFriendDlg::onCloseClicked, this));
        subscribeEvent("UI_SelectedTab", &MailFriendDlg::onSelectedTab);
    }
    // The views, in their order: mail list, read mail, compose, friend list, add-friend,
    // blacklist, battle report list.
    mailList = std::make_unique<MailListUI>(neighbours.serverTime);
    viewMail = std::make_unique<ViewMailUI>();
    newMail = std::make_unique<NewMailUI>(neighbours.items);
    friendList = std::make_unique<FriendListUI>(neighbours.friendValueKey);
    addFriend = std::make_unique<AddFriendUI>();
    blackListTab = std::make_unique<BlackListUI>(neighbours.blackList);
    battleReports = std::make_unique<BattleReportListUI>(neighbours.serverTime, neighbours.reports);
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->addTimer(kMailTimer, kRefreshInterval, mailList.get(), &MailListUI::onMailUpdate);
        timers->addTimer(kReportTimer, kRefreshInterval, this, &MailFriendDlg::onBattleReportUpdate);
    }
}

// Destroying the root takes its child windows along, so MailListUI then finds its tab no longer
// alive and leaves it alone. The views go in the reverse of their creation, while instance is
// still set.
MailFriendDlg::~MailFriendDlg()
{
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->removeTimer(kMailTimer);
        timers->removeTimer(kReportTimer);
    }
    CEGUI::WindowManager* windows = CEGUI::WindowManager::getSingletonPtr();
    if (root && windows && windows->isAlive(root)) {
        windows->destroyWindow(root);
    }
    battleReports.reset();
    blackListTab.reset();
    addFriend.reset();
    friendList.reset();
    newMail.reset();
    viewMail.reset();
    mailList.reset();
    // A dialog made after this one has put itself in instance and must stay there.
    if (instance == this) {
        instance = nullptr;
    }
}

// Searches by window and not by a fixed index, since a page the layout lacks shifts the later
// ones: without tabMail, tabFriend sits at 0 and not at 1. An unknown name leaves the selection as
// it is.
void MailFriendDlg::selectTab(const char* fullName)
{
    CEGUI::Window* tab = Kest::GUICompat::findWindow(fullName);
    if (!page || !tab) {
        return;
    }
    for (std::size_t i = 0; i < page->getTabCount(); ++i) {
        if (page->getTabContentsAtIndex(i) == tab) {
            page->setSelectedTabAtIndex(i);
            return;
        }
    }
}

int MailFriendDlg::onClickMailButton(const std::string&, const DynamicProperty& args)
{
    CEGUI::Window* sheet = Kest::GUICompat::activeSheet();
    if (sheet && sheet != attachedSheet) {
        sheet->addChild(root);
        attachedSheet = sheet;
    }
    bool opening;
    // Only the presence of a key counts, not its value, and ForceOpen wins when both are there.
    if (args.isExist("ForceOpen")) {
        opening = true;
    } else if (args.isExist("ForceClose")) {
        opening = false;
    } else if (!root->isVisible()) {
        opening = true;
    } else if (root->isActive()) {
        opening = false;
    } else {
        // The click on the HUD's button has just taken the focus from the dialog when it
        // was the window deactivated last: the click means close. Otherwise the dialog
        // stands behind another one and comes to the front.
        const CEGUI::String* last = neighbours.lastDeactivatedWindow;
        opening = !last || *last != kRootName;
    }
    if (opening) {
        open();
    } else {
        close();
    }
    return 0;
}

void MailFriendDlg::open()
{
    root->show();
    root->activate();
    closeWindowStack.push_back(kRootName);
    // The rows are brought up to date before the timers start, or old times would stand until the
    // first tick, 5 seconds later.
    if (mailList) {
        mailList->onMailUpdate(0.0f);
    }
    onBattleReportUpdate(0.0f);
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->startTimer(kMailTimer);
        timers->startTimer(kReportTimer);
    }
}

// Keeps the windows and views, so list events go on changing rows while the dialog is closed.
void MailFriendDlg::close()
{
    root->hide();
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->stopTimer(kMailTimer);
        timers->stopTimer(kReportTimer);
    }
}

int MailFriendDlg::onSelectedTab(const std::string&, const DynamicProperty& args)
{
    // An open dialog keeps the tab the player looks at.
    if (root->isVisible()) {
        return 0;
    }
    if (args.isExist("Mail")) {
        selectTab("MailDialog/tabMail");
    }
    // Tested after Mail and not instead of it: with both keys the battle report tab ends up
    // selected.
    if (args.isExist("BattleReport")) {
        selectTab("MailDialog/tabBattleReport");
    }
    return 0;
}

bool MailFriendDlg::onCloseClicked(const CEGUI::EventArgs&)
{
    close();
    return true;
}

bool MailFriendDlg::onActivated(const CEGUI::EventArgs&)
{
    closeWindowStack.push_back(kRootName);
    return true;
}

void MailFriendDlg::onBattleReportUpdate(float elapsed)
{
    if (battleReports) {
        battleReports->onBattleReportUpdate(elapsed);
    }
}
