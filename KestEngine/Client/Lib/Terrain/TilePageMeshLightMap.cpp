// The page's baked light: bake, put on, take off, and read back.
#include "TilePageMesh.h"

#include "EngineLog.h"
#include "LightMapManager.h"
#include "MergeableMesh.h"

#include <OgreEntity.h>
#include <OgrePass.h>
#include <OgrePixelFormat.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <OgreSubEntity.h>
#include <OgreTechnique.h>
#include <OgreTextureUnitState.h>

#include <algorithm>

namespace Kest {

namespace {

// The same name finds the pass in the overlay material and the texture unit inside that pass, so a
// material that lacks it in either place shows no map to the lookups below.
const char* const kLightMap = "LightMap";

// Walks the passes of all techniques, not just the one in use, so a change holds whichever
// technique Ogre picks. A null material is skipped.
template <typename Visit> void forEachPass(const Ogre::MaterialPtr& material, Visit visit)
{
    if (!material) {
        return;
    }
    for (Ogre::Technique* technique : material->getTechniques()) {
        for (Ogre::Pass* pass : technique->getPasses()) {
            visit(pass);
        }
    }
}

// Looks in the first technique only. The result is null when the material, its techniques or the
// named pass is missing, so callers test it before use.
Ogre::Pass* overlayPass(const Ogre::MaterialPtr& material)
{
    if (!material || material->getNumTechniques() == 0) {
        return nullptr;
    }
    return material->getTechnique(0)->getPass(kLightMap);
}

// A bake of one mesh: the global bake with more than one pass, else the direct one.
std::vector<Ogre::TexturePtr> bake(LightMapManager& manager, boost::shared_ptr<MergeableMesh> mesh,
                                   Ogre::SceneNode* node, int passes, bool terrain)
{
    // With passes of 1 or less the direct bake runs. Only that one is told whether the mesh is
    // terrain.
    if (passes > 1) {
        return manager.buildGlobalLightMap(std::move(mesh), node, passes);
    }
    return manager.buildDirectLightMap(std::move(mesh), node, terrain);
}

// The pixel under a texture coordinate, kept within [0, size - 1] whatever the coordinate.
std::size_t pixelIndex(std::uint32_t size, float coordinate)
{
    // With size 64, coordinate 0.5 gives pixel 32, while 1.0 gives 64 and is cut to 63.
    const float at = float(size) * coordinate;
    // Written as a negated test so that NaN, which fails every comparison, also ends at pixel 0.
    if (!(at > 0.0f)) {
        return 0;
    }
    // The cap is applied while the value is still a float, because converting a float too large
    // for the integer type is undefined.
    return std::min(std::size_t(size - 1), std::size_t(std::min(at, float(size - 1))));
}

} // namespace

// Looks the entity up by name on each call instead of keeping a pointer. The hasEntity test comes
// first because getEntity throws on an unknown name.
Ogre::Entity* TilePageMesh::cliffEntity() const
{
    if (m_CliffEntityName.empty() || !m_SceneManager || !m_SceneManager->hasEntity(m_CliffEntityName)) {
        return nullptr;
    }
    return m_SceneManager->getEntity(m_CliffEntityName);
}

Ogre::Entity* TilePageMesh::staticEntity() const
{
    const std::string& name = m_StaticObjects.getEntityName();
    if (name.empty() || !m_SceneManager || !m_SceneManager->hasEntity(name)) {
        return nullptr;
    }
    return m_SceneManager->getEntity(name);
}

// Bakes terrain, cliffs and static objects in turn through the shared manager, changing its
// settings between the bakes, so their order matters. Without a terrain mesh the result is empty
// and the manager is left untouched. The blur argument governs the terrain alone, and
// pixelsMultiple the static objects alone.
TilePageMesh::PageLightMaps TilePageMesh::compile(float pixelsMultiple, int passes, bool blur)
{
    PageLightMaps result;
    boost::shared_ptr<MergeableMesh> mesh = dumpMeshData();
    if (!mesh) {
        return result;
    }
    LightMapManager& manager = LightMapManager::getSingleton();
    const float savedPixels = manager.getPixelsMultiple();
    const int savedTextures = manager.getTextureMultiple();

    manager.setTextureMultiple(1);
    manager.setBlur(blur);
    const std::vector<Ogre::TexturePtr> terrain = bake(manager, mesh, getParentSceneNode(), passes, true);
    // The page keeps a single terrain texture, so only the first map of the bake is used.
    if (!terrain.empty()) {
        result.terrain = terrain.front();
    }
    // Cliffs and static objects are baked with blur on and with the caller's texture multiple, so
    // both are set before their bakes start.
    manager.setBlur(true);
    manager.setTextureMultiple(savedTextures);

    if (Ogre::Entity* cliffs = cliffEntity()) {
        boost::shared_ptr<MergeableMesh> cliffMesh(new MergeableMesh(cliffs));
        result.cliffs = bake(manager, cliffMesh, cliffs->getParentSceneNode(), passes, false);
    }
    if (Ogre::Entity* statics = staticEntity()) {
        manager.setPixelsMultiple(pixelsMultiple);
        boost::shared_ptr<MergeableMesh> staticMesh(new MergeableMesh(statics));
        result.statics = bake(manager, staticMesh, statics->getParentSceneNode(), passes, false);
    }
    // Puts back the multiple that the static objects' bake may have replaced, so later bakes see
    // the earlier value.
    manager.setPixelsMultiple(savedPixels);
    return result;
}

// Switches off dynamic lighting on the surface materials, then hands the maps to the overlay, the
// cliffs and the static objects. Lighting goes off even when no terrain map is given, and in that
// case the cliff and static maps are not applied either.
void TilePageMesh::applyLightMap(const PageLightMaps& maps)
{
    if (!m_Initialized) {
        m_PendingLightMaps = maps;
        return;
    }
    for (const PageRenderable& element : m_Renderables) {
        forEachPass(element.renderable->getMaterial(),
                    [](Ogre::Pass* pass) { pass->setLightingEnabled(false); });
    }
    LightMapManager* lightMaps = LightMapManager::getSingletonPtr();
    if (!lightMaps || !maps.terrain) {
        return;
    }
    LightMapManager& manager = *lightMaps;
    manager.applyLightMap(m_LightMapMaterial, maps.terrain, 0, false);
    if (Ogre::Pass* pass = overlayPass(m_LightMapMaterial)) {
        if (Ogre::TextureUnitState* unit = pass->getTextureUnitState(kLightMap)) {
            unit->setColourOperation(Ogre::LBO_MODULATE);
        }
        // Destination colour times source plus source times destination: twice the
        // surfaces' colour times the map, so a mid-grey map leaves the ground as it was.
        pass->setSceneBlending(Ogre::SBF_DEST_COLOUR, Ogre::SBF_SOURCE_COLOUR);
    }
    if (Ogre::Entity* cliffs = cliffEntity()) {
        manager.applyLightMap(cliffs, maps.cliffs, true);
    }
    if (Ogre::Entity* statics = staticEntity()) {
        manager.applyLightMap(statics, maps.statics, true);
    }
}

// Turns surface lighting back on first, so that happens even when there is no light-map manager,
// then takes the maps off the overlay and both entities.
void TilePageMesh::unapplyLightMap()
{
    for (const PageRenderable& element : m_Renderables) {
        forEachPass(element.renderable->getMaterial(),
                    [](Ogre::Pass* pass) { pass->setLightingEnabled(true); });
    }
    LightMapManager* lightMaps = LightMapManager::getSingletonPtr();
    if (!lightMaps) {
        return;
    }
    LightMapManager& manager = *lightMaps;
    if (m_LightMapMaterial) {
        manager.unapplyLightMap(m_LightMapMaterial);
    }
    if (Ogre::Pass* pass = overlayPass(m_LightMapMaterial)) {
        // Source times zero plus destination times one leaves the frame as it is, so the overlay
        // pass can still be drawn without changing the ground.
        pass->setSceneBlending(Ogre::SBF_ZERO, Ogre::SBF_ONE);
    }
    if (Ogre::Entity* cliffs = cliffEntity()) {
        manager.unapplyLightMap(cliffs);
    }
    if (Ogre::Entity* statics = staticEntity()) {
        manager.unapplyLightMap(statics);
    }
}

// Appends to the list without clearing it, and a pass whose material is shared by several
// renderables or sub-entities is listed once for each.
void TilePageMesh::getAllPass(std::vector<Ogre::Pass*>& out)
{
    const auto append = [&out](Ogre::Pass* pass) { out.push_back(pass); };
    for (const PageRenderable& element : m_Renderables) {
        forEachPass(element.renderable->getMaterial(), append);
    }
    forEachPass(m_LightMapMaterial, append);
    const auto appendEntity = [&append](Ogre::Entity* entity) {
        // The entity test sits in the loop condition, so a null entity adds nothing.
        for (std::size_t i = 0; entity && i < entity->getNumSubEntities(); ++i) {
            forEachPass(entity->getSubEntity(i)->getMaterial(), append);
        }
    };
    appendEntity(cliffEntity());
    appendEntity(staticEntity());
}

Ogre::ColourValue TilePageMesh::getLightMapColour(float x, float z)
{
    // A stored image wider than 32 pixels counts as already read, which spares later calls the
    // texture read-back. A new image has width 0, so the first call goes on to the texture.
    if (m_LightMapImage.getWidth() <= 32) {
        Ogre::Pass* pass = overlayPass(m_LightMapMaterial);
        Ogre::TextureUnitState* unit = pass ? pass->getTextureUnitState(kLightMap) : nullptr;
        if (!unit) {
            // Asked on every move over the page: said once, never as a box in the player's way.
            if (!m_NoLightMapLogged) {
                m_NoLightMapLogged = true;
                engineLog("This map have not any lightmap!!! (page " + getName() + ")", Ogre::LML_CRITICAL);
            }
            return Ogre::ColourValue::White;
        }
        const Ogre::TexturePtr& texture = unit->_getTexturePtr();
        // A texture this narrow is never stored, so it is looked at again on the next call and the
        // answer stays white.
        if (!texture || texture->getWidth() <= 32) {
            return Ogre::ColourValue::White;
        }
        Ogre::Image read;
        texture->convertToImage(read);
        // The target must exist at the same size before the conversion, which writes into its
        // pixels and does not scale.
        m_LightMapImage.create(Ogre::PF_A8R8G8B8, read.getWidth(), read.getHeight());
        Ogre::PixelUtil::bulkPixelConversion(read.getPixelBox(), m_LightMapImage.getPixelBox());
    }
    // Position 0 to 2048 spans the whole map: on a map 512 pixels wide, x = 1024 reads column 256,
    // and x = 2048 is held at column 511.
    return m_LightMapImage.getColourAt(pixelIndex(m_LightMapImage.getWidth(), x / 2048.0f),
                                       pixelIndex(m_LightMapImage.getHeight(), z / 2048.0f), 0);
}

} // namespace Kest
