#pragma once

#include "IGameObject.h"

#include <list>
#include <string>

// The particle-effect objects of one effect name, made once and handed out again, so that
// a battle that fires the same missile many times does not build a particle system per
// shot. Objects are reused first in, first out. Main thread only.
class EffectEntityPool {
public:
    typedef std::list<GameObjectPtr> ObjectList;

    EffectEntityPool() = default;
    // Objects a user still holds live on until that user drops them.
    virtual ~EffectEntityPool();
    EffectEntityPool(const EffectEntityPool&) = delete;
    EffectEntityPool& operator=(const EffectEntityPool&) = delete;

    // Throws std::runtime_error "EffectEntityPool IS Already Init!" the second time.
    void Init(const std::string& effectName);
    // The front of the free list (a new object when none is free), back at the origin with
    // scale 1 and unturned, now in the used list. Throws "EffectEntityPool IS NOt Init!"
    // before Init.
    GameObjectPtr GetEffectEntity();
    // A new object "<effect><count>|FlightEffect" of the effect's template, in neither list.
    GameObjectPtr CreateEffectEntity();
    // Stops and hides an object handed out before and puts it at the back of the free
    // list. An object not in the used list (released twice, or never handed out) fails
    // the shared assertion and leaves both lists as they are.
    void ReleaseEffectEntity(const GameObjectPtr& object);

    const std::string& getEffectName() const { return mEffectName; }
    int getCreatedCount() const { return mCreatedCount; }
    const ObjectList& getFreeList() const { return mFree; }
    const ObjectList& getUsedList() const { return mUsed; }
    bool isInitialised() const { return mInitialised; }

private:
    void requireInit() const;

    std::string mEffectName;
    int mCreatedCount = 0;
    ObjectList mFree;
    ObjectList mUsed;
    bool mInitialised = false;
};
