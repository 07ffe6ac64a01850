/*
 * Builds the standing views of the main screen in a fixed order and, on the "Logout" event, winds
 * the session down step by step. Views come from the makeMainView hook of SceneNeighbours, except
 * the right-click menu, which is made here. Hooks and singletons are tested before use, so an
 * absent one means a view or step left out.
 */
#include "MainUIController.h"

#include "Game.h"
#include "GlobalDefine.h"
#include "MessageProcessor.h"
#include "RightClickMenu.h"
#include "SceneNeighbours.h"

#include <CEGUI/System.h>

#include <functional>

// The size must match the names: a missing entry would be a null pointer, which init turns into a
// std::string.
const std::array<const char*, 11> MainUIController::kViewOrder = {
    "MainUI",   "KeeperUI", "CharDataUI",   "ChatUI",           "AnnounceUI",
    "CosmosUI", "OptionUI", "TacticsSetUI", "RightClickMenuUI", "BattlefieldSelectDlg",
    "ArenaUI"};

void MainUIController::init(const DynamicProperty&)
{
    const SceneNeighbours& neighbours = sceneNeighbours();
    for (const char* name : kViewOrder) {
        std::unique_ptr<View> view;
        // Wrapped in std::string to compare text; == on two char pointers compares addresses.
        if (std::string(name) == "RightClickMenuUI") {
            // The shared menu is a window of the GUI.
            if (CEGUI::System::getSingletonPtr() && !RightClickMenu::getSingletonPtr()) {
                view = std::make_unique<RightClickMenu>();
            }
        } else if (neighbours.makeMainView) {
            view = neighbours.makeMainView(name);
        }
        // The hook may return null for a name; that name is skipped and the loop goes on.
        if (view) {
            addView(name, std::move(view));
        }
    }
    if (neighbours.hideCharState) {
        neighbours.hideCharState();
    }
    subscribeEvent("Logout", &MainUIController::onLogout);
}

CEGUI::Window* MainUIController::getRootWindow()
{
    View* mainUI = getView("MainUI");
    return mainUI ? mainUI->getRootWindow() : nullptr;
}

int MainUIController::onLogout(const std::string& name, const DynamicProperty& args)
{
    // Each step is taken even when one before it fails: a list the server did not get must
    // not keep the settings unsaved or the connection open.
    const auto step = [&](const char* what, const std::function<void()>& body) {
        // Catches only what derives from std::exception, so bodies must throw nothing else.
        try {
            body();
        } catch (const std::exception& e) {
            logDropped(name, args, std::string(what) + ": " + e.what());
        }
    };
    const SceneNeighbours& neighbours = sceneNeighbours();
    step("the item map", [&] {
        if (neighbours.sendItemMap) {
            neighbours.sendItemMap();
        }
    });
    step("the blacklist", [&] {
        if (neighbours.sendBlackList) {
            neighbours.sendBlackList();
        }
    });
    // Set before the connection closes, so that its end counts as expected.
    if (Game* game = Game::getSingletonPtr()) {
        game->logoutRequested = true;
    }
    step("the settings", [] {
        if (GlobalDefine* global = GlobalDefine::getSingletonPtr()) {
            global->saveConfig();
        }
    });
    // Last, because the item map and blacklist still need the connection.
    step("the connection", [] {
        if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
            processor->closeConnection();
        }
    });
    return 0;
}
