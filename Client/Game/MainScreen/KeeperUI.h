#pragma once

#include "EventManager.h"
#include "View.h"

#include <CEGUI/widgets/ListboxTextItem.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace CEGUI {
class AnimationInstance;
class EventArgs;
class Listbox;
class Window;
} // namespace CEGUI

// A goal's row of the activity list. Its text is the goal's line, whose padding lines the
// columns up only where every letter of the name is as wide as an ideographic space; the row
// draws the name, the points and the progress each in its own column instead, so that they
// line up whatever the names' letters. The list sets the columns of all its rows at once.
class GoalRow : public CEGUI::ListboxTextItem {
public:
    // `line` is the row's text; the colour tag and the three parts are drawn.
    GoalRow(const std::string& line, unsigned id, const std::string& colour, const std::string& name,
            const std::string& points, const std::string& progress);

    // The widths of the three parts in the font of the list the row is in.
    float nameWidth() const;
    float pointsWidth() const;
    float progressWidth() const;
    // The points start `pointsLeft` pixels from the row's left; the progress ends
    // `progressRight` pixels from it.
    void setColumns(float pointsLeft, float progressRight);
    float getPointsLeft() const { return pointsLeft; }
    float getProgressRight() const { return progressRight; }

    CEGUI::Sizef getPixelSize() const override;
    void draw(CEGUI::GeometryBuffer& buffer, const CEGUI::Rectf& targetRect, float alpha,
              const CEGUI::Rectf* clipper) const override;

private:
    // The parts measure and draw in the font of the row's list.
    const CEGUI::ListboxTextItem& part(const CEGUI::ListboxTextItem& item) const;

    CEGUI::ListboxTextItem namePart;
    CEGUI::ListboxTextItem pointsPart;
    CEGUI::ListboxTextItem progressPart;
    float pointsLeft = 0.0f;
    float progressRight = 0.0f;
};

// The daily activity dialog: today's goals with their progress and points, the selected
// goal's detail, the daily reward rows that unlock at point thresholds, today's and this
// week's point bars and the weekly reward icons. The server owns every state: the dialog
// asks for it when it opens (760), redraws from each 761 and claims with 762. Main thread
// only.
class KeeperUI : public View, public SafeSubscriber {
public:
    static const char* const kLayout;    // "Active.layout"
    static const char* const kRowLayout; // "Reward.layout"
    static const char* const kRootName;  // "ActiveRoot"
    static const char* const kAnimation; // "WeekReward"
    // Week points beyond this count as this.
    static constexpr int kWeekMaximum = 600;
    // Goal names shorter than this many bytes are padded with ideographic spaces.
    static constexpr std::size_t kNameBytes = 27;
    static constexpr std::size_t kProgressBytes = 7;

    KeeperUI();
    ~KeeperUI() override;
    KeeperUI(const KeeperUI&) = delete;
    KeeperUI& operator=(const KeeperUI&) = delete;

    CEGUI::Window* getRootWindow() override { return root; }

    int onOpenActiveDialog(const std::string& name, const DynamicProperty& args);
    int onActiveInfo(const std::string& name, const DynamicProperty& args);
    bool onGoalClicked(const CEGUI::EventArgs& args);
    bool onDailyRewardClicked(const CEGUI::EventArgs& args);
    bool onWeekRewardClicked(const CEGUI::EventArgs& args);

    // One goal's line of the list, in the GUI's markup: the colour of its state, the name
    // padded to 27 bytes with ideographic spaces, "+", the points in two characters and the
    // progress right-aligned in seven. Empty for a state that is not listed.
    static std::string goalLine(const std::string& name, double points, const std::string& progress,
                                double state);
    // The colour tag of a goal's state; empty for a state that is not listed.
    static std::string goalColour(double state);

    CEGUI::Listbox* getGoalList() const { return goalList; }
    const std::map<double, std::string>& getGoalDetails() const { return goalDetails; }

private:
    void initLayout();
    void open();
    void fillGoals(const DynamicProperty& args);
    void fillDailyRewards(const DynamicProperty& args);
    void fillPoints(const DynamicProperty& args);

    CEGUI::Window* root = nullptr;
    CEGUI::Listbox* goalList = nullptr;
    CEGUI::Window* goalDetail = nullptr;
    CEGUI::Window* rewardList = nullptr;
    CEGUI::Window* todayLabel = nullptr;
    CEGUI::Window* todayBar = nullptr;
    CEGUI::Window* weekLabel = nullptr;
    CEGUI::Window* weekBar = nullptr;
    std::vector<CEGUI::AnimationInstance*> hoverAnimations;
    std::map<double, std::string> goalDetails;
    // Weekly reward icons whose Clicked is bound already.
    std::set<CEGUI::Window*> boundWeekRewards;
};
