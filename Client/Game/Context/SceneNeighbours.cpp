/*
 * Creates the shared set of hooks on first use and lists its unfilled parts by name.
 */
#include "SceneNeighbours.h"

SceneNeighbours& sceneNeighbours()
{
    static SceneNeighbours neighbours;
    return neighbours;
}

std::string SceneNeighbours::missing() const
{
    std::string names;
    const auto note = [&names](bool present, const char* name) {
        if (!present) {
            // Later names bring their own separator, giving "big map, item map".
            names += names.empty() ? name : std::string(", ") + name;
        }
    };
    // A part that needs two hooks is listed when either is empty, such as showLoading without
    // hideLoading.
    note(showLoading && hideLoading, "loading screen");
    note(static_cast<bool>(makeMainView), "main-screen dialogs");
    note(static_cast<bool>(hideCharState), "character state panel");
    note(cityEntity && ownEntityId, "city entities");
    note(static_cast<bool>(battleEntity), "battle player");
    note(static_cast<bool>(buildPlayerMenu), "player menu");
    note(setBigMap && addToBigMap, "big map");
    note(static_cast<bool>(sendItemMap), "item map");
    note(static_cast<bool>(sendBlackList), "blacklist");
    return names;
}
