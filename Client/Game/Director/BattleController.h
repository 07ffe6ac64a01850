#pragma once

#include "Controller.h"
#include "SceneNeighbours.h"

class ReplaySerializer;

// A battle, live or replayed: the battle player, made from the battle's start table, builds
// the battle's scene from the battle messages and plays them.
class BattleController : public Controller {
public:
    BattleController() = default;
    ~BattleController() override;

    void init(const DynamicProperty& args) override;
    std::string getName() const override { return "BattleController"; }

    // A left click shows the character's state; a right click does nothing in battle.
    int onEntityClicked(const std::string& name, const DynamicProperty& args);

    // The battle player's front, kept among the views; null before init.
    ReplaySerializer* getReplaySerializer() const { return replay; }
    // A combatant of the running battle's scene, as the controllers see it; false when no
    // battle stands or none has that id.
    static bool findCombatant(std::int64_t id, SceneNeighbours::Entity& found);
    // Whether the standing battle's field may be shown (its scene, its combatants in their
    // places); true when no battle stands or it has no player.
    static bool fieldShown();

private:
    ReplaySerializer* replay = nullptr;
    // The battle that stands; there is at most one.
    static BattleController* current;
};
