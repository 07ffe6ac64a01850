#pragma once

// The mail under the display: the bag fixture (a real connection to the test game server, the
// item windows, the items and the bag dialog), the main HUD as the GUI sheet, the mail
// controller and the mail and friends dialog on a server clock the test moves, the timers
// driven by frames the test makes up, and the events the mail fires, recorded.

#include "BagTestSupport.h"
#include "SocialTestSupport.h"

#include "BattleReportCtrl.h"
#include "BlackList.h"
#include "BlackListUI.h"
#include "GameMainUI.h"
#include "MailCtrl.h"
#include "MailFriendDlg.h"
#include "MailListUI.h"
#include "MailMessages.h"
#include "NewMailUI.h"
#include "TimerManager.h"
#include "ViewMailUI.h"

#include <OgreFrameListener.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace MailTest {

using namespace BagTest;

// The mail script's clock: the mails expire three days after it.
constexpr std::int64_t kNowSeconds = 1800000000;
constexpr double kExpiry = kNowSeconds + 3 * 86400.0;

// A mail bag as the server sends it; every field set.
inline DynamicProperty mailBag(double id, const std::string& from = "Ann", const std::string& content = "Hello")
{
    DynamicProperty bag;
    bag.set("ID", PropertyValue(id));
    bag.set("FromRoleName", PropertyValue(from));
    bag.set("Content", PropertyValue(content));
    bag.set("IsFromAdmin", PropertyValue(0.0));
    bag.set("IsRead", PropertyValue(0.0));
    bag.set("CreateDate", PropertyValue(id));
    bag.set("CreateDateStr", PropertyValue("2026-12-01 10:00"));
    bag.set("DeleteDate", PropertyValue(kExpiry));
    bag.set("DeleteDateStr", PropertyValue("2027-01-01 10:00"));
    bag.set("AttachedMoney", PropertyValue(0.0));
    bag.set("AttachedBoundMoney", PropertyValue(0.0));
    bag.set("AttachedItem", PropertyValue(0.0));
    bag.set("AttachedItemIcon", PropertyValue(""));
    bag.set("AttachedItemStack", PropertyValue(0.0));
    bag.set("AttachedReplay", PropertyValue(""));
    bag.set("IsReturn", PropertyValue(0.0));
    return bag;
}

