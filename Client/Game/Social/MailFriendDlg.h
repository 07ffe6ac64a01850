#pragma once

#include "BattleReportListUI.h"
#include "EventManager.h"

#include <CEGUI/String.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace CEGUI {
class EventArgs;
class TabControl;
class Window;
} // namespace CEGUI

class AddFriendUI;
class BlackList;
class BlackListUI;
class FriendListUI;
class ItemData;
class MailListUI;
class NewMailUI;
class ViewMailUI;

// What the mail and friends dialog uses of the game, which builds it.
struct MailNeighbours {
    // The server's clock in milliseconds.
    std::function<std::int64_t()> serverTime;
    // The name of the window the GUI deactivated last; may be null.
    const CEGUI::String* lastDeactivatedWindow = nullptr;
    // The player's items, which the compose dialog attaches; may be null (nothing attaches).
    const ItemData* items = nullptr;
    // The game's blacklist, which the blacklist tab shows; may be null.
    const BlackList* blackList = nullptr;
    // The status key under which the social service reports presence in this game, which the
    // friend tab reads; may be empty.
    std::function<std::string()> friendValueKey;
    // The battle report controller's look-ups, through which the battle report tab reads the
    // reports its list events name; may be empty (the tab then shows none).
    BattleReportListUI::Lookups reports;
};

// The social dialog of the main screen, "MailDialog": the tab control "MailDialog/Page" with
// the mail, friend, battle report and blacklist tabs, and the read and compose windows of
// the mail. It opens and closes on "UI_ClickMailButton", chooses the tab the next opening
// shows on "UI_SelectedTab", and while it is open refreshes the time left on the mail and
// battle report rows every 5 seconds. Made by the game's controller registry, which
// publishes it in `instance`. Main thread only.
class MailFriendDlg : public SafeSubscriber {
public:
    static const char* const kRootName;        // "MailDialog"
    static const char* const kLayout;          // "MailDialog.layout"
    static const char* const kMailTimer;       // "Mail_Update"
    static const char* const kReportTimer;     // "BattleReport_Update"
    static constexpr float kRefreshInterval = 5.0f;

    static MailFriendDlg* instance;

    explicit MailFriendDlg(MailNeighbours neighbours);
    ~MailFriendDlg() override;
    MailFriendDlg(const MailFriendDlg&) = delete;
    MailFriendDlg& operator=(const MailFriendDlg&) = delete;

    int onClickMailButton(const std::string& name, const DynamicProperty& args);
    int onSelectedTab(const std::string& name, const DynamicProperty& args);
    bool onCloseClicked(const CEGUI::EventArgs& args);
    bool onActivated(const CEGUI::EventArgs& args);
    // The battle report tab's refresh.
    void onBattleReportUpdate(float elapsed);

    CEGUI::Window* getRootWindow() const { return root; }
    CEGUI::TabControl* getTabControl() const { return page; }
    MailListUI* getMailList() const { return mailList.get(); }
    ViewMailUI* getViewMail() const { return viewMail.get(); }
    NewMailUI* getNewMail() const { return newMail.get(); }
    BlackListUI* getBlackList() const { return blackListTab.get(); }
    BattleReportListUI* getBattleReportList() const { return battleReports.get(); }
    FriendListUI* getFriendList() const { return friendList.get(); }
    AddFriendUI* getAddFriend() const { return addFriend.get(); }

private:
    void open();
    void close();
    void selectTab(const char* fullName);

    MailNeighbours neighbours;
    CEGUI::Window* root = nullptr;
    CEGUI::Window* attachedSheet = nullptr;
    std::unique_ptr<MailListUI> mailList;
    std::unique_ptr<ViewMailUI> viewMail;
    std::unique_ptr<NewMailUI> newMail;
    std::unique_ptr<FriendListUI> friendList;
    std::unique_ptr<AddFriendUI> addFriend;
    std::unique_ptr<BlackListUI> blackListTab;
    std::unique_ptr<BattleReportListUI> battleReports;
    CEGUI::TabControl* page = nullptr;
};
