#pragma once

#include "EventManager.h"

#include <CEGUI/Event.h>

#include <string>
#include <vector>

namespace CEGUI {
class EventArgs;
class Window;
} // namespace CEGUI

// The window of one battle report: name, result, items won, experience, statistics and skill
// data, and the button that collects the reward. The battle report controller holds it and
// fills it from the report message. The layout loads on the first show. Main thread only.
class BattleReportUI : public SafeSubscriber {
public:
    static const char* const kLayout; // "BattleReport.layout"

    BattleReportUI();
    ~BattleReportUI() override;
    BattleReportUI(const BattleReportUI&) = delete;
    BattleReportUI& operator=(const BattleReportUI&) = delete;

    void show();
    void hide();
    bool isVisible() const;

    // Texts are UTF-8.
    void setBattleName(const std::string& text);
    void setItemText(const std::string& text);
    void setExpText(const std::string& text);
    void setBattleStatText(const std::string& text);
    void setSkillDataText(const std::string& text);
    void setResultColours(const std::string& colours);
    void setResultText(const std::string& text);
    // 0: the reward is still to collect.
    void setRewardState(double received);

    CEGUI::Window* getRootWindow() const { return root; }

    // The names of the windows it fills.
    static const char* const kRootName;       // "BattleReport"
    static const char* const kItemText;       // "BattleReport/mainFrame/ItemFrame/txtRoleItemFrame"
    static const char* const kExpText;        // "BattleReport/mainFrame/ExpFrame/txtCharExpFrame"
    static const char* const kBattleStatText; // "BattleReport/mainFrame/BattleStatFrame/txtBattleStatFrame"
    static const char* const kSkillDataText;  // ".../SkillBattleDataFrame/txtSkillBattleDataFrame"
    static const char* const kResultLabel;    // "BattleReport/Title/labBattleResult"
    static const char* const kNameLabel;      // "BattleReport/Title/labBattleName"
    static const char* const kRewardButton;   // "BattleReport/btnRecvReward"
    static const char* const kOKButton;       // "BattleReport/btnOK"

    // A report's text as the window shows it when its elements cannot be made: as the
    // server wrote it, line breaks kept, no markup read.
    static std::string asWritten(const std::string& content);

    // "UI_ForceHideBattleReportUI": hides a loaded window.
    int onForceHide(const std::string& name, const DynamicProperty& args);

private:
    void initLayout();
    // The text of a formatted-text window, with the named automatic scrollbars back at 0.
    void setScrolledText(CEGUI::Window* window, const std::string& text, bool resetVertical,
                         bool resetHorizontal);
    bool onRewardClicked(const CEGUI::EventArgs& args);
    bool onHideClicked(const CEGUI::EventArgs& args);
    bool onActivated(const CEGUI::EventArgs& args);
    // The GUI destroys the window with the main screen's root: loaded again on the next show.
    bool onRootDestroyed(const CEGUI::EventArgs& args);
    void forgetWindows();

    CEGUI::Window* root = nullptr;
    CEGUI::Window* itemFrame = nullptr;
    CEGUI::Window* expFrame = nullptr;
    CEGUI::Window* battleStatFrame = nullptr;
    CEGUI::Window* itemText = nullptr;
    CEGUI::Window* expText = nullptr;
    CEGUI::Window* battleStatText = nullptr;
    CEGUI::Window* skillDataText = nullptr;
    CEGUI::Window* resultLabel = nullptr;
    CEGUI::Window* nameLabel = nullptr;
    CEGUI::Window* rewardButton = nullptr;
    CEGUI::Window* okButton = nullptr;
    std::vector<CEGUI::Event::Connection> connections;
};
