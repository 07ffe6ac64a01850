#pragma once

#include "EventManager.h"

#include <string>

namespace CEGUI {
class Window;
}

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

private:
    CEGUI::Window* root = nullptr;
};
