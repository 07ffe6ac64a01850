#pragma once

#include "EventManager.h"
#include "View.h"

#include <CEGUI/String.h>
#include <OgreWindowEventUtilities.h>

#include <map>
#include <string>

namespace CEGUI {
class EventArgs;
class Spinner;
class Window;
class WindowManager;
} // namespace CEGUI

// The main-screen dialog in which the player picks a battlefield, its difficulty and how
// many battles to fight in a row. Message 300 opens it with a picture of the battlefields
// (the selecter layout) and one record per clickable battlefield; the start window sends
// message 301. Main thread only.
class BattlefieldSelectDlg : public View, public SafeSubscriber, public OgreBites::WindowEventListener {
public:
    BattlefieldSelectDlg();
    ~BattlefieldSelectDlg() override;

    CEGUI::Window* getRootWindow() override { return root; }

    // Keeps the selecter and the exit button inside the window's 4:3 area.
    void windowResized(Ogre::RenderWindow* window) override;

    // The unified rectangle texts that keep the selecter container and the exit button inside
    // the largest 4:3 area centred in a window of this size.
    struct SelecterAreas {
        std::string container;
        std::string exitButton;
    };
    static SelecterAreas selecterAreas(unsigned width, unsigned height);

    double getDifficulty() const { return difficulty; }
    double getBattleCount() const { return battleCount; }
    double getMaxBattleCount() const { return maxBattleCount; }
    const std::string& getSelectedBattlefield() const { return selected; }
    const std::map<std::string, DynamicProperty>& getBattlefields() const { return battlefields; }
    CEGUI::Window* getSelecterRoot() const { return selecterRoot; }

private:
    void createWindows();
    void bindWidget(const char* window, const CEGUI::String& event,
                    bool (BattlefieldSelectDlg::*handler)(const CEGUI::EventArgs&));
    // Runs a widget handler inside the guard every handler has: a failure is one log line and
    // the dialog stays usable. Reports the event handled either way.
    template <typename Body> bool guarded(const char* what, Body body);

    int onBattlefieldList(const std::string& name, const DynamicProperty& args);
    int onAppearanceUIHidden(const std::string& name, const DynamicProperty& args);

    bool onBattlefieldClicked(const CEGUI::EventArgs& args);
    bool onDifficultyArrow(const CEGUI::EventArgs& args);
    bool onStart(const CEGUI::EventArgs& args);
    bool onCloseStartWindow(const CEGUI::EventArgs& args);
    bool onExit(const CEGUI::EventArgs& args);
    bool onAppearanceClicked(const CEGUI::EventArgs& args);
    bool onBattleCountChanged(const CEGUI::EventArgs& args);

    // Files the battlefield records and window texts of a message 300 into the new selecter.
    void readBattlefieldKeys(const DynamicProperty& args, CEGUI::Window* newSelecter);
    void dropSelecter();
    void exitDialog();
    void refreshStartWindow();
    void layoutSelecter();
    // The selected battlefield's difficulty range; false when no battlefield is selected.
    bool selectedRange(double& low, double& high) const;
    void attachToMainScreen();

    CEGUI::Window* root = nullptr;
    CEGUI::Window* selecterRoot = nullptr;
    CEGUI::Window* selecterContainer = nullptr;
    CEGUI::Window* selectContainer = nullptr;
    CEGUI::Window* startWindow = nullptr;
    CEGUI::Window* labInfo = nullptr;
    CEGUI::Window* labLevel = nullptr;
    CEGUI::Window* imgTitle = nullptr;
    CEGUI::Window* labName = nullptr;
    CEGUI::Window* btnExit = nullptr;
    CEGUI::Window* btnLeft = nullptr;
    CEGUI::Window* btnRight = nullptr;
    CEGUI::Spinner* spinner = nullptr;
    CEGUI::Window* labContinue = nullptr;
    bool hiddenForAppearance = false;
    double difficulty = 0.0;
    CEGUI::Window* imgDifficulty = nullptr;
    CEGUI::Window* labDifficulty = nullptr;
    std::map<double, std::string> difficultyImages;
    std::map<double, std::string> difficultyNames;
    std::map<std::string, DynamicProperty> battlefields;
    std::string selected;
    CEGUI::WindowManager* windows = nullptr;
    double battleCount = 1.0;
    double maxBattleCount = 1.0;

    // Where the dialog hears of resizes: the game window when there is one, else the
    // engine's render window directly.
    bool listensToGameWindow = false;
    Ogre::RenderWindow* listenedWindow = nullptr;
};
