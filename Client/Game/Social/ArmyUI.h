#pragma once

#include "EventManager.h"

#include <CEGUI/String.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace CEGUI {
class EventArgs;
class Listbox;
class ListboxTextItem;
class TabControl;
class Window;
} // namespace CEGUI

// What a member row of the army list stands for: the member the row's menu acts on.
struct ArmyMemberRowData {
    double roleId = 0.0;
    std::string name;
};

// What the army dialog reads of the game.
struct ArmyNeighbours {
    // The character whose state panel is open (invitations go to it); 0 when none.
    std::function<double()> stateTarget;
    // The name of the window the GUI deactivated last; may be null.
    const CEGUI::String* lastDeactivatedWindow = nullptr;
};

// The army window, "ArmyDialog": a tab for the player's army (flag, name, members, and the
// buttons that set the flag and the announcement, invite, and leave or disband) and one for
// the union the army belongs to. It learns the army from the role's "UI_SetUserInfo" and the
// members from the army controller's events, and fires the requests the controller sends;
// a right click on a member opens the player menu with the rank actions the player's own rank
// allows. Held by the army controller. Main thread only.
class ArmyUI : public SafeSubscriber {
public:
    static const char* const kRootName; // "ArmyDialog"
    static const char* const kLayout;   // "ArmyDialog.layout"
    static const char* const kMenuId;   // "ArmyMenu"
    // The player menu's rows for a member: whisper, friend, mail, invite, details, profile.
    static constexpr unsigned kMemberMenuRows = 0x0EF;

    typedef ArmyNeighbours Neighbours;

    explicit ArmyUI(Neighbours neighbours = Neighbours());
    ~ArmyUI() override;
    ArmyUI(const ArmyUI&) = delete;
    ArmyUI& operator=(const ArmyUI&) = delete;

    int onOpen(const std::string& name, const DynamicProperty& args);
    int onSetUserInfo(const std::string& name, const DynamicProperty& args);
    int onAddMember(const std::string& name, const DynamicProperty& args);
    int onMemberExit(const std::string& name, const DynamicProperty& args);
    int onMemberOnline(const std::string& name, const DynamicProperty& args);
    int onMemberOffline(const std::string& name, const DynamicProperty& args);

    bool onCloseClicked(const CEGUI::EventArgs& args);
    bool onActivated(const CEGUI::EventArgs& args);
    bool onMemberClicked(const CEGUI::EventArgs& args);
    bool onSetArmyFlag(const CEGUI::EventArgs& args);
    bool onSetArmyAnnouncement(const CEGUI::EventArgs& args);
    bool onInviteToArmy(const CEGUI::EventArgs& args);
    bool onDisbandOrLeave(const CEGUI::EventArgs& args);
    bool onSetUnionFlag(const CEGUI::EventArgs& args);
    bool onSetUnionAnnouncement(const CEGUI::EventArgs& args);
    bool onInviteToUnion(const CEGUI::EventArgs& args);
    bool onUnionDisband(const CEGUI::EventArgs& args);

    // The mark before an online member's row: a light dot and a blank.
    static const char* const kOnlineMark;
    // The text of a member row: the online mark for an online member, the rank, four blanks,
    // the name and "(LV" level ")"; rank and name shown as written, never as markup.
    static std::string rowText(bool online, const std::string& rank, const std::string& name, double level);

    CEGUI::Window* getRootWindow() const { return root; }
    CEGUI::Listbox* getArmyList() const { return armyList; }
    CEGUI::Listbox* getUnionList() const { return unionList; }
    CEGUI::TabControl* getTabControl() const { return page; }
    CEGUI::Window* getUnionTab() const { return unionTab; }
    const std::string& getArmyAbbr() const { return mArmyAbbr; }
    double getRankLevel() const { return mRankLevel; }
    // The row of a member, or null.
    CEGUI::ListboxTextItem* row(double roleId) const;

private:
    struct Row {
        CEGUI::ListboxTextItem* item = nullptr;
        std::unique_ptr<ArmyMemberRowData> data;
    };

    bool loadLayout();
    void applyRankRules();
    void show();
    void hide();
    void clearArmyList();
    void setOnline(double roleId, bool online);
    // Shows the image of a flag address on the window; only web addresses are fetched.
    static void setFlag(CEGUI::Window* image, const std::string& address);
    static void openInputBox(const char* textId, const char* initialText, const char* eventName);
    void invite(const char* eventName);

    Neighbours neighbours;
    std::string mArmyAbbr;
    double mRankLevel = 0.0;
    std::map<double, Row> mRows;
    CEGUI::Window* root = nullptr;
    CEGUI::TabControl* page = nullptr;
    CEGUI::Window* armyTab = nullptr;
    CEGUI::Window* unionTab = nullptr;
    CEGUI::Window* armyFlag = nullptr;
    CEGUI::Window* unionFlag = nullptr;
    CEGUI::Window* armyLabel = nullptr;
    CEGUI::Window* unionLabel = nullptr;
    CEGUI::Window* armyButtons[4] = {};
    CEGUI::Window* unionButtons[4] = {};
    CEGUI::Listbox* armyList = nullptr;
    CEGUI::Listbox* unionList = nullptr;
};
