#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace Cortex {
class Observable;
}

// What the base reads of the running game: the battle clock, the map the player entered and
// the minimap's target. The scene's entity manager and input proxies are made far from the
// game root, as the scene and the server's messages call for them, so the root cannot hand
// them these; they ask here. A feature never does: the game root hands each feature what it
// reads of the game when it makes it (README, "How a module reaches the running game").
//
// The game root implements it and publishes it as it is built, before its feature
// controllers are made, and withdraws it as it is destroyed, after them; outside a game
// there is none. A method joins only with a caller. Main thread only.
class GameContext {
public:
    typedef std::int64_t Milliseconds;

    // The running game's context, or null.
    static GameContext* current();

    // The battle replay clock; the server's clock while it is unset.
    virtual Milliseconds getBattleTime() const = 0;
    // Fields "4" and "1" of the last entry into a city; empty outside one.
    virtual const std::array<std::string, 2>& mapFields() const = 0;
    // The minimap follows the target: mode 1 an entity's position, mode 2 the camera
    // (MiniMapPlayerCharacter::kFollowEntity and kFollowCamera).
    virtual void followOnMiniMap(Cortex::Observable& target, int mode) = 0;

protected:
    GameContext();
    virtual ~GameContext();
    GameContext(const GameContext&) = delete;
    GameContext& operator=(const GameContext&) = delete;
};
