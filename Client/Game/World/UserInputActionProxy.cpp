/*
 * Turns events about the player's character into local movement and numbered requests to the
 * server. A walk passes from onMove, which checks the point and its map, through handleAction to
 * movePlayer, which searches the route, starts the run and then tells the other listeners and the
 * server. Sitting and blinking need no route and build their requests directly. Requests leave
 * through send, which adds the number, and local events through fire. init has to run before any
 * event arrives here.
 */
#include "UserInputActionProxy.h"

#include "CameraControl.h"
#include "GameContext.h"
#include "GameEntity.h"
#include "LocalizedText.h"
#include "Map.h"
#include "MessageFields.h"
#include "MessageProcessor.h"
#include "TerraSceneManager.h"
#include "WorldScene.h"

#include <OgreMath.h>

#include <cmath>
#include <cstdint>

using MessageFields::Number;
using MessageFields::String;

namespace {

constexpr int kMoveRequest = 53;
constexpr int kSitRequest = 54;

// Does nothing when no event manager exists, so callers need no check of their own.
void fire(const std::string& name, const DynamicProperty& args)
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(name, args, true);
    }
}

// The keys vary because events name a ground point "wx", "wy" while movePlayer reads "x", "y"; in
// both, the second number is the world's z axis.
DynamicProperty point(const char* xKey, double x, const char* yKey, double y)
{
    DynamicProperty args;
    args.set(xKey, PropertyValue(x));
    args.set(yKey, PropertyValue(y));
    return args;
}

} // namespace

UserInputActionProxy::UserInputActionProxy(Map* map) : navigationMap(map) {}

UserInputActionProxy::~UserInputActionProxy()
{
    CameraControl* camera = CameraControl::getSingletonPtr();
    if (entity && camera && camera->getFollowMode() != CameraControl::FollowNone) {
        camera->detachEntity();
    }
}

void UserInputActionProxy::init()
{
    subscribeEvent("Move", &UserInputActionProxy::onMove);
    subscribeEvent("Blink", &UserInputActionProxy::onBlink);
    subscribeEvent("Logic_SitActionEntity", &UserInputActionProxy::onSit);
}

// Actions other than "Move" are ignored. The result is 0 whether or not a walk began; the events
// fired by movePlayer tell the two apart.
int UserInputActionProxy::handleAction(GameEntity* target, const std::string& action,
                                       const DynamicProperty& args)
{
    return action == "Move" ? movePlayer(target, args) : 0;
}

int UserInputActionProxy::onMove(const std::string& name, const DynamicProperty& args)
{
    if (!entity ||
        !MessageFields::accept(name, args, {{"wx", Number}, {"wy", Number}, {"LimitMap", String, true}})) {
        return 0;
    }
    // Any script may fire the event: a place off the scene's ground is no walk's end.
    if (!WorldScene::onGround(MessageFields::number(args, "wx"), MessageFields::number(args, "wy"))) {
        MessageFields::logDropped(name, args, "the place is outside the scene");
        return 0;
    }
    // Narrowed to float only after the ground check, which has already refused NaN and numbers too
    // large for the scene.
    const float x = static_cast<float>(MessageFields::number(args, "wx"));
    const float y = static_cast<float>(MessageFields::number(args, "wy"));
    // A point given for another map than the current one ends in a system notice instead of a walk
    // to the same coordinates here. Without "LimitMap" the point is taken to be on this map.
    if (args.isExist("LimitMap")) {
        GameContext* game = GameContext::current();
        const std::string current = game ? game->mapFields()[0] : std::string();
        if (args.get("LimitMap").getString() != current) {
            DynamicProperty notice;
            notice.set("message", PropertyValue("[font='DroidSansFallback14'][colour='FFFF3C3C']" +
                                                getText("UI_QUEST_NOTONTHISMAP").toUtf8()));
            notice.set("name", PropertyValue(""));
            notice.set("id", PropertyValue(0.0));
            notice.set("link", PropertyValue(""));
            notice.set("type", PropertyValue("System"));
            fire("UI_Announce", notice);
            return 0;
        }
    }
    return handleAction(entity, "Move", point("x", x, "y", y));
}

