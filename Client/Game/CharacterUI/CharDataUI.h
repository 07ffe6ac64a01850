#pragma once

#include "EventManager.h"
#include "View.h"

#include <array>
#include <functional>
#include <string>

namespace CEGUI {
class EventArgs;
class Window;
class WindowManager;
} // namespace CEGUI

// The state panel of one character the player picked in the scene or in a battle: portrait,
// name, level, union, army, arena class, HP and MP, five gear scores. Events say what to show
// and when to hide; the panel reports its height so that the chat keeps clear of it, and
// publishes the shown character as the game's state target. One of the main screen's views
// ("CharDataUI"). Main thread only.
class CharDataUI : public View, public SafeSubscriber {
public:
    static constexpr float kLifeBarWidth = 118.0f;
    static constexpr float kGearBarWidth = 60.0f;
    static constexpr unsigned kPlayerMenuRows = 511;

    // Where the shown character goes (the game's state target: CharID and name) and how the
    // player menu is built (name, rows, menu name, RoleID); either may be empty.
    struct Neighbours {
        std::function<void(double charId, const std::string& name)> setStateTarget;
        std::function<void(const std::string&, int, const std::string&, double)> buildPlayerMenu;
    };

    explicit CharDataUI(Neighbours neighbours = Neighbours());
    ~CharDataUI() override;
    CharDataUI(const CharDataUI&) = delete;
    CharDataUI& operator=(const CharDataUI&) = delete;

    CEGUI::Window* getRootWindow() override { return root; }

    void initLayout();
    // "UI_CharStatePosChange" with the panel's height, shown or not.
    void reportPosition();
    void showCharState();
    // Hides the panel, reports height 0 and clears the state target (not the shown CharID).
    void hideCharState();

    int onSetCharState(const std::string& name, const DynamicProperty& args);
    int onUpdateCharState(const std::string& name, const DynamicProperty& args);
    int onGetStatePos(const std::string& name, const DynamicProperty& args);
    int onHideCharState(const std::string& name, const DynamicProperty& args);
    bool onCloseClicked(const CEGUI::EventArgs& args);
    bool onPortraitClicked(const CEGUI::EventArgs& args);

    double getStateCharId() const { return stateCharId; }
    // The panel made last and still alive (the main screen's), for the director's neighbours;
    // null when there is none.
    static CharDataUI* current() { return latest; }

    // A large HP or MP count in ten-thousands ("250000" gives "25.0W"); counts up to 100000
    // as they are; "--" for a text that is no whole number.
    static std::string formatLargeNumber(const std::string& text);
    // A level as the panel writes it: the level's mark, as on the main screen's title, then
    // the number in 17 significant digits, a whole number without a point.
    static std::string levelText(double level);
    static const char* const kLevelMark;

private:
    enum Widget {
        kPortrait,
        kName,
        kLevel,
        kUnion,
        kArmy,
        kArmyFlag,
        kRank,
        kHpBar,
        kHpText,
        kMpBar,
        kMpText,
        kAttBar,
        kAttText,
        kDefBar,
        kDefText,
        kMAttBar,
        kMAttText,
        kMDefBar,
        kMDefText,
        kPowerBar,
        kPowerText,
        kAchievement1,
        kWidgetCount = kAchievement1 + 6
    };
    struct Gear {
        const char* valueKey;
        const char* maxKey;
        Widget bar;
        Widget text;
    };
    static const std::array<Gear, 5> kGears;

    void bindWidgets();
    void setText(Widget widget, const std::string& text);
    // A name from the server or another player: escaped for the label's markup.
    void setName(Widget widget, const std::string& name);
    void setWidth(Widget widget, float width);
    // HP or MP text and bar from the value and maximum keys.
    void showLife(const DynamicProperty& args, const char* valueKey, const char* maxKey, Widget bar,
                  Widget text);
    void showGear(const DynamicProperty& args, std::size_t gear);
    void showDetails(const DynamicProperty& args, bool keepAbsent);
    void setArmyFlag(const std::string& uri);
    void endSelectionEffect();

    static inline CharDataUI* latest = nullptr;

    Neighbours neighbours;
    CEGUI::WindowManager* windowManager = nullptr;
    CEGUI::Window* root = nullptr;
    std::string shownName;
    double stateCharId = 0.0;
    double shownRoleId = 0.0;
    std::array<CEGUI::Window*, kWidgetCount> widgets{};
    std::array<std::string, 5> maxima;
};
