/*
 * Turns named events into calls on the strip's view. The constructor subscribes one handler per
 * event, and each handler does its work inside BattleUI::guarded and returns its result. Numbers
 * and names are checked before the view is touched, so a refused message leaves the display as it
 * was. Player data is taken only once the view has loaded its layout, which the show event brings
 * about; a map change hides the strip but keeps its windows and rows.
 */
#include "BattleFieldInfoCtrl.h"

#include "BattleGuard.h"
#include "MessageFields.h"

#include <cmath>
#include <utility>

BattleFieldInfoCtrl* BattleFieldInfoCtrl::instance = nullptr;

BattleFieldInfoCtrl::BattleFieldInfoCtrl(BattleFieldInfoUI::MenuBuilder buildPlayerMenu)
    : ui(std::move(buildPlayerMenu))
{
    subscribeEvent("UI_BattleFieldInfoSetBattleFieldBar", &BattleFieldInfoCtrl::onSetBattleFieldBar);
    subscribeEvent("UI_BattleFieldInfoAlliesData", &BattleFieldInfoCtrl::onAlliesData);
    subscribeEvent("UI_BattleFieldInfoEnemiesData", &BattleFieldInfoCtrl::onEnemiesData);
    subscribeEvent("UI_BattleFieldInfoUIShow", &BattleFieldInfoCtrl::onShow);
    subscribeEvent("Logic_MapChanged", &BattleFieldInfoCtrl::onMapChanged);
}

int BattleFieldInfoCtrl::onSetBattleFieldBar(const std::string& name, const DynamicProperty& args)
{
    return BattleUI::guarded(name, args, [&] {
        if (!args.isExist("pos")) {
            return;
        }
        if (!MessageFields::accept(name, args, {{"pos", MessageFields::Number}})) {
            return;
        }
        // Truncated toward zero, so -0.5 and 100.9 still count; a value that is no number or
        // lies beyond 0..100 after truncation cannot be shown.
        const double pos = MessageFields::number(args, "pos");
        // Finiteness and range are tested before the cast, since converting NaN or a number too
        // large for int is undefined behaviour in C++. -1.0 would truncate to -1 and 101.0 to 101,
        // so both ends are excluded.
        if (!std::isfinite(pos) || pos <= -1.0 || pos >= 101.0) {
            MessageFields::logDropped(name, args, "\"pos\" is not a share from 0 to 100");
            return;
        }
        ui.setForceBar(static_cast<int>(pos));
    });
}

int BattleFieldInfoCtrl::onAlliesData(const std::string& name, const DynamicProperty& args)
{
    return BattleUI::guarded(name, args, [&] { takePlayers(Allies, name, args); });
}

int BattleFieldInfoCtrl::onEnemiesData(const std::string& name, const DynamicProperty& args)
{
    return BattleUI::guarded(name, args, [&] { takePlayers(Enemies, name, args); });
}

void BattleFieldInfoCtrl::takePlayers(Side side, const std::string& name, const DynamicProperty& args)
{
    // The lists exist only while the layout is loaded. Data that arrives earlier is dropped, not
    // stored, so the show event has to come first.
    if (!ui.isLoaded()) {
        return;
    }
    // Every player's name and id is checked before the list changes: a record of the wrong
    // type drops the whole message, and the list shows what it showed.
    for (int i = 1; i <= BattleFieldInfoUI::kMaxPlayers; ++i) {
        const std::string n = std::to_string(i);
        if (!MessageFields::accept(name, args,
                                   {{("PlayerName" + n).c_str(), MessageFields::String, true},
                                    {("PlayerID" + n).c_str(), MessageFields::Number, true}})) {
            return;
        }
    }
    side == Allies ? ui.clearAllies() : ui.clearEnemies();
    for (int i = 1; i <= BattleFieldInfoUI::kMaxPlayers; ++i) {
        const std::string nameKey = "PlayerName" + std::to_string(i);
        const std::string idKey = "PlayerID" + std::to_string(i);
        // The list ends at the first gap: with slots 1, 2 and 4 filled, only players 1 and 2 are
        // shown. A slot with a name but no id is a gap too.
        if (!args.isExist(nameKey) || !args.isExist(idKey)) {
            break;
        }
        const std::string player = args.get(nameKey).getString();
        const double id = MessageFields::number(args, idKey);
        side == Allies ? ui.addAlly(player, id) : ui.addEnemy(player, id);
    }
}

int BattleFieldInfoCtrl::onShow(const std::string& name, const DynamicProperty& args)
{
    return BattleUI::guarded(name, args, [&] { ui.show(); });
}

int BattleFieldInfoCtrl::onMapChanged(const std::string& name, const DynamicProperty& args)
{
    return BattleUI::guarded(name, args, [&] { ui.hide(); });
}
