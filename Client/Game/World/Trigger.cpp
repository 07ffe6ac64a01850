/*
 * Keeps rectangular ground areas by id and reports when a position enters one. An area message is
 * checked in full, stored, and then shown as a particle barrier on one side of the rectangle.
 * Position reports are tested against the stored areas, and entering one is passed on as a
 * "Logic_EntityClicked" event with the area's id. The remembered current area keeps repeated
 * reports from inside the same area from firing again.
 */
#include "Trigger.h"

#include "MessageFields.h"
#include "Particles/ParticleSystem.h"
#include "Particles/ParticleSystemManager.h"
#include "SceneNumbers.h"
#include "TerraNode.h"
#include "TerraSceneManager.h"
#include "WorldScene.h"

#include <OgreLogManager.h>
#include <OgreSceneNode.h>

#include <cmath>

namespace {

const char* const kTemplate = "Effect/Triggerblock";
// The barrier floats this high above the walk cells it stands on.
const float kBarrierLift = 30.0f;
// Doubles at or beyond 2^63 have no int64.
const double kIdLimit = 9223372036854775808.0;

} // namespace

Trigger::Trigger()
{
    subscribeEvent("_p_52", &Trigger::addTriggerArea);
    subscribeEvent("Logic_Report_Position", &Trigger::onReportPosition);
}

Trigger::~Trigger()
{
    // The barriers stay with the scene manager, which takes them down with the scene.
    mAreas.clear();
}

// Picks the middle of the side the angle faces; the y of the result is the scene's z. For an area
// from (0, 0) to (100, 40), 0 degrees gives (100, 20), 90 gives (50, 0), 180 gives (0, 20) and 270
// gives (50, 40).
Ogre::Vector2 Trigger::barrierPlace(const Area& area, double degrees)
{
    const float cx = area.x1 + (area.x2 - area.x1) * 0.5f;
    const float cz = area.z1 + (area.z2 - area.z1) * 0.5f;
    if (degrees < 45.0 || degrees >= 315.0) {
        return Ogre::Vector2(area.x2, cz);
    }
    if (degrees < 135.0) {
        return Ogre::Vector2(cx, area.z1);
    }
    if (degrees < 225.0) {
        return Ogre::Vector2(area.x1, cz);
    }
    return Ogre::Vector2(cx, area.z2);
}

// Nothing is stored until all the checks have passed, so a rejected message leaves the known areas
// as they were.
int Trigger::addTriggerArea(const std::string& eventName, const DynamicProperty& args)
{
    using MessageFields::Number;
    if (!MessageFields::accept(eventName, args,
                               {{"X1", Number},
                                {"Y1", Number},
                                {"X2", Number},
                                {"Y2", Number},
                                {"D", Number},
                                {"CharID", Number}})) {
        return 0;
    }
    double values[6];
    const char* keys[6] = {"X1", "Y1", "X2", "Y2", "D", "CharID"};
    for (int i = 0; i < 6; ++i) {
        values[i] = MessageFields::number(args, keys[i]);
        if (!std::isfinite(values[i])) {
            MessageFields::logDropped(eventName, args,
                                      std::string("field \"") + keys[i] + "\" is not a finite number");
            return 0;
        }
    }
    // The corners become the barrier's place and its collider's size in the scene.
    if (!WorldScene::onGround(values[0], values[1]) || !WorldScene::onGround(values[2], values[3])) {
        MessageFields::logDropped(eventName, args, "the area is outside the scene");
        return 0;
    }
    // Converting a double outside the int64 range is undefined in C++, so this test has to come
    // before the cast. A fraction is cut off: 12.7 becomes id 12.
    if (!(std::fabs(values[5]) < kIdLimit)) {
        MessageFields::logDropped(eventName, args, "field \"CharID\" is outside the range of ids");
        return 0;
    }
    const std::int64_t id = static_cast<std::int64_t>(values[5]);
    const Area area{static_cast<float>(values[0]), static_cast<float>(values[1]),
                    static_cast<float>(values[2]), static_cast<float>(values[3])};
    // A message with a known id replaces that area. It is stored before the barrier is drawn, so
    // the area works even if drawing gives up.
    mAreas[id] = area;
    showBarrier(id, area, values[4]);
    return 0;
}

