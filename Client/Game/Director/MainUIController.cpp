#include "MainUIController.h"

#include "Game.h"
#include "GlobalDefine.h"
#include "MessageProcessor.h"
#include "RightClickMenu.h"
#include "SceneNeighbours.h"

#include <CEGUI/System.h>

const std::array<const char*, 11> MainUIController::kViewOrder = {
    "MainUI",   "KeeperUI", "CharDataUI",   "ChatUI",           "AnnounceUI",
    "CosmosUI", "OptionUI", "TacticsSetUI", "RightClickMenuUI", "BattlefieldSelectDlg",
    "ArenaUI"};

void MainUIController::init(const DynamicProperty&)
{
    const SceneNeighbours& neighbours = sceneNeighbours();
    for (const char* name : kViewOrder) {
        std::unique_ptr<View> view;
        if (std::string(name) == "RightClickMenuUI") {
            // The shared menu is a window of the GUI.
            if (CEGUI::System::getSingletonPtr() && !RightClickMenu::getSingletonPtr()) {
                view = std::make_unique<RightClickMenu>();
            }
        } else if (neighbours.makeMainView) {
            view = neighbours.makeMainView(name);
        }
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
    return guarded(name, args, [] {
        const SceneNeighbours& neighbours = sceneNeighbours();
        if (neighbours.sendItemMap) {
            neighbours.sendItemMap();
        }
        if (neighbours.sendBlackList) {
            neighbours.sendBlackList();
        }
        if (Game* game = Game::getSingletonPtr()) {
            game->logoutRequested = true;
        }
        if (GlobalDefine* global = GlobalDefine::getSingletonPtr()) {
            global->saveConfig();
        }
        if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
            processor->closeConnection();
        }
    });
}
