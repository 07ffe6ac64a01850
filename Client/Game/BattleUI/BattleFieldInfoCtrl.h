#pragma once

#include "BattleFieldInfoUI.h"
#include "EventManager.h"

#include <string>

// Feeds the battle strip from the battle player's events: its show, the balance of forces,
// both sides' players, and its hiding on every map change. The game's controller registry
// makes one, which lives as long as the game. Main thread only.
class BattleFieldInfoCtrl : public SafeSubscriber {
public:
    explicit BattleFieldInfoCtrl(BattleFieldInfoUI::MenuBuilder buildPlayerMenu = nullptr);
    ~BattleFieldInfoCtrl() override = default;

    int onSetBattleFieldBar(const std::string& name, const DynamicProperty& args);
    int onAlliesData(const std::string& name, const DynamicProperty& args);
    int onEnemiesData(const std::string& name, const DynamicProperty& args);
    int onShow(const std::string& name, const DynamicProperty& args);
    int onMapChanged(const std::string& name, const DynamicProperty& args);

    BattleFieldInfoUI& getUI() { return ui; }

    // The process-wide controller that the game's registry makes; none outside a game.
    static BattleFieldInfoCtrl* instance;

private:
    enum Side { Allies, Enemies };
    void takePlayers(Side side, const std::string& name, const DynamicProperty& args);

    BattleFieldInfoUI ui;
};
