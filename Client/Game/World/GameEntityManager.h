#pragma once

#include "ActionProxy.h"
#include "EventManager.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class GameEntity;
class Map;
class UserInputActionProxy;

// The entities of one scene and what the server and the pointer say of them: messages 51
// (appear or change), 50 (the own player's character), 55 (move, place, turn) and 45
// (leave); clicks and hovers on characters with their selection marks; hurts, deaths and
// effect updates. The city controller makes one with scene mode 0, the battle player one
// with scene mode 1; each gives the scene's navigation map, which outlives the manager.
//
// Server values are checked before use: a message with a key missing, of a wrong type, or
// an id that is no whole number in the 64-bit range is logged and dropped. Main thread only.
class GameEntityManager : public SafeSubscriber, public ActionProxy {
public:
    // The result of moveEntity when no route reaches the asked point.
    enum MoveResult { MoveDone = 0, MoveUnreachable = 1 };
    static const char* const kUnreachable; // "smap error,cant reach!"

    GameEntityManager(Map* navigationMap, int sceneMode);
    ~GameEntityManager() override;
    GameEntityManager(const GameEntityManager&) = delete;
    GameEntityManager& operator=(const GameEntityManager&) = delete;

    // Never creates.
    GameEntity* getGameEntity(std::int64_t id) const;
    GameEntity* createGameEntity(std::int64_t id);
    GameEntity* findOrCreate(std::int64_t id);
    // Registers the proxy for an existing entity and points it there; false without entity.
    bool setActionProxy(std::int64_t id, ActionProxy* proxy);
    bool hasActionProxy(std::int64_t id) const;
    // The manager's own handling for any registered id; -1 when none is registered.
    int doAction(std::int64_t id, const std::string& action, const DynamicProperty& args);
    int handleAction(GameEntity* entity, const std::string& action, const DynamicProperty& args) override;
    // A server move: "x", "y", "timestamp" (seconds), optional "movespeed", "d", "z", "sit".
    int handleMove(GameEntity* entity, const DynamicProperty& args);
    // A battle move (also "fx", "fy", "late"): MoveUnreachable, logged, when the route
    // search had to give up or replace the end; the entity then stands at the asked point.
    MoveResult moveEntity(GameEntity* entity, const DynamicProperty& args);

    int onSelfEntity(const std::string& name, const DynamicProperty& args);
    int onEntityAppear(const std::string& name, const DynamicProperty& args);
    int onEntityMove(const std::string& name, const DynamicProperty& args);
    int onEntityRemove(const std::string& name, const DynamicProperty& args);
    int onClickEntities(const std::string& name, const DynamicProperty& args);
    int onHoverEntities(const std::string& name, const DynamicProperty& args);
    int onEntityHurt(const std::string& name, const DynamicProperty& args);
    int onEntityDead(const std::string& name, const DynamicProperty& args);
    int updateGameEntityEffect(const std::string& name, const DynamicProperty& args);
    int onEntityHovered(const std::string& name, const DynamicProperty& args);
    int onEntityLeaved(const std::string& name, const DynamicProperty& args);

    bool hitTest(std::int64_t id, int screenX, int screenY) const;

    // The own player's id of message 50 (0 before it).
    double getOwnPlayerId() const { return ownPlayerId; }
    std::int64_t getHoveredId() const { return hoveredId; }
    int getSceneMode() const { return sceneMode; }
    // The proxy registered for the id, or null.
    ActionProxy* getActionProxy(std::int64_t id) const;

    // A server real as an entity id: false for NaN, infinities and values outside the
    // 64-bit range; the whole part toward zero otherwise.
    static bool toEntityId(double value, std::int64_t& id);

private:
    // The id under `key` (a real, or an integer); logs and drops when it is not one.
    bool readId(const std::string& event, const DynamicProperty& args, const char* key,
                std::int64_t& id) const;
    // Negative ids first, each group in list order.
    static std::vector<std::int64_t> candidates(const DynamicProperty& args);
    void place(GameEntity* entity, const DynamicProperty& args, bool withSit);
    // Logs the failed search in the words the map tools look for.
    void logSearchError(const char* prefix, GameEntity* entity, double x, double y,
                        const std::string& tail) const;
    void leave(std::int64_t id, const DynamicProperty* hoverArgs);
    void removeEntity(std::int64_t id);

    std::map<std::int64_t, std::unique_ptr<GameEntity>> entities;
    std::map<std::int64_t, ActionProxy*> proxies;
    // The own characters' proxies, which the manager owns.
    std::map<std::int64_t, std::unique_ptr<UserInputActionProxy>> ownProxies;
    Map* navigationMap;
    std::int64_t hoveredId = 0;
    double ownPlayerId = 0.0;
    int sceneMode;
};
