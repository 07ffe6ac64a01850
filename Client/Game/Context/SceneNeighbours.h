#pragma once

#include "DynamicProperty.h"
#include "View.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace CEGUI {
class Window;
}

// What the director and the scene controllers use of parts of the game that are built in
// their own folders: the loading screen, the main-screen dialogs, the entities of the city
// and of the battle, the player menu, the big map, and the lists sent at logout. Each part
// fills its entries when it joins; an empty entry is a part that is not there, and the
// controllers go on without it (the director logs which ones once, as it is made).
struct SceneNeighbours {
    // An entity as the controllers see it: the table is the entity's own property table.
    struct Entity {
        std::string name;
        const DynamicProperty* properties = nullptr;
        double roleId = 0.0;
    };
    typedef std::function<bool(std::int64_t id, Entity& found)> EntityLookup;

    // The loading screen: shows over, and hands the GUI sheet back to, the window given.
    std::function<void(CEGUI::Window* target)> showLoading;
    std::function<void(CEGUI::Window* target)> hideLoading;
    // The main-screen view kept under that name ("MainUI", "KeeperUI", ...); null when that
    // dialog is not there.
    std::function<std::unique_ptr<View>(const std::string& name)> makeMainView;
    // Hides the character state panel.
    std::function<void()> hideCharState;
    // The city's entities and the own player's entity id (message 50).
    EntityLookup cityEntity;
    std::function<double()> ownEntityId;
    // The entities of the battle player's scene.
    EntityLookup battleEntity;
    // Builds the player menu in the shared right-click menu (name, menu bits, menu name,
    // role id).
    std::function<void(const std::string&, int, const std::string&, double)> buildPlayerMenu;
    // A big map kept outside the city, for a city without the engine's scene (the city's
    // own map window needs the scene's floor): points it at the map's base name, and marks
    // an entity on it.
    std::function<void(const std::string& baseName)> setBigMap;
    std::function<void(const Entity& entity, bool ownPlayer)> addToBigMap;
    // Message 73 (the item map) and message 176 (the blacklist).
    std::function<void()> sendItemMap;
    std::function<void()> sendBlackList;

    // The names of the entries that are empty, for the log.
    std::string missing() const;
};

// The one set of neighbours of the running client.
SceneNeighbours& sceneNeighbours();
