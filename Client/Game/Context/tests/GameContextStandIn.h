#pragma once

// A stand-in for the running game as the base reads it (GameContext), for tests of the base
// and of a feature on the base's scene without the game root: the battle clock runs with
// the engine's frames and stands at the server's clock while it is unset, as the game's
// does (the server's clock of a game that has heard none: the wall clock's whole seconds);
// the map fields are the test's to set; the minimap's last target is noted. It publishes
// itself while it lives, as the game does.

#include "GameContext.h"

#include <OgreFrameListener.h>
#include <OgreRoot.h>

#include <array>
#include <ctime>
#include <string>

class GameContextStandIn : public GameContext, public Ogre::FrameListener {
public:
    GameContextStandIn() : root(Ogre::Root::getSingletonPtr())
    {
        if (root) {
            root->addFrameListener(this);
        }
    }
    ~GameContextStandIn() override
    {
        if (root) {
            root->removeFrameListener(this);
        }
    }
    GameContextStandIn(const GameContextStandIn&) = delete;
    GameContextStandIn& operator=(const GameContextStandIn&) = delete;

    Milliseconds getBattleTime() const override
    {
        if (!clockSet) {
            return static_cast<Milliseconds>(std::time(nullptr)) * 1000;
        }
        return clockBase + static_cast<Milliseconds>(clockElapsed * 1000.0);
    }
    // The clock stands `wait` before `start`, as the game's does when a battle sets it.
    void setBattleTime(Milliseconds start, Milliseconds wait)
    {
        clockBase = start;
        clockElapsed = static_cast<double>(-wait) / 1000.0;
        clockSet = true;
    }
    const std::array<std::string, 2>& mapFields() const override { return fields; }
    void followOnMiniMap(Cortex::Observable& target, int mode) override
    {
        miniMapTarget = &target;
        miniMapMode = mode;
    }

    bool frameStarted(const Ogre::FrameEvent& evt) override
    {
        clockElapsed += evt.timeSinceLastFrame;
        return true;
    }

    std::array<std::string, 2> fields;
    Cortex::Observable* miniMapTarget = nullptr;
    int miniMapMode = 0;

private:
    Ogre::Root* root;
    bool clockSet = false;
    Milliseconds clockBase = 0;
    double clockElapsed = 0.0;
};
