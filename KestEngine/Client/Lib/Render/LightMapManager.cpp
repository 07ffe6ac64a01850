/*
 * Runs light-map bakes and puts the results on materials. A build call makes a baker on the stack,
 * copies the stored settings into it, bakes and returns the textures; nothing is shown until the
 * caller passes them to applyLightMap. Applying records the textures, and with cloning also the
 * copied materials and the names they came from. Unapplying reads those records to find the way
 * back, so it has to run before destroyAllLightMap, which empties them.
 */
#include "LightMapManager.h"

#include "DirectLightMap.h"
#include "GlobalLightMap.h"
#include "MergeableMesh.h"

#include <OgreEntity.h>
#include <OgreMaterialManager.h>
#include <OgreMesh.h>
#include <OgrePass.h>
#include <OgreSubEntity.h>
#include <OgreSubMesh.h>
#include <OgreTechnique.h>
#include <OgreTextureManager.h>
#include <OgreTextureUnitState.h>

namespace Kest {

namespace {

const char* const kUnitName = "LightMap";
const char* const kSpecularPass = "SpecularMap";
const std::string kCloneSuffix = "LightMap";

// Every pass that takes a light map: all but those named "SpecularMap".
template <typename Visit> void forEachLitPass(const Ogre::MaterialPtr& material, Visit visit)
{
    for (Ogre::Technique* technique : material->getTechniques()) {
        for (Ogre::Pass* pass : technique->getPasses()) {
            if (pass->getName() != kSpecularPass) {
                visit(pass);
            }
        }
    }
}

// The number of texture-coordinate sets of the sub-entity's vertex data.
unsigned short texCoordSets(Ogre::SubEntity* subEntity)
{
    // The geometry sits either in the submesh or in its parent mesh, and the declaration must come
    // from the one in use. Sets are probed from 0 up to the first gap: with sets 0 and 1 declared,
    // the probe for 2 fails and the result is 2. Missing vertex data gives 0.
    Ogre::SubMesh* sub = subEntity->getSubMesh();
    const Ogre::VertexData* data = sub->useSharedVertices ? sub->parent->sharedVertexData : sub->vertexData;
    unsigned short sets = 0;
    while (data && data->vertexDeclaration->findElementBySemantic(Ogre::VES_TEXTURE_COORDINATES, sets)) {
        ++sets;
    }
    return sets;
}

} // namespace

LightMapManager::LightMapManager() = default;

// Must run before build. The baker receives a copy of the listener set, so a listener added to or
// removed from the manager during a callback does not alter the bake in progress. Blur is not
// passed here; buildDirectLightMap sets it itself.
void LightMapManager::configure(LightMap& lightMap) const
{
    lightMap.setPixelsMultiple(mPixelsMultiple);
    lightMap.setTextureMaxSize(mTextureMaxSize);
    lightMap.setListener(mListeners);
    lightMap.setTextureMultiple(mTextureMultiple);
    lightMap.setFillPiexl(mFillPixel);
}

LightMapManager::~LightMapManager() = default;

std::vector<Ogre::TexturePtr> LightMapManager::buildDirectLightMap(boost::shared_ptr<MergeableMesh> mesh,
                                                                   Ogre::SceneNode* node, bool terrain)
{
    DirectLightMap lightMap(std::move(mesh), node);
    configure(lightMap);
    lightMap.setAmbientLight(mAmbientLight);
    lightMap.setCheckLightAccessibility(mCheckLightAccessibility);
    lightMap.setBlur(mBlur);
    lightMap.setIsTerra(terrain);
    lightMap.build();
    // The list is returned by value, so its texture pointers stay valid after the local baker is
    // gone.
    return lightMap.getLightMaps();
}

std::vector<Ogre::TexturePtr> LightMapManager::buildGlobalLightMap(boost::shared_ptr<MergeableMesh> mesh,
                                                                   Ogre::SceneNode* node, int passes)
{
    GlobalLightMap lightMap(std::move(mesh), node);
    configure(lightMap);
    lightMap.build(passes);
    return lightMap.getLightMaps();
}

void LightMapManager::destroyAllLightMap()
{
    // Removing by name only drops the material manager's reference; a copy still set on a
    // sub-entity lives on until that reference goes too.
    for (const Ogre::MaterialPtr& material : mMaterials) {
        Ogre::MaterialManager::getSingleton().remove(material->getName(), material->getGroup());
    }
    // Both lists are matched by index and must be emptied together.
    mMaterials.clear();
    mOriginals.clear();
    // A texture put on several materials (one map for several pages) is listed once per
    // material and goes with the first of its entries.
    Ogre::TextureManager& textures = Ogre::TextureManager::getSingleton();
    for (const Ogre::TexturePtr& texture : mTextures) {
        if (textures.resourceExists(texture->getName(), texture->getGroup())) {
            textures.remove(texture->getName(), texture->getGroup());
        }
    }
    mTextures.clear();
}

void LightMapManager::applyLightMap(Ogre::MaterialPtr material, const Ogre::TexturePtr& texture,
                                    int texCoordSet, bool)
{
    forEachLitPass(material, [&](Ogre::Pass* pass) {
        // Looking the unit up by name makes a second call replace the texture instead of stacking
        // another unit, which would multiply the light in twice.
        Ogre::TextureUnitState* unit = pass->getTextureUnitState(kUnitName);
        if (!unit) {
            unit = pass->createTextureUnitState();
            unit->setName(kUnitName);
        }
        unit->setTexture(texture);
        unit->setTextureCoordSet(unsigned(texCoordSet));
        unit->setNumMipmaps(0);
        // Without specular, lighting can go off and the light map alone shades the surface. With
        // specular, lighting must stay on for the highlight, and white self-illumination lifts the
        // lit colour to full so that the map still decides the brightness.
        if (pass->getSpecular() == Ogre::ColourValue::Black) {
            pass->setLightingEnabled(false);
        } else {
            pass->setSelfIllumination(Ogre::ColourValue::White);
        }
        // The bake halved light and ambient; doubling here gives them back.
        unit->setColourOperationEx(Ogre::LBX_MODULATE_X2, Ogre::LBS_TEXTURE, Ogre::LBS_CURRENT,
                                   Ogre::ColourValue::White, Ogre::ColourValue::White, 0);
        // Clamping keeps filtering at the border from mixing in texels of the opposite edge.
        unit->setTextureAddressingMode(Ogre::TextureUnitState::TAM_CLAMP);
    });
    // Recorded for uncloned materials as well, so destroyAllLightMap also removes textures the
    // caller handed in.
    mTextures.push_back(texture);
    material->load();
}

void LightMapManager::applyLightMap(Ogre::Entity* entity, const std::vector<Ogre::TexturePtr>& textures,
                                    bool clone)
{
    // Textures are matched to sub-entities by index, so on a different count nothing is applied,
    // not even in part.
    if (textures.size() != entity->getNumSubEntities()) {
        return;
    }
    for (std::size_t i = 0; i < textures.size(); ++i) {
        Ogre::SubEntity* subEntity = entity->getSubEntity(i);
        const unsigned short sets = texCoordSets(subEntity);
        if (sets == 0) {
            // No coordinates to read a light map with: the material stays as it is.
            continue;
        }
        Ogre::MaterialPtr material = subEntity->getMaterial();
        if (clone) {
            // Entities that share a material (the cliffs of one set on several pages) each
            // get a copy of their own, or the second copy would be refused by name.
            const std::string& original = material->getName();
            std::string name = original + kCloneSuffix;
            // For a material "Cliff" the names tried are "CliffLightMap", "CliffLightMap1",
            // "CliffLightMap2" and so on, until one is free in the material's group.
            for (int n = 1; Ogre::MaterialManager::getSingleton().resourceExists(name, material->getGroup());
                 ++n) {
                name = original + kCloneSuffix + std::to_string(n);
            }
            // Pushed together with the copy so that both have the same index, which
            // unapplyLightMap relies on. It also has to happen before material is reassigned,
            // because original is a reference into the old material.
            mOriginals.push_back(original);
            material = material->clone(name);
            mMaterials.push_back(material);
        }
        // The light map reads the last coordinate set, whose index is one less than the count: 2
        // sets give index 1.
        applyLightMap(material, textures[i], sets - 1, clone);
        subEntity->setMaterial(material);
    }
}

// A material found among the copies is left unchanged and its original is returned, so the caller
// must set the result. Any other material is stripped in place, which affects everything that uses
// it. A copy made from another copy leads back one step only.
Ogre::MaterialPtr LightMapManager::unapplyLightMap(Ogre::MaterialPtr& material)
{
    for (std::size_t i = 0; i < mMaterials.size(); ++i) {
        if (mMaterials[i]->getName() == material->getName()) {
            return Ogre::MaterialManager::getSingleton().getByName(
                mOriginals[i], Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
        }
    }
    forEachLitPass(material, [](Ogre::Pass* pass) {
        Ogre::TextureUnitState* unit = pass->getTextureUnitState(kUnitName);
        // A pass without the unit keeps its lighting settings, since there is nothing to undo on
        // it.
        if (!unit) {
            return;
        }
        // The unit goes with its texture reference; this library refuses an empty
        // texture name, so the reference is not blanked first.
        pass->removeTextureUnitState(pass->getTextureUnitStateIndex(unit));
        // Has to test the same condition as applyLightMap, so the specular colour must not change
        // between applying and unapplying.
        if (pass->getSpecular() == Ogre::ColourValue::Black) {
            pass->setLightingEnabled(true);
        } else {
            pass->setSelfIllumination(Ogre::ColourValue::Black);
        }
    });
    return material;
}

void LightMapManager::unapplyLightMap(Ogre::Entity* entity)
{
    for (std::size_t i = 0; i < entity->getNumSubEntities(); ++i) {
        Ogre::SubEntity* subEntity = entity->getSubEntity(i);
        Ogre::MaterialPtr material = subEntity->getMaterial();
        subEntity->setMaterial(unapplyLightMap(material));
    }
}

} // namespace Kest
