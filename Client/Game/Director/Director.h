#pragma once

#include "Controller.h"
#include "GameMessages.h"

#include <memory>
#include <string>
#include <vector>

#include <utility>

namespace CEGUI {
class Window;
}

// Switches the world between the city and a battle. Its stack holds the main screen at
// entry 0, built once, and the scene the player is in at entry 1. A switch shows the
// loading screen, draws one frame so that it is on screen, replaces entry 1, and keeps the
// loading screen up until the server says the scene is ready (message 56).
//
// The game makes it and calls start once; main thread only.
class Director : public SafeSubscriber {
public:
    static constexpr int kSceneReady = GameMessages::kSceneReady;

    Director();
    ~Director() override;
    Director(const Director&) = delete;
    Director& operator=(const Director&) = delete;

    // Builds the main screen.
    void start();
    // Enters the city of the table ("1" the scene file, "5" above 0 with a big map). A
    // table that cannot make a city changes nothing.
    void switchToCity(const DynamicProperty& args);
    // Enters the battle of the table (the battle message, or the game's replay table).
    void switchToBattle(const DynamicProperty& args);
    int onSceneReady(const std::string& name, const DynamicProperty& args);

    const std::vector<std::unique_ptr<Controller>>& getControllers() const { return controllerStack; }
    bool isLoading() const { return loading; }

    // The name of the scene controller made last; empty before the first switch.
    std::string currentControllerName;

    // The main screen's dialogs left open over the field when a battle came up: hidden while
    // it shows, brought back as they were when the player leaves it.
    std::size_t dialogsSetAside() const { return setAside.size(); }

private:
    void switchTo(std::unique_ptr<Controller> next, const DynamicProperty& args);
    void popSceneController();
    void setDialogsAside();
    void bringDialogsBack();

    std::vector<std::unique_ptr<Controller>> controllerStack;
    bool loading = false;
    // Each with its name path, to know it again.
    std::vector<std::pair<CEGUI::Window*, std::string>> setAside;
    // The one of them that held the input, or null.
    CEGUI::Window* modalSetAside = nullptr;
};
