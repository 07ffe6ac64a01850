#pragma once

#include "Controller.h"

// A battle, live or replayed. The battle player, which builds the battle's scene from the
// battle messages, joins with its own folder; until then a battle has no scene.
class BattleController : public Controller {
public:
    BattleController() = default;

    void init(const DynamicProperty& args) override;
    std::string getName() const override { return "BattleController"; }

    // A left click shows the character's state; a right click does nothing in battle.
    int onEntityClicked(const std::string& name, const DynamicProperty& args);
};
