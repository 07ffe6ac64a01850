#pragma once

#include "Controller.h"

#include <array>

// The main screen: the dialogs that stand, built once, over every scene. Entry 0 of the
// director's stack.
class MainUIController : public Controller {
public:
    // The views in the order they are made, by the names they are kept under.
    static const std::array<const char*, 11> kViewOrder;

    MainUIController() = default;

    void init(const DynamicProperty& args) override;
    // The main HUD's root window, or null while the HUD is not there.
    CEGUI::Window* getRootWindow() override;
    std::string getName() const override { return "GameMainUI"; }

    // "Logout": the item map (73) and the blacklist (176) go to the server, the game
    // expects the connection to end, the settings are saved and the connection closes.
    int onLogout(const std::string& name, const DynamicProperty& args);
};
