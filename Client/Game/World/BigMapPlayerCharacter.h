#pragma once

#include "Observable.h"

#include <cstdint>
#include <string>

namespace CEGUI {
class Window;
}
class GameEntity;

// An entity's marker on the big map: an icon with a title under it, in a window from
// "BigMapCharacter.layout" under the entity id as prefix, a child of the map picture. It
// lets clicks through to the map and stays hidden until the entity first reports where it
// is; each position it reports as "UI_ChangeBigMapPos" for the big map to place the marker.
// The big map owns it. Main thread only.
class BigMapPlayerCharacter : public Cortex::Observer {
public:
    // The own character's name carries the map's colour tag and is escaped already; any
    // other entity's name is a player's, shown as written.
    BigMapPlayerCharacter(CEGUI::Window* parent, GameEntity& entity, bool own = false);
    ~BigMapPlayerCharacter() override;
    BigMapPlayerCharacter(const BigMapPlayerCharacter&) = delete;
    BigMapPlayerCharacter& operator=(const BigMapPlayerCharacter&) = delete;

    void update(int changeBits) override;

    CEGUI::Window* getWindow() const { return mWindow; }
    const std::string& getTitle() const { return mTitle; }
    const std::string& getImage() const { return mImage; }

private:
    void createWindow();

    std::int64_t mId;
    CEGUI::Window* mWindow = nullptr;
    CEGUI::Window* mParent;
    std::string mTitle;
    std::string mImage;
};
