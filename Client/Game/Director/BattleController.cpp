/*
 * Sets up the battle player as a view and connects it with the rest of the client. Static lookups
 * reach the running battle through current, which init sets and the destructor clears, so they
 * also answer when no battle stands. A click on an entity goes through the shared scene lookup to
 * the entity's properties, which are then shown as the character state.
 */
#include "BattleController.h"

#include "Game.h"
#include "GameEntity.h"
#include "GameEntityManager.h"
#include "MessageFields.h"
#include "ReplaySerializer.h"

BattleController* BattleController::current = nullptr;

namespace {

// What the battle player uses of the running game; nothing without one. The player is one
// of the controller's views, which go before the game.
BattleNeighbours gameNeighbours()
{
    BattleNeighbours neighbours;
    Game* game = Game::getSingletonPtr();
    // Without a game the neighbours go back as default-constructed, with none of the functions
    // below assigned.
    if (!game) {
        return neighbours;
    }
    neighbours.battleTime = [game] { return game->getBattleTime(); };
    neighbours.setBattleTime = [game](std::int64_t start, std::int64_t wait) {
        game->setBattleTime(start, wait);
    };
    neighbours.sendSceneKind = [game] { game->sendSceneKind(); };
    neighbours.ownRoleId = [game] { return game->role.RoleID; };
    neighbours.followOnMiniMap = [game](Cortex::Observable& target, int mode) {
        game->followOnMiniMap(target, mode);
    };
    neighbours.battleLogOn = [game] { return game->battleLogEnabled; };
    return neighbours;
}

} // namespace

BattleController::~BattleController()
{
    // Another controller may have run init since and taken over current; it must not be cleared by
    // the older one going away.
    if (current == this) {
        current = nullptr;
    }
}

void BattleController::init(const DynamicProperty& args)
{
    subscribeEvent("Logic_EntityClicked", &BattleController::onEntityClicked);
    // The player goes with the controller's views, before its subscriptions.
    auto player = std::make_unique<ReplaySerializer>(args, gameNeighbours());
    // Taken before the move, which leaves player empty. The view list owns the object; replay only
    // points to it.
    replay = player.get();
    addView("ReplaySerializer", std::move(player));
    current = this;
    // The lookup asks whichever battle stands, so it never outlives one; a lookup given
    // before (the director's tests give their own) stays.
    SceneNeighbours& neighbours = sceneNeighbours();
    if (!neighbours.battleEntity) {
        neighbours.battleEntity = &BattleController::findCombatant;
    }
    DynamicProperty layout;
    layout.set("Type", PropertyValue("Battle"));
    for (const char* event : {"UI_checkGuideShow", "UI_MiniMapUIPos", "UI_ChangeExpBarUIPos"}) {
        fire(event, layout);
    }
    DynamicProperty hide;
    hide.set("ForceClose", PropertyValue(1));
    fire("UI_HideCharState", hide);
}

bool BattleController::findCombatant(std::int64_t id, SceneNeighbours::Entity& found)
{
    // Each step may be missing, and a null at one carries through to the last test. On false,
    // found is left untouched.
    const ReplaySerializerImplBase* player =
        current && current->replay ? current->replay->getPlayer() : nullptr;
    const GameEntityManager* entities = player ? player->getEntityManager() : nullptr;
    const GameEntity* entity = entities ? entities->getGameEntity(id) : nullptr;
    if (!entity) {
        return false;
    }
    found.name = entity->getName();
    // Points into the entity instead of copying, so the result must be used while the entity
    // lives.
    found.properties = &entity->getProperties();
    found.roleId = entity->getRoleID();
    return true;
}

bool BattleController::fieldShown()
{
    const ReplaySerializerImplBase* player =
        current && current->replay ? current->replay->getPlayer() : nullptr;
    // With no battle or no player the answer is true.
    return !player || player->fieldShown();
}

int BattleController::onEntityClicked(const std::string& name, const DynamicProperty& args)
{
    return guarded(name, args, [&] {
        using MessageFields::Int;
        if (!MessageFields::accept(name, args, {{"button", Int}, {"EntityID", Int}})) {
            return;
        }
        // Only button 0 opens the character state; other buttons are ignored without a log line
        // here.
        if (args.get("button").getInteger() != 0) {
            return;
        }
        // Asks through the scene's lookup, not findCombatant directly, so a lookup given
        // beforehand is used here too. An unknown id or an entity without properties fires
        // nothing.
        const SceneNeighbours& neighbours = sceneNeighbours();
        SceneNeighbours::Entity entity;
        if (neighbours.battleEntity && neighbours.battleEntity(args.get("EntityID").getInteger(), entity) &&
            entity.properties) {
            fire("UI_SetCharState", *entity.properties);
        }
    });
}
