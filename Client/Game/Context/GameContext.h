#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace CEGUI {
class String;
}
namespace Cortex {
class Observable;
}
class CardData;
class ItemData;
class ProfileGenerator;
class Role;

// What the features use of the running game: its clocks, the scene kind it reports, the map
// it entered, the minimap it shows, the player's own models and the few values the main
// screen keeps. The game root implements it and publishes itself as it is built, before its
// feature controllers are made, and withdraws as it is destroyed, after them; outside a
// game there is none. It hands out no feature: features meet through events and the hooks
// the game root gives them. A method joins only with a caller. Main thread only.
class GameContext {
public:
    typedef std::int64_t Milliseconds;

    // The running game's context, or null.
    static GameContext* current();

    // The server's clock as the client estimates it.
    virtual Milliseconds getServerTime() const = 0;
    // The battle replay clock; the server's clock while it is unset.
    virtual Milliseconds getBattleTime() const = 0;
    virtual void setBattleTime(Milliseconds base, Milliseconds offset) = 0;
    // Tells the server the kind of the scene that is ready.
    virtual void sendSceneKind() = 0;
    // Fields "4" and "1" of the last entry into a city; empty outside one.
    virtual const std::array<std::string, 2>& mapFields() const = 0;
    // The minimap follows the target: mode 1 an entity's position, mode 2 the camera
    // (MiniMapPlayerCharacter::kFollowEntity and kFollowCamera).
    virtual void followOnMiniMap(Cortex::Observable& target, int mode) = 0;
    // The player's own role with its characters, items and tactics cards.
    virtual Role& ownRole() = 0;
    virtual ItemData& items() = 0;
    virtual CardData& cards() = 0;
    // The battle log is written while true ("/battlelog on" and "off").
    virtual bool& battleLogSwitch() = 0;
    // The character shown by the character state panel.
    virtual double stateTarget() const = 0;
    // The character portraits; null where the game could not make them.
    virtual ProfileGenerator* portraits() = 0;
    // The name of the window that the GUI deactivated last.
    virtual CEGUI::String& lastDeactivated() = 0;

protected:
    GameContext();
    virtual ~GameContext();
    GameContext(const GameContext&) = delete;
    GameContext& operator=(const GameContext&) = delete;
};