int UserInputActionProxy::movePlayer(GameEntity* target, const DynamicProperty& args)
{
    if (!target || !navigationMap) {
        return 0;
    }
    const double askedX = MessageFields::number(args, "x");
    const double askedY = MessageFields::number(args, "y");
    const Ogre::Vector3& at = target->getPosition();
    // Height plays no part in the search: a character at (130.7, 5, 64.2) starts from (130, 64).
    const Ogre::Vector2 from(std::floor(at.x), std::floor(at.z));
    const Ogre::Vector2 to(std::floor(static_cast<float>(askedX)), std::floor(static_cast<float>(askedY)));
    navigationMap->searchPath(from, to);
    Cortex::Path route;
    navigationMap->takePath(route);
    // A route of one point is where the character stands: a search that reached nothing.
    if (route.size() < 2) {
        // Reports the point as asked, before flooring, whereas success reports the end of the
        // route found.
        fire("LogicPlayerMoveFailed", point("wx", askedX, "wy", askedY));
        return 0;
    }
    const Cortex::Vector2D end = route.back();
    target->runPath(route, true);

    const double speed = target->getSpeed();
    // Travel time in milliseconds; a speed of zero gives 0 instead of a division by zero. A path
    // of 320 at speed 160 takes 2000 ms, so with the battle clock at 10000 the arrival sent is
    // 12.0 seconds.
    const std::int64_t travel =
        speed > 0.0 ? static_cast<std::int64_t>(navigationMap->mPathLength / speed * 1000.0) : 0;
    GameContext* game = GameContext::current();
    const std::int64_t clock = game ? game->getBattleTime() : 0;
    const double arrival = static_cast<double>(clock + travel) / 1000.0;

    // Sent once the run has been started; Trigger::onReportPosition handles this event, and
    // "start" marks the beginning of a walk.
    DynamicProperty report;
    report.set("ID", PropertyValue(static_cast<Integer>(target->getID())));
    report.set("x", PropertyValue(static_cast<double>(target->getPosition().x)));
    report.set("y", PropertyValue(static_cast<double>(target->getPosition().y)));
    report.set("z", PropertyValue(static_cast<double>(target->getPosition().z)));
    report.set("state", PropertyValue("start"));
    fire("Logic_Report_Position", report);

    DynamicProperty request;
    request.set("1", PropertyValue(arrival));
    request.set("2", PropertyValue(end.x));
    request.set("3", PropertyValue(end.y));
    send(kMoveRequest, request);

    fire("LogicPlayerMoveSuccess", point("wx", end.x, "wy", end.y));
    return 0;
}

// Field "1" carries the facing in degrees here, where a move request has the arrival time. The
// character itself is not changed.
int UserInputActionProxy::onSit(const std::string&, const DynamicProperty&)
{
    if (!entity) {
        return 0;
    }
    DynamicProperty request;
    request.set("1", PropertyValue(facingDegrees(entity->getDirection())));
    request.set("2", PropertyValue(static_cast<double>(entity->getPosition().x)));
    request.set("3", PropertyValue(static_cast<double>(entity->getPosition().z)));
    send(kSitRequest, request);
    return 0;
}

// Puts the character at a random place on the floor at once, with 0.0 as the arrival time since
// there is no travel.
int UserInputActionProxy::onBlink(const std::string&, const DynamicProperty&)
{
    Kest::TerraSceneManager* scene = WorldScene::engineScene();
    if (!entity || !scene) {
        return 0;
    }
    const float width = static_cast<float>(scene->mFloor.Width() * 64);
    const float height = static_cast<float>(scene->mFloor.Height() * 64);
    const float x = Ogre::Math::RangeRandom(0.0f, width);
    const float z = Ogre::Math::RangeRandom(0.0f, height);
    // A floor without tiles has sides of 0, so both numbers are 0 and nothing is moved or sent.
    if (x > 0.0f && z > 0.0f) {
        entity->setPosition(Ogre::Vector3(x, 0.0f, z));
        DynamicProperty request;
        request.set("1", PropertyValue(0.0));
        request.set("2", PropertyValue(static_cast<double>(x)));
        request.set("3", PropertyValue(static_cast<double>(z)));
        send(kMoveRequest, request);
    }
    return 0;
}

// Takes the yaw of the shortest rotation from the x axis to the direction, so (0, 0, 1) gives -90.
double UserInputActionProxy::facingDegrees(const Ogre::Vector3& direction)
{
    const Ogre::Quaternion turn = Ogre::Vector3::UNIT_X.getRotationTo(direction);
    return static_cast<double>(turn.getYaw().valueDegrees());
}

// The request is a copy, so adding the number under "0" leaves the caller's untouched. It is
// dropped when there is no message processor.
void UserInputActionProxy::send(int number, DynamicProperty request)
{
    request.set("0", PropertyValue(number));
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(request);
    }
}