// Node and particle system are found again by names made from the id, such as "TriggerNode7" and
// "Trigger7", so a repeated message moves and resizes the existing barrier instead of adding a
// second one.
void Trigger::showBarrier(std::int64_t id, const Area& area, double degrees)
{
    Kest::TerraSceneManager* scene = WorldScene::engineScene();
    Particles::ParticleSystemManager* particles = Particles::ParticleSystemManager::getSingletonPtr();
    if (!scene || !particles) {
        return;
    }
    const std::string idText = std::to_string(id);
    const std::string nodeName = "TriggerNode" + idText;
    Kest::TerraNode* node = nullptr;
    if (scene->hasSceneNode(nodeName)) {
        node = dynamic_cast<Kest::TerraNode*>(scene->getSceneNode(nodeName));
    } else {
        node = static_cast<Kest::TerraNode*>(scene->getMiscNode().createChildSceneNode(nodeName));
    }
    if (!node) {
        return;
    }
    const std::string systemName = "Trigger" + idText;
    Particles::ParticleSystem* system = particles->getParticleSystem(systemName);
    if (!system) {
        system = particles->createParticleSystem(systemName, kTemplate, scene);
        if (!system) {
            // Logged once per area, not per message: later messages find no system either,
            // but the area itself works without its barrier.
            Ogre::LogManager::getSingleton().logError("Trigger: no particle template " +
                                                      std::string(kTemplate) + " for area " + idText);
            return;
        }
        // Only a newly made system is attached; one found by name was attached when it was
        // created.
        node->attachObject(system);
    }
    float turn = 0.0f;
    Kest::SceneNumbers::degrees(degrees, turn);
    // Sets the orientation outright, so repeated messages do not add up their turns.
    node->setOrientation(Ogre::Quaternion(Ogre::Degree(turn), Ogre::Vector3::UNIT_Y));
    system->start();

    const Ogre::Vector2 place = barrierPlace(area, degrees);
    // The height is sampled at the barrier's own place on the edge, not at the area's centre.
    // MoveTo takes the height last, after the two ground coordinates.
    const float height = scene->getHeightAt(place.x, place.y, 1) + kBarrierLift;
    node->MoveTo(place.x, place.y, height);

    if (Particles::ParticleTechnique* technique = system->getTechnique("A")) {
        if (auto* collider = dynamic_cast<Particles::BoxCollider*>(technique->getAffector("BoxRange"))) {
            // Width follows the x extent and depth the z extent, whatever the angle. If the
            // technique or the affector is missing, the collider keeps its size.
            collider->setWidth(area.x2 - area.x1);
            collider->setDepth(area.z2 - area.z1);
        }
    }
}

int Trigger::onReportPosition(const std::string& eventName, const DynamicProperty& args)
{
    using MessageFields::Number;
    if (!MessageFields::accept(eventName, args, {{"x", Number}, {"z", Number}})) {
        return 0;
    }
    const double x = MessageFields::number(args, "x");
    const double z = MessageFields::number(args, "z");
    std::int64_t hit = 0;
    bool found = false;
    for (const auto& entry : mAreas) {
        const Area& a = entry.second;
        // All four edges belong to the area. Where areas overlap, the first match in the
        // container's order wins.
        if (a.x1 <= x && x <= a.x2 && a.z1 <= z && z <= a.z2) {
            hit = entry.first;
            found = true;
            break;
        }
    }
    if (!found) {
        // Forgetting the area on leaving lets the next entry fire again.
        mCurrentAreaId = 0;
        return 0;
    }
    if (hit == mCurrentAreaId) {
        return 0;
    }
    // Remembered before the "start" test: a character that starts inside an area counts as having
    // entered it, so neither this report nor the next ones from there fire until it leaves or
    // reaches another area.
    mCurrentAreaId = hit;
    const DynamicProperty::const_iterator state = args.find("state");
    if (state != args.end() && state->second.type() == MessageFields::String &&
        state->second.getString() == "start") {
        return 0;
    }
    // Works on a copy because the arguments are const; the position and other fields of the report
    // travel on with the event.
    DynamicProperty click = args;
    click.set("EntityID", PropertyValue(static_cast<Integer>(hit)));
    click.set("button", PropertyValue(static_cast<Integer>(0)));
    getEventManager()->fireEvent("Logic_EntityClicked", click, true);
    return 0;
}
