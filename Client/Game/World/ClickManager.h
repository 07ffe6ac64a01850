#pragma once

#include "DynamicProperty.h"
#include "EventManager.h"
#include "IndicationSign.h"

#include <OgreSceneQuery.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Scene;

// Turns what the scene picked under the cursor into click and hover events: the characters
// among the hits ("Char_" and the entity id) go to the entity manager as "UI_ClickEntities"
// and "UI_HoverEntities"; a click on the ground alone is "UI_PerformClick", and a left one
// becomes "Move". A move the own player could make shows the move marker at its end.
//
// The ids travel in the bag by value, as decimal text joined by "," under "Entities"
// (read back with entityIds), so no receiver owns or frees anything.
class ClickManager : public SafeSubscriber {
public:
    typedef Ogre::RaySceneQueryResult HitList;

    static const char* const kCharacterPrefix; // "Char_"

    ClickManager() = default;
    ClickManager(const ClickManager&) = delete;
    ClickManager& operator=(const ClickManager&) = delete;

    // Nothing is sent before the scene is set. Puts up the move marker on the scene's ground
    // and shows it at each successful move, unless showMoveMarker is set already.
    void init(Scene* scene);

    // A press that hit the terrain: "screenX", "screenY", "x", "y", "button" (integers) and
    // "wx", "wy" (reals) as the scene built them.
    void onClick(const HitList& hits, const DynamicProperty& click);
    // Every move that is not a wheel: "screenX", "screenY".
    void onHover(const HitList& hits, const DynamicProperty& hover);

    int onPerformClick(const std::string& name, const DynamicProperty& args);
    int onMoveSuccess(const std::string& name, const DynamicProperty& args);

    // The ids of the characters among the hits, nearest first; the same id again for each
    // further object of one character.
    static std::vector<std::int64_t> collectCharacters(const HitList& hits);
    static std::string encodeIds(const std::vector<std::int64_t>& ids);
    // The ids of an event's "Entities"; false (and no ids) when it is missing or not such a
    // list.
    static bool entityIds(const DynamicProperty& args, std::vector<std::int64_t>& ids);

    // Where the move marker goes (ground x and z).
    std::function<void(float x, float z)> showMoveMarker;
    const IndicationSign& getMoveMarker() const { return moveMarker; }

private:
    Scene* scene = nullptr;
    IndicationSign moveMarker;
};
