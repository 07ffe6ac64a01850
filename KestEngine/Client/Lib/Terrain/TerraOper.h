#pragma once

#include <OgreColourValue.h>

#include <cstdint>

namespace Kest {

// The terrain edits of one batch: BeginUpdate, any number of vertex edits, EndUpdate. The
// floor takes floor coordinates, a page its own local ones.
class TerraOper {
public:
    virtual void BeginUpdate() = 0;
    virtual void SetSurface(std::uint16_t x, std::uint16_t y, std::uint16_t surface) = 0;
    virtual void SetHeight(std::uint16_t x, std::uint16_t y, float height) = 0;
    virtual void SetSea(std::uint16_t x, std::uint16_t y, float seaHeight,
                        const Ogre::ColourValue& seaColour) = 0;
    virtual void SetDiffuse(std::uint16_t x, std::uint16_t y, const Ogre::ColourValue& colour) = 0;
    virtual void SetHighlight(std::uint16_t x, std::uint16_t y, const Ogre::ColourValue& colour) = 0;
    virtual void SetCliff(std::uint16_t x, std::uint16_t y, std::int16_t layer, std::uint16_t layerType) = 0;
    virtual void SetSlope(std::uint16_t x, std::uint16_t y, std::uint16_t slope) = 0;
    virtual void EndUpdate() = 0;

protected:
    TerraOper() = default;
    TerraOper(const TerraOper&) = default;
    TerraOper& operator=(const TerraOper&) = default;
    ~TerraOper() = default;
};

} // namespace Kest
