#pragma once

#include <OgreBlendMode.h>
#include <OgreCommon.h>
#include <OgreIteratorWrapper.h>
#include <OgreMaterial.h>

#include <string>
#include <vector>

namespace Ogre {
class Entity;
class SubEntity;
} // namespace Ogre

namespace Kest {

// Fades or re-blends one object without touching the material others share: the first
// fade makes a private copy of the material and fades that; at transparency 0 the object
// shows the shared material again, and the copy is kept for the next fade.
class MaterialInstance {
public:
    MaterialInstance();
    MaterialInstance(const MaterialInstance&) = default;
    MaterialInstance& operator=(const MaterialInstance&) = default;

    void setSceneBlending(Ogre::SceneBlendType blendType);
    // Clamped to [0, 1]; 0 (or less, or not a number) leaves the copy as it is.
    void setTransparency(float transparency);
    Ogre::MaterialPtr getCopyMaterial() { return mCopyMat; }
    float getTransparency() const { return mCurrentTransparency; }

protected:
    // Not virtual: owners destroy the concrete type.
    ~MaterialInstance();

    void createCopyMaterial();
    void clearCopyMaterial();
    virtual void initOriginalMaterial() = 0;

    Ogre::MaterialPtr mOriginalMat;
    Ogre::MaterialPtr mCopyMat;
    float mCurrentTransparency = 0;
    Ogre::SceneBlendType mSBT = Ogre::SBT_TRANSPARENT_ALPHA;
};

class SubEntityMaterialInstance final : public MaterialInstance {
public:
    explicit SubEntityMaterialInstance(Ogre::SubEntity* subEntity);
    // Gives the sub-entity its material back.
    ~SubEntityMaterialInstance();
    SubEntityMaterialInstance(const SubEntityMaterialInstance&) = default;
    SubEntityMaterialInstance& operator=(const SubEntityMaterialInstance&) = default;

    // A faded object stays faded with its new material.
    void setMaterialName(const std::string& name);
    void setTransparency(float transparency);
    // Shows the copy while faded, else the material it was given.
    void showCurrentMaterial();

protected:
    void initOriginalMaterial() override;

    Ogre::SubEntity* mSubEntity;
};

// The same for every sub-entity of an entity.
class EntityMaterialInstance {
public:
    using SubEntityMaterialInstancesIterator = Ogre::VectorIterator<std::vector<SubEntityMaterialInstance*>>;

    explicit EntityMaterialInstance(Ogre::Entity* entity);
    ~EntityMaterialInstance();
    // The instances of the sub-entities are owned: one owner only.
    EntityMaterialInstance(const EntityMaterialInstance&) = delete;
    EntityMaterialInstance& operator=(const EntityMaterialInstance&) = delete;

    void setMaterialName(const std::string& name);
    void setSceneBlending(Ogre::SceneBlendType blendType);
    void setTransparency(float transparency);
    SubEntityMaterialInstancesIterator getSubEntityMaterialInstancesIterator();

private:
    std::vector<SubEntityMaterialInstance*> mSEMIs;
    float mCurrentTransparency = 0;
};

} // namespace Kest
