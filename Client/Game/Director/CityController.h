#pragma once

#include "Controller.h"
#include "SceneNeighbours.h"

#include <memory>

class GameEntityManager;
class EffectEntityManager;
class BigMap;
class Map;
class NpcTalkCtrl;
class Scene;

// The city the player walks in. It shows the city's map and owns its navigation map,
// answers clicks on the city's characters, replay and duel requests, and the big map's
// markers; entering it tells the server the scene kind and puts the game back on the
// server's clock.
class CityController : public Controller {
public:
    // The duel popup closes by itself after this many seconds.
    static constexpr float kDuelInviteSeconds = 30.0f;
    // Every item of the player menu.
    static constexpr int kAllMenuItems = 0x1ff;

    CityController();
    ~CityController() override;

    // Why the table cannot make a city (no scene file "1" with ".scene" in it, or no number
    // "5"); empty when it can. The director asks before it tears the old scene down.
    static std::string checkArgs(const DynamicProperty& args);
    // "town.scene" -> "town": the first ".scene" taken out.
    static std::string baseName(const std::string& sceneFile);

    void init(const DynamicProperty& args) override;
    std::string getName() const override { return "CityController"; }

    bool hasBigMap() const { return bigMap; }
    // The city's map window; null without the GUI or when the city has none.
    BigMap* getBigMap() const { return bigMapWindow.get(); }
    // The navigation map read with the scene; null before init.
    Map* getNavigationMap() const { return navMap.get(); }
    // The loaded map; null before init, and in a client without the engine.
    Scene* getScene() const { return scene.get(); }
    // The city's entities; null before init, and in a client without the engine.
    GameEntityManager* getEntityManager() const { return entityManager.get(); }
    // The city's skill effects; null where there is no entity manager.
    EffectEntityManager* getEffectManager() const { return effectManager.get(); }

    int onPlayReplayRequest(const std::string& name, const DynamicProperty& args);
    int onDuelInvite(const std::string& name, const DynamicProperty& args);
    int onEntityClicked(const std::string& name, const DynamicProperty& args);
    int onAcceptDuel(const std::string& name, const DynamicProperty& args);
    int onRejectDuel(const std::string& name, const DynamicProperty& args);
    int onDisplayInBigMap(const std::string& name, const DynamicProperty& args);

private:
    // Message 322: the duel "1" answered with "2" (1 accept, 0 reject).
    int answerDuel(const std::string& name, const DynamicProperty& args, double answer);

    // The entity of that id as the controller reads it: from the city's entities, or from
    // the neighbours' lookup where the city has no entity manager.
    bool findEntity(std::int64_t id, SceneNeighbours::Entity& found) const;
    bool isOwnEntity(std::int64_t id) const;

    bool bigMap = false;
    std::unique_ptr<Scene> scene;
    // Before the scene's other parts, so that it outlives the entity manager walking on it.
    std::unique_ptr<Map> navMap;
    // Goes before the navigation map it walks on.
    std::unique_ptr<GameEntityManager> entityManager;
    // Looks the entity manager's entities up, so it goes first.
    std::unique_ptr<EffectEntityManager> effectManager;
    // After the scene, whose floor it measured.
    std::unique_ptr<BigMap> bigMapWindow;
    // Conversations with the city's NPCs, published in NpcTalkCtrl::instance while the city
    // stands.
    std::unique_ptr<NpcTalkCtrl> npcTalk;
};
