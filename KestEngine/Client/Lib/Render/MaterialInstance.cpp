/*
 * Fades materials without touching the originals, which other objects may share. The base class
 * clones the original on the first fade and recolours the clone from it; the sub-entity class then
 * shows either the clone or the original, and the entity class passes each call on to one such
 * instance per sub-entity. Transparency runs from 0, the untouched original, to 1, fully faded.
 * The destructors write to the sub-entities, so the entity must outlive its instance.
 */
#include "MaterialInstance.h"

#include <OgreEntity.h>
#include <OgreMaterialManager.h>
#include <OgreMath.h>
#include <OgreStringConverter.h>
#include <OgreSubEntity.h>
#include <OgreTechnique.h>

#include <cmath>

namespace Kest {

MaterialInstance::MaterialInstance() = default;

MaterialInstance::~MaterialInstance()
{
    // A derived destructor runs first, so SubEntityMaterialInstance has already put the original
    // back when the copy is removed.
    clearCopyMaterial();
    mOriginalMat.reset();
}

void MaterialInstance::setSceneBlending(Ogre::SceneBlendType blendType)
{
    // Kept for copies made later; an existing copy is switched at once. Its colours are not
    // recomputed, so a change to or from additive blending needs another setTransparency call to
    // fade in the matching way.
    mSBT = blendType;
    if (!mCopyMat) {
        return;
    }
    for (Ogre::Technique* technique : mCopyMat->getTechniques()) {
        for (Ogre::Pass* pass : technique->getPasses()) {
            pass->setSceneBlending(mSBT);
        }
    }
}

void MaterialInstance::setTransparency(float transparency)
{
    mCurrentTransparency = transparency;
    // Written as a negated test so that NaN also ends up as 0. The copy is kept, which makes the
    // next fade cheap.
    if (!(mCurrentTransparency > 0.0f)) {
        mCurrentTransparency = 0.0f;
        return;
    }
    if (mCurrentTransparency > 1.0f) {
        mCurrentTransparency = 1.0f;
    }
    // A material that was not found cannot be faded.
    if (!mOriginalMat) {
        return;
    }
    if (!mCopyMat) {
        createCopyMaterial();
    }
    const auto& copyTechniques = mCopyMat->getTechniques();
    const auto& originalTechniques = mOriginalMat->getTechniques();
    // Copy and original are paired by index, and the shorter list ends the loop.
    for (size_t i = 0; i < copyTechniques.size() && i < originalTechniques.size(); ++i) {
        const auto& copyPasses = copyTechniques[i]->getPasses();
        const auto& originalPasses = originalTechniques[i]->getPasses();
        for (size_t j = 0; j < copyPasses.size() && j < originalPasses.size(); ++j) {
            // Starting from the original colour keeps repeated calls from compounding: an alpha of
            // 0.8 becomes 0.6 at transparency 0.25 and 0.4 at a later 0.5, not 0.3.
            Ogre::ColourValue colour = originalPasses[j]->getDiffuse();
            if (mSBT != Ogre::SBT_ADD) {
                colour.a = (1.0f - mCurrentTransparency) * colour.a;
                // Restores the ambient colour that an earlier additive fade may have set to black.
                copyPasses[j]->setAmbient(originalPasses[j]->getAmbient());
            } else {
                // Additive passes cannot fade by alpha: they fade toward black.
                colour.r -= colour.r * mCurrentTransparency;
                colour.g -= colour.g * mCurrentTransparency;
                colour.b -= colour.b * mCurrentTransparency;
                copyPasses[j]->setAmbient(Ogre::ColourValue::Black);
            }
            copyPasses[j]->setDiffuse(colour);
        }
    }
}

void MaterialInstance::createCopyMaterial()
{
    Ogre::MaterialManager& materials = Ogre::MaterialManager::getSingleton();
    std::string name;
    // Material names must be unique within a group, so a random suffix is drawn again until the
    // name is free.
    do {
        name = mOriginalMat->getName() + Ogre::StringConverter::toString(Ogre::Math::UnitRandom());
    } while (materials.resourceExists(name, mOriginalMat->getGroup()));
    mCopyMat = mOriginalMat->clone(name);
    for (Ogre::Technique* technique : mCopyMat->getTechniques()) {
        for (Ogre::Pass* pass : technique->getPasses()) {
            // A see-through surface that wrote depth would hide whatever is drawn behind it
            // afterwards.
            pass->setDepthWriteEnabled(false);
            pass->setSceneBlending(mSBT);
            // A higher threshold would cut fading pixels out: with a greater-than test at 128, a
            // pixel at alpha 0.4, about 102, would vanish instead of blending.
            pass->setAlphaRejectValue(0);
            for (Ogre::TextureUnitState* unit : pass->getTextureUnitStates()) {
                // The unit's alpha must follow the faded diffuse alpha.
                if (unit->getAlphaBlendMode().operation == Ogre::LBX_BLEND_TEXTURE_ALPHA) {
                    unit->setAlphaOperation(Ogre::LBX_BLEND_DIFFUSE_ALPHA, Ogre::LBS_TEXTURE,
                                            Ogre::LBS_CURRENT, 1.0f, 1.0f, 0.0f);
                }
            }
        }
    }
}

void MaterialInstance::clearCopyMaterial()
{
    if (!mCopyMat) {
        return;
    }
    // The name and group are read from the copy, so the pointer can be reset only after the
    // removal.
    Ogre::MaterialManager::getSingleton().remove(mCopyMat->getName(), mCopyMat->getGroup());
    mCopyMat.reset();
}

// --- One sub-entity ---------------------------------------------------------------------

SubEntityMaterialInstance::SubEntityMaterialInstance(Ogre::SubEntity* subEntity) : mSubEntity(subEntity)
{
    initOriginalMaterial();
}

SubEntityMaterialInstance::~SubEntityMaterialInstance()
{
    // Puts the original back while the copy still exists. If no original was found, the sub-entity
    // keeps what it has.
    if (mOriginalMat) {
        mSubEntity->setMaterialName(mOriginalMat->getName(),
                                    Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
    }
}

void SubEntityMaterialInstance::initOriginalMaterial()
{
    mOriginalMat = Ogre::MaterialManager::getSingleton().getByName(
        mSubEntity->getMaterialName(), Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
}

void SubEntityMaterialInstance::setMaterialName(const std::string& name)
{
    // The old copy derives from the old material and has to go first. The closing setTransparency
    // call builds a new copy if a fade is active, so the sub-entity keeps its fade level across
    // the change.
    clearCopyMaterial();
    mSubEntity->setMaterialName(name, Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
    initOriginalMaterial();
    setTransparency(mCurrentTransparency);
}

void SubEntityMaterialInstance::setTransparency(float transparency)
{
    // The base call clamps the value and makes the copy, both of which showCurrentMaterial depends
    // on.
    MaterialInstance::setTransparency(transparency);
    showCurrentMaterial();
}

void SubEntityMaterialInstance::showCurrentMaterial()
{
    // At transparency 0 the original is shown even though a copy may still exist. With neither
    // material found, the sub-entity is left alone.
    const Ogre::MaterialPtr& shown = mCurrentTransparency > 0.0f && mCopyMat ? mCopyMat : mOriginalMat;
    if (shown) {
        mSubEntity->setMaterialName(shown->getName(),
                                    Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
    }
}

// --- A whole entity ---------------------------------------------------------------------

EntityMaterialInstance::EntityMaterialInstance(Ogre::Entity* entity)
{
    for (size_t i = 0; i < entity->getNumSubEntities(); ++i) {
        mSEMIs.push_back(new SubEntityMaterialInstance(entity->getSubEntity(i)));
    }
}

EntityMaterialInstance::~EntityMaterialInstance()
{
    for (SubEntityMaterialInstance* instance : mSEMIs) {
        // Deleting an instance also gives its sub-entity the original material back.
        delete instance;
    }
}

void EntityMaterialInstance::setMaterialName(const std::string& name)
{
    for (SubEntityMaterialInstance* instance : mSEMIs) {
        instance->setMaterialName(name);
    }
}

void EntityMaterialInstance::setSceneBlending(Ogre::SceneBlendType blendType)
{
    for (SubEntityMaterialInstance* instance : mSEMIs) {
        // The qualified name calls the base version directly, bypassing virtual dispatch.
        instance->MaterialInstance::setSceneBlending(blendType);
    }
}

void EntityMaterialInstance::setTransparency(float transparency)
{
    mCurrentTransparency = transparency;
    // NaN passes this test unchanged and is turned into 0 by the next one.
    if (mCurrentTransparency > 1.0f) {
        mCurrentTransparency = 1.0f;
    }
    if (!(mCurrentTransparency > 0.0f)) {
        mCurrentTransparency = 0.0f;
    }
    for (SubEntityMaterialInstance* instance : mSEMIs) {
        instance->setTransparency(mCurrentTransparency);
    }
}

EntityMaterialInstance::SubEntityMaterialInstancesIterator
EntityMaterialInstance::getSubEntityMaterialInstancesIterator()
{
    // Built on the range of mSEMIs itself, so it may be used only while this object lives.
    return SubEntityMaterialInstancesIterator(mSEMIs.begin(), mSEMIs.end());
}

} // namespace Kest
