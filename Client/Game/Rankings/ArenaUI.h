#pragma once

#include "EventManager.h"
#include "View.h"

#include <CEGUI/String.h>

#include <array>
#include <map>
#include <string>

namespace CEGUI {
class EventArgs;
class Window;
} // namespace CEGUI

// The main-screen dialog of the player's arena group: its name, rank, class and members,
// its results on the overall ladder and on the second one (keys ending in "24"), and when
// the season ends. Message 400 fills and toggles it; the leader registers the group (402)
// and renames it (405); every member opens the ladder and the reward page. The layout is
// loaded at the first message 400; the loading screen's closing of the scene's windows
// closes it too. Main thread only.
class ArenaUI : public View, public SafeSubscriber {
public:
    // The name of the window the GUI deactivated last (the game keeps it); may be null.
    explicit ArenaUI(const CEGUI::String* lastDeactivatedWindow = nullptr);
    ~ArenaUI() override;
    ArenaUI(const ArenaUI&) = delete;
    ArenaUI& operator=(const ArenaUI&) = delete;

    CEGUI::Window* getRootWindow() override { return root; }

    int onArenaInfo(const std::string& name, const DynamicProperty& args);
    int onChangeGroupName(const std::string& name, const DynamicProperty& args);
    // A switch to a battle, a replay or the city closes the dialog with the scene's others.
    int onSceneChange(const std::string& name, const DynamicProperty& args);

    bool onClose(const CEGUI::EventArgs& args);
    bool onActivated(const CEGUI::EventArgs& args);
    bool onDeactivated(const CEGUI::EventArgs& args);
    bool onRegister(const CEGUI::EventArgs& args);
    bool onNameEnter(const CEGUI::EventArgs& args);
    bool onRenameLeave(const CEGUI::EventArgs& args);
    bool onRename(const CEGUI::EventArgs& args);
    bool onRankList(const CEGUI::EventArgs& args);
    bool onReward(const CEGUI::EventArgs& args);

    bool renameAllowed() const { return mayRename; }
    // The picture of a group class ("set:X image:Y"); empty for class 0 and unknown ones.
    std::string classPicture(double groupClass) const;
    // The reward page's address on the host of the setting "ArenaRewardHost"; empty when
    // the setting is missing or is no plain host name.
    static std::string rewardAddress();

    static const char* const kLayout; // "ArenaDialog.layout"
    static const char* const kRoot;   // "ArenaRoot"

private:
    void createWindows();
    void bindWidget(const char* window, const CEGUI::String& event,
                    bool (ArenaUI::*handler)(const CEGUI::EventArgs&));
    // Why the message cannot open the dialog; empty when it can.
    static std::string openingFault(const DynamicProperty& args);
    void open(const DynamicProperty& args);
    void setWinTexts(double wins, double losses, CEGUI::Window* count, CEGUI::Window* percent);

    const CEGUI::String* lastDeactivated;
    CEGUI::Window* root = nullptr;
    CEGUI::Window* attachedTo = nullptr;
    CEGUI::Window* groupName = nullptr;
    CEGUI::Window* labRank = nullptr;
    CEGUI::Window* labLevel = nullptr;
    CEGUI::Window* rankPicture = nullptr;
    CEGUI::Window* btnChangeName = nullptr;
    CEGUI::Window* btnRegister = nullptr;
    // Per ladder: wins and percentage on the active side, on the passive side, the score.
    std::array<CEGUI::Window*, 5> ladder1{};
    std::array<CEGUI::Window*, 5> ladder2{};
    CEGUI::Window* labFinishTime = nullptr;
    std::map<double, std::string> classPictures;
    bool mayRename = false;
};
