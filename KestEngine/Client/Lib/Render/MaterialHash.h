#pragma once

#include "KestString.h"

#include <OgreMaterial.h>

#include <string>

namespace Kest {

// The fingerprint of a material's render state: materials with the same fingerprint draw
// alike and differ at most in their textures, so they can share one atlas.
class MaterialHash {
public:
    // Looks the material up in any resource group; a missing one leaves a null material,
    // which must not be hashed.
    explicit MaterialHash(const AString& name);

    // 32 upper-case hexadecimal digits: the MD5 digest of GetDescription.
    std::string GetHash(bool withTextureNames) const;
    // The text the fingerprint is taken over: techniques, passes and texture units with
    // their settings, texture names only when asked for.
    std::string GetDescription(bool withTextureNames) const;

private:
    Ogre::MaterialPtr m_Material;
};

} // namespace Kest
