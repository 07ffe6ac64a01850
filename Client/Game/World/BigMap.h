#pragma once

#include "EventManager.h"
#include "InputManager.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace CEGUI {
class EventArgs;
class Window;
} // namespace CEGUI
class BigMapPlayerCharacter;
class GameEntity;

// The world map window of a city: a picture of the whole scene at 0.1875 pixels a world
// unit with a marker per entity the server puts on it and the own character's, a move
// marker where the player last clicked. A left click on the picture walks the own
// character there ("Move"); a right drag scrolls the picture inside its frame;
// "UI_Show_BigMap" opens and closes it. The city controller owns it. Main thread only.
class BigMap : public SafeSubscriber, public Kest::MouseListener {
public:
    static constexpr double kPixelsPerUnit = 0.75 * 0.25;
    static constexpr double kTileUnits = 64.0;

    BigMap();
    ~BigMap() override;
    BigMap(const BigMap&) = delete;
    BigMap& operator=(const BigMap&) = delete;

    // Loads the windows once and fits them to the scene's floor and the picture
    // "BigMap_<mapName>/map"; the title ends with the map's shown name.
    void setup(const std::string& mapName, const std::string& shownMapName);
    // Marks the entity on the map once; the own character's name turns coloured.
    void addMarker(GameEntity& entity, bool own);

    int onShowBigMap(const std::string& name, const DynamicProperty& args);
    int onChangeBigMapPos(const std::string& name, const DynamicProperty& args);
    int onEntityStopped(const std::string& name, const DynamicProperty& args);

    bool onActivated(const CEGUI::EventArgs& args);
    bool onCloseClicked(const CEGUI::EventArgs& args);
    bool onMapClicked(const CEGUI::EventArgs& args);
    bool onMapMouseDown(const CEGUI::EventArgs& args);

    Kest::InputResult mouseMoved(const OIS::MouseEvent& e) override;
    Kest::InputResult mousePressed(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;
    Kest::InputResult mouseReleased(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;
    Kest::InputResult mouseDoubleClicked(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;

    CEGUI::Window* getRoot() const { return root; }
    CEGUI::Window* getMapWindow() const { return map; }
    CEGUI::Window* getMoveLogo() const { return moveLogo; }
    double getWorldWidth() const { return worldWidth; }
    double getWorldHeight() const { return worldHeight; }
    float getMapWidth() const { return mapWidth; }
    float getMapHeight() const { return mapHeight; }
    bool isDragging() const { return dragging; }
    const BigMapPlayerCharacter* getMarker(std::int64_t id) const;

private:
    void initLayout(const std::string& shownMapName);
    void centreOnPlayer();

    CEGUI::Window* root = nullptr;
    CEGUI::Window* map = nullptr;
    CEGUI::Window* moveLogo = nullptr;
    double worldWidth = 0.0;
    double worldHeight = 0.0;
    float mapWidth = 0.0f;
    float mapHeight = 0.0f;
    float viewWidth = 0.0f;
    float viewHeight = 0.0f;
    bool dragging = false;
    std::map<std::int64_t, std::unique_ptr<BigMapPlayerCharacter>> markers;
    std::int64_t ownId = 0;
    double ownFractionX = 0.0;
    double ownFractionY = 0.0;
};
