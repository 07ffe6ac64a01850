#pragma once

#include "ActionProxy.h"
#include "EventManager.h"

#include <OgreVector.h>

class Map;

// The own player's character: walks asked by a click ("Move"), sitting and jumping move it
// on the client at once and are sent to the server as requests 53 and 54. Made, registered
// and deleted by the entity manager. Main thread only.
class UserInputActionProxy : public SafeSubscriber, public ActionProxy {
public:
    explicit UserInputActionProxy(Map* navigationMap);
    // Stops the camera following the character when it still does.
    ~UserInputActionProxy() override;
    UserInputActionProxy(const UserInputActionProxy&) = delete;
    UserInputActionProxy& operator=(const UserInputActionProxy&) = delete;

    void init();

    int handleAction(GameEntity* entity, const std::string& action, const DynamicProperty& args) override;
    // "wx", "wy" and optionally "LimitMap", the map the point belongs to.
    int onMove(const std::string& name, const DynamicProperty& args);
    int onBlink(const std::string& name, const DynamicProperty& args);
    int onSit(const std::string& name, const DynamicProperty& args);
    // Searches from the floored position to the floored target "x", "y" and runs there.
    int movePlayer(GameEntity* entity, const DynamicProperty& args);

    // The yaw in degrees that turns the x axis into the direction (0 for (1, 0, 0), 90 for
    // (0, 0, -1)).
    static double facingDegrees(const Ogre::Vector3& direction);

private:
    void send(int number, DynamicProperty request);

    Map* navigationMap;
};