inline PropertyValue binary(const DynamicProperty& bag)
{
    ByteArray bytes;
    bag.marshalingByteArray(bytes);
    return PropertyValue(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

class MailFixture : public BagFixture {
protected:
    MailFixture() : BagFixture(1024, 768)
    {
        // Clicks follow each other faster than a player's: each must stay a single click.
        multiClickTimeout = Kest::GUICompat::context().getMouseButtonMultiClickTimeout();
        Kest::GUICompat::context().setMouseButtonMultiClickTimeout(1e-6f);
        if (!TimerManager::getSingletonPtr()) {
            timers = std::make_unique<TimerManager>(nullptr);
        }
        GameMainUI::Neighbours hudNeighbours;
        hudNeighbours.serverTime = [this] { return nowMs; };
        hudNeighbours.windowDeactivated = [this](const CEGUI::String& name) { lastDeactivated = name; };
        hud = std::make_unique<GameMainUI>(std::move(hudNeighbours));
        // The HUD is the sheet now: the bag stands on it, as in the game.
        setMainScreenRootWindowSource([this] { return hud->getRootWindow(); });
        hud->getRootWindow()->addChild(inventory->getRootWindow());
        mail = std::make_unique<MailCtrl>([this] { return nowMs; });
        MailNeighbours neighbours;
        neighbours.serverTime = [this] { return nowMs; };
        neighbours.lastDeactivatedWindow = &lastDeactivated;
        neighbours.items = &items;
        neighbours.blackList = &blackList;
        // As the game's registry: the report tab reads through the report controller.
        neighbours.reports.reportMap = &BattleReportCtrl::findReportMap;
        neighbours.reports.report = &BattleReportCtrl::findReport;
        dialog = std::make_unique<MailFriendDlg>(std::move(neighbours));
    }
    ~MailFixture() override
    {
        dialog.reset();
        mail.reset();
        setMainScreenRootWindowSource([this] { return sheet; });
        sheet->addChild(inventory->getRootWindow());
        hud.reset();
        Kest::GUICompat::context().setRootWindow(sheet);
        Kest::GUICompat::context().setMouseButtonMultiClickTimeout(multiClickTimeout);
        timers.reset();
    }

    // The server's messages as the connection would fire them, without a server.
    void mailbox(const std::vector<DynamicProperty>& mails)
    {
        DynamicProperty message;
        int key = 1;
        for (const DynamicProperty& m : mails) {
            message.set(std::to_string(key++), binary(m));
        }
        serverSends(MailMessages::kMailbox, message);
    }
    void mailChanged(const DynamicProperty& m)
    {
        DynamicProperty message;
        message.set("1", binary(m));
        serverSends(MailMessages::kMailChanged, message);
    }
    // Frames of the given seconds, as the rendering loop would hand them to the timers.
    void passSeconds(float seconds)
    {
        Ogre::FrameEvent frame;
        frame.timeSinceLastEvent = seconds;
        frame.timeSinceLastFrame = seconds;
        TimerManager::getSingleton().frameStarted(frame);
        TimerManager::getSingleton().frameRenderingQueued(frame);
        TimerManager::getSingleton().frameEnded(frame);
    }

    CEGUI::Window* root() const { return dialog->getRootWindow(); }
    MailListUI& list() const { return *dialog->getMailList(); }
    std::vector<CEGUI::ItemEntry*> rows() const
    {
        std::vector<CEGUI::ItemEntry*> out;
        CEGUI::ItemListbox* box = list().getList();
        for (std::size_t i = 0; i < box->getItemCount(); ++i) {
            out.push_back(box->getItemFromIndex(i));
        }
        return out;
    }
    std::vector<std::string> rowIds() const
    {
        std::vector<std::string> ids;
        for (CEGUI::ItemEntry* row : rows()) {
            ids.push_back(str(row->getUserString("ID")));
        }
        return ids;
    }
    static CEGUI::Window* row(double id)
    {
        return window(MailListUI::rowName(MailListUI::kRowStart, id));
    }
    static std::string prop(CEGUI::Window* w, const char* name) { return str(w->getProperty(name)); }
    std::string selectedTab() const
    {
        CEGUI::TabControl* page = dialog->getTabControl();
        return str(Kest::GUICompat::fullName(page->getTabContentsAtIndex(page->getSelectedTabIndex())));
    }
    void openDialog()
    {
        DynamicProperty open;
        open.set("ForceOpen", PropertyValue(1.0));
        events->fireEvent("UI_ClickMailButton", open);
    }

    // The newest message box still open, or null, and its text; answering it with Yes or No.
    static CEGUI::Window* newestBox()
    {
        CEGUI::Window* found = nullptr;
        CEGUI::Window* top = Kest::GUICompat::activeSheet();
        for (std::size_t i = 0; top && i < top->getChildCount(); ++i) {
            CEGUI::Window* child = top->getChildAtIdx(i);
            const std::string name = str(child->getName());
            const std::string suffix = "_MessageBox";
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                child->isVisible()) {
                found = child;
            }
        }
        return found;
    }
    static std::string boxText(CEGUI::Window* box)
    {
        const std::string name = str(box->getName());
        const std::string prefix = name.substr(0, name.size() - std::string("MessageBox").size());
        return str(window(prefix + "MessageBox/txtMessage")->getText());
    }
    static void answer(CEGUI::Window* box, bool yes)
    {
        const std::string name = str(box->getName());
        const std::string prefix = name.substr(0, name.size() - std::string("MessageBox").size());
        click(window(prefix + (yes ? "MessageBox/btnOK" : "MessageBox/btnNo")));
    }

    std::int64_t nowMs = kNowSeconds * 1000;
    float multiClickTimeout = 0.0f;
    std::unique_ptr<TimerManager> timers;
    BlackList blackList;
    std::unique_ptr<GameMainUI> hud;
    std::unique_ptr<MailCtrl> mail;
    std::unique_ptr<MailFriendDlg> dialog;
};

} // namespace MailTest
