/*
 * Moves the game objects of one effect between a free and a used list. Init fixes the effect name
 * once and must precede getting or releasing. Creation happens only when the free list runs dry,
 * so the pool grows to the peak number in use at once.
 */
#include "EffectEntityPool.h"

#include "AssertionFailure.h"
#include "GameObjectEffect.h"

#include <algorithm>
#include <stdexcept>

EffectEntityPool::~EffectEntityPool()
{
    mFree.clear();
    mUsed.clear();
}

void EffectEntityPool::Init(const std::string& effectName)
{
    if (mInitialised) {
        throw std::runtime_error("EffectEntityPool IS Already Init!");
    }
    mEffectName = effectName;
    mInitialised = true;
}

void EffectEntityPool::requireInit() const
{
    if (!mInitialised) {
        throw std::runtime_error("EffectEntityPool IS NOt Init!");
    }
}

GameObjectPtr EffectEntityPool::CreateEffectEntity()
{
    DynamicProperty description;
    // The running count keeps names distinct within the pool: "Fire" gives "Fire0|FlightEffect",
    // then "Fire1|FlightEffect".
    description.set("Name", PropertyValue(mEffectName + std::to_string(mCreatedCount) + "|FlightEffect"));
    description.set("3DMesh", PropertyValue(mEffectName));
    ++mCreatedCount;
    GameObjectPtr object = createGameObject(description);
    object->create(description);
    return object;
}

GameObjectPtr EffectEntityPool::GetEffectEntity()
{
    requireInit();
    if (mFree.empty()) {
        // A new object passes through the free list too, so one path below resets both new and
        // reused ones.
        mFree.push_back(CreateEffectEntity());
    }
    GameObjectPtr object = mFree.front();
    object->setDirection(Ogre::Vector3::ZERO);
    object->setScale(Ogre::Vector3::UNIT_SCALE);
    object->setPosition(Ogre::Vector3::ZERO, false);
    mFree.pop_front();
    mUsed.push_back(object);
    return object;
}

void EffectEntityPool::ReleaseEffectEntity(const GameObjectPtr& object)
{
    requireInit();
    const auto used = std::find(mUsed.begin(), mUsed.end(), object);
    // Checked before anything changes, since erasing the end iterator is undefined.
    KEST_CHECK_AS(used != mUsed.end(), false && "ReleaseEffectEntity, but not in used.");
    if (auto* effect = dynamic_cast<GameObjectEffect*>(object.get())) {
        effect->stopNow();
    } else {
        object->stopRepeat();
    }
    object->setVisible(false);
    mUsed.erase(used);
    mFree.push_back(object);
}
