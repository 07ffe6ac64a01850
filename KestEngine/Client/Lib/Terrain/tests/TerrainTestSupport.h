#pragma once

#include <OgreMath.h>

#include <deque>

namespace TerrainTest {

// Ogre's random source replaced by a fixed sequence of unit values while it exists.
class FixedRandom : public Ogre::Math::RandomValueProvider {
public:
    explicit FixedRandom(std::deque<float> values = {}) : queue(std::move(values))
    {
        Ogre::Math::SetRandomValueProvider(this);
    }
    ~FixedRandom() override { Ogre::Math::SetRandomValueProvider(nullptr); }
    FixedRandom(const FixedRandom&) = delete;
    FixedRandom& operator=(const FixedRandom&) = delete;

    // Values beyond the sequence repeat its last one (0 for an empty one).
    Ogre::Real getRandomUnit() override
    {
        if (queue.empty()) {
            return last;
        }
        last = queue.front();
        queue.pop_front();
        return last;
    }
    void push(float value) { queue.push_back(value); }

private:
    std::deque<float> queue;
    float last = 0;
};

} // namespace TerrainTest
