/*
 * Packs the textures of registered materials into shared atlases, so that materials with equal
 * hashes can be drawn with one cloned material. Registration only edits m_Materials while an
 * update is open. The outermost EndUpdate compares that map with m_RenderMaterials, drops what has
 * left, packs what is new, closes the atlases it touched and then works out the texture
 * rectangles. Callers read the results by material name. m_MaterialGroups points into the lists of
 * m_HashGroups, so the two must be cleared together.
 */
#include "TextureAtlasGroup.h"

#include "AssertionFailure.h"
#include "MaterialHash.h"

#include <OgreHardwarePixelBuffer.h>
#include <OgreImage.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreResourceGroupManager.h>
#include <OgreTechnique.h>
#include <OgreTextureManager.h>
#include <OgreTextureUnitState.h>

#include <algorithm>

namespace Kest {

namespace {

// Units with this name keep their own texture when the others switch to the atlas, and they get no
// rectangle.
const char* const kLightMapUnit = "LightMap";

Ogre::MaterialPtr findMaterial(const std::string& name)
{
    return Ogre::MaterialManager::getSingleton().getByName(
        name, Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
}

template <typename F> void forEachUnit(const Ogre::MaterialPtr& material, F&& f)
{
    for (Ogre::Technique* technique : material->getTechniques()) {
        for (Ogre::Pass* pass : technique->getPasses()) {
            for (Ogre::TextureUnitState* unit : pass->getTextureUnitStates()) {
                f(*unit);
            }
        }
    }
}

// The textures of every unit in order, "LightMap" units included. False when one of them
// cannot go into a flat atlas (cube, volume or array textures), or a unit has none or one
// that failed to load.
bool collectTextures(const Ogre::MaterialPtr& material, std::vector<Ogre::TexturePtr>& textures)
{
    // Loading comes first because the units' textures are examined below. After a failure the walk
    // goes on, so the list may be partial; packMaterial ignores it when the result is false.
    material->load();
    bool packable = true;
    forEachUnit(material, [&](Ogre::TextureUnitState& unit) {
        const Ogre::TexturePtr& texture = unit._getTexturePtr();
        if (!texture || !texture->isLoaded() || texture->getTextureType() != Ogre::TEX_TYPE_2D) {
            packable = false;
            return;
        }
        textures.push_back(texture);
    });
    return packable;
}

} // namespace

TextureAtlasGroup::TextureAtlasGroup() = default;

// The cloned materials are registered with Ogre's manager and would outlast this object if they
// were not removed here.
TextureAtlasGroup::~TextureAtlasGroup()
{
    ClearHashGroup();
}

// Only records the listener; packing waits for EndUpdate. A further listener on a material that is
// already packed does not cause it to be packed again.
void TextureAtlasGroup::AddMaterial(const AString& name, Listener* listener)
{
    KEST_CHECK(m_beBegin && "[TAG::AM] Please call BeginUpdate() first.");
    KEST_CHECK_AS(Ogre::MaterialManager::getSingleton().resourceExists(
                      name.getString(), Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME),
                  MaterialManager::getSingleton().resourceExists(name) &&
                      "[TAG::AM] This material does no exists.");
    m_Materials[name.getString()].insert(listener);
}

// The material's place in its atlas is not touched here. When its last listener goes, the name
// leaves m_Materials, and the outermost EndUpdate then frees the place. Registering the name again
// before that keeps the place.
void TextureAtlasGroup::DelMaterial(const AString& name, Listener* listener)
{
    KEST_CHECK(m_beBegin && "[TAG::DM] Please call BeginUpdate() first.");
    auto material = m_Materials.find(name.getString());
    if (material == m_Materials.end()) {
        return;
    }
    material->second.erase(listener);
    if (material->second.empty()) {
        m_Materials.erase(material);
    }
}

void TextureAtlasGroup::ClearMaterial(Listener* listener)
{
    KEST_CHECK(m_beBegin && "[TAG::CM] Please call BeginUpdate() first.");
    for (auto material = m_Materials.begin(); material != m_Materials.end();) {
        material->second.erase(listener);
        material = material->second.empty() ? m_Materials.erase(material) : std::next(material);
    }
}

// Gives the clone's name for a packed material and the material's own name for one that could not
// be packed. A name that no finished update has handled gives an empty string.
AString TextureAtlasGroup::GetMaterialByName(const AString& name) const
{
    auto found = m_RenderMaterials.find(name.getString());
    return found == m_RenderMaterials.end() ? AString("") : AString(found->second);
}

// The zero vector means that there is no rectangle: the name is unknown, the material is drawn
// with its own textures, or the coordinate set is negative or not used by it.
Ogre::Vector4 TextureAtlasGroup::GetMaterialUVByName(const AString& name, int coordinateSet) const
{
    auto material = m_Rectangles.find(name.getString());
    if (material == m_Rectangles.end() || coordinateSet < 0) {
        return Ogre::Vector4::ZERO;
    }
    auto rectangle = material->second.find(static_cast<unsigned>(coordinateSet));
    return rectangle == material->second.end() ? Ogre::Vector4::ZERO : rectangle->second;
}

void TextureAtlasGroup::NewHashGroup(Ogre::MaterialPtr material, const std::string& hash)
{
    std::list<HashGroup>& groups = m_HashGroups[hash];
    // The first group takes the bare hash and later ones add the list's size: "abc", "abc1",
    // "abc2". The atlas texture shares the name with the cloned material.
    const std::string name = groups.empty() ? hash : hash + std::to_string(groups.size());
    HashGroup group;
    group.material = material->clone(name);
    group.atlas.reset(new TextureAtlas(name, m_MaxTextureSize));
    // Opened at once because Addtexture requires an open update; EndUpdate closes it.
    group.atlas->BeginUpdate();
    groups.push_back(std::move(group));
}

void TextureAtlasGroup::ClearHashGroup()
{
    // The pointer form is used because the material manager may already be gone at shutdown; the
    // handles are then just released.
    Ogre::MaterialManager* materials = Ogre::MaterialManager::getSingletonPtr();
    for (auto& [hash, groups] : m_HashGroups) {
        for (HashGroup& group : groups) {
            if (materials && group.material) {
                materials->remove(group.material->getName(), group.material->getGroup());
            }
            group.material.reset();
        }
    }
    m_MaterialTextures.clear();
    m_MaterialGroups.clear();
    m_HashGroups.clear();
}

// Undoes the counting of fillGroup. A texture used by two materials drops from 2 to 1 and stays in
// the atlas; at 0 its count is erased and its region is given up. The caller must clear the other
// maps that mention the material.
void TextureAtlasGroup::releaseTextures(HashGroup& group, const std::string& name)
{
    auto textures = m_MaterialTextures.find(name);
    if (textures == m_MaterialTextures.end()) {
        return;
    }
    for (const Ogre::TexturePtr& texture : textures->second) {
        auto uses = group.textureUses.find(TextureAtlas::keyOf(texture));
        if (uses != group.textureUses.end() && --uses->second > 0) {
            continue;
        }
        if (uses != group.textureUses.end()) {
            group.textureUses.erase(uses);
        }
        group.atlas->Deltexture(texture);
    }
    m_MaterialTextures.erase(textures);
}

void TextureAtlasGroup::dropMaterial(const std::string& name)
{
    // A material drawn with its own textures has no group, so only the last two erasures concern
    // it.
    auto found = m_MaterialGroups.find(name);
    if (found != m_MaterialGroups.end()) {
        HashGroup& group = *found->second;
        group.materials.erase(name);
        releaseTextures(group, name);
        // The freed room may be enough for another material, so the group is tried again.
        group.full = false;
        m_MaterialGroups.erase(found);
    }
    m_Rectangles.erase(name);
    m_RenderMaterials.erase(name);
}

// Tries the material's textures in one group's atlas. On success the material belongs to
// the group; otherwise what this attempt added is taken out again.
bool TextureAtlasGroup::fillGroup(HashGroup& group, const std::string& name,
                                  const std::vector<Ogre::TexturePtr>& textures, bool& fitsNowhere)
{
    // An atlas closed by an earlier update is opened again only when a material is tried in it.
    // EndUpdate skips those still closed.
    if (!group.atlas->IsBegined()) {
        group.atlas->BeginUpdate();
    }
    std::vector<Ogre::TexturePtr> added;
    for (const Ogre::TexturePtr& texture : textures) {
        // Asked before adding, so that a failed attempt takes back only what it brought in.
        // Textures that other materials rely on, and repeats within this material, are not listed.
        const bool present = group.atlas->HasTexture(texture);
        if (!group.atlas->Addtexture(texture)) {
            group.atlas->Deltextures(added);
            // With no materials in the group nothing else competes for the room, so a new group
            // would fail in the same way.
            fitsNowhere = group.materials.empty();
            return false;
        }
        if (!present) {
            added.push_back(texture);
        }
    }
    // Each texture counts once per material, however many units show it, because releaseTextures
    // also takes off one per material. Two units with the same texture therefore add 1, not 2.
    std::vector<Ogre::TexturePtr> distinct;
    std::set<std::string> seen;
    for (const Ogre::TexturePtr& texture : textures) {
        if (seen.insert(TextureAtlas::keyOf(texture)).second) {
            distinct.push_back(texture);
            ++group.textureUses[TextureAtlas::keyOf(texture)];
        }
    }
    m_MaterialTextures[name] = std::move(distinct);
    m_RenderMaterials[name] = group.material->getName();
    m_MaterialGroups[name] = &group;
    group.materials.insert(name);
    // A full group is passed over by packMaterial until one of its materials leaves.
    if (group.atlas->GetFreeTexels() < 64) {
        group.full = true;
    }
    return true;
}

void TextureAtlasGroup::packMaterial(const std::string& name)
{
    Ogre::MaterialPtr material = findMaterial(name);
    std::vector<Ogre::TexturePtr> textures;
    if (!material || !collectTextures(material, textures)) {
        // Mapping the name to itself marks the material as handled, so later updates do not try it
        // again while it stays registered.
        m_RenderMaterials[name] = name;
        return;
    }
    const std::string hash = MaterialHash(name).GetHash(false);
    if (!m_HashGroups.count(hash)) {
        NewHashGroup(material, hash);
    }
    std::list<HashGroup>& groups = m_HashGroups[hash];
    // The list may grow while it is walked; list elements stay in place.
    for (auto group = groups.begin(); group != groups.end(); ++group) {
        // When the last group is full, a new one is appended and this same walk reaches it next.
        const bool last = std::next(group) == groups.end();
        if (group->full) {
            if (last) {
                NewHashGroup(material, hash);
            }
            continue;
        }
        bool fitsNowhere = false;
        if (fillGroup(*group, name, textures, fitsNowhere)) {
            return;
        }
        if (fitsNowhere) {
            // Not even an empty atlas of the maximum size holds the textures.
            m_RenderMaterials[name] = name;
            return;
        }
        // The walk goes on to the appended group. Being empty, that group either takes the
        // material or reports that it fits nowhere, so the loop ends.
        NewHashGroup(material, hash);
    }
    m_RenderMaterials[name] = name;
}

// Needed after every rebuild, because the atlas replaces its texture object when its size or
// format changes.
void TextureAtlasGroup::pointAtAtlas(HashGroup& group)
{
    const Ogre::TexturePtr atlas = group.atlas->getTexture();
    forEachUnit(group.material, [&](Ogre::TextureUnitState& unit) {
        if (unit.getName() == kLightMapUnit) {
            return;
        }
        // A unit's mipmap count is its texture's here, so setting one back would cut the
        // atlas's own mip chain: the unit simply takes the atlas as it is.
        unit.setTexture(atlas);
    });
}

// Covers all packed materials, not just new ones: a region keeps its texels while the atlas grows,
// but its fractions change. A right edge at 256 is 1.0 in an atlas 256 wide and 0.5 in one 512
// wide.
void TextureAtlasGroup::updateRectangles()
{
    for (const auto& [name, group] : m_MaterialGroups) {
        Ogre::MaterialPtr material = findMaterial(name);
        if (!material) {
            continue;
        }
        TextureAtlas& atlas = *group->atlas;
        const float width = static_cast<float>(atlas.GetWidth());
        const float height = static_cast<float>(atlas.GetHeight());
        const AString atlasMaterial(group->material->getName());
        // The name is captured through an initialiser because C++17 lambdas cannot capture a
        // structured binding directly.
        forEachUnit(material, [&, &name = name](Ogre::TextureUnitState& unit) {
            const Ogre::TexturePtr& texture = unit._getTexturePtr();
            if (unit.getName() == kLightMapUnit || !texture) {
                return;
            }
            const Ogre::Box& box = atlas.GetRegion(texture);
            // The order is left, top, bottom, right. A region from (256, 0) to (512, 256) in a
            // 512x256 atlas gives (0.5, 0, 1, 1).
            const Ogre::Vector4 rectangle(box.left / width, box.top / height, box.bottom / height,
                                          box.right / width);
            std::map<unsigned, Ogre::Vector4>& stored = m_Rectangles[name];
            auto current = stored.find(unit.getTextureCoordSet());
            // Listeners are told only when a rectangle is new or differs. It is stored before they
            // are called, so a listener can read it back at once.
            if (current != stored.end() && current->second == rectangle) {
                return;
            }
            stored[unit.getTextureCoordSet()] = rectangle;
            // A copy, so the loop stays valid if a listener changes the registrations.
            const std::set<Listener*> listeners = m_Materials[name];
            for (Listener* listener : listeners) {
                listener->UVChanged(atlasMaterial);
            }
        });
    }
}

void TextureAtlasGroup::EndUpdate()
{
    KEST_CHECK(m_beBegin && "[TAG::EU] Please call BeginUpdate() first.");
    // Updates nest: with two open, the first call only lowers the count to 1 and the second does
    // the work.
    if (--m_beBegin > 0) {
        return;
    }
    // Names are collected first because dropMaterial erases from the map being walked. Drops run
    // before packing, so the room they free can be used in this update.
    std::vector<std::string> dropped;
    std::vector<std::string> added;
    for (const auto& [name, target] : m_RenderMaterials) {
        if (!m_Materials.count(name)) {
            dropped.push_back(name);
        }
    }
    for (const auto& [name, listeners] : m_Materials) {
        if (!m_RenderMaterials.count(name)) {
            added.push_back(name);
        }
    }
    for (const std::string& name : dropped) {
        dropMaterial(name);
    }
    // Removals alone leave the remaining regions and atlas sizes as they are, so there is nothing
    // to rebuild or recompute.
    if (added.empty()) {
        return;
    }
    for (const std::string& name : added) {
        packMaterial(name);
    }

    for (auto& [hash, groups] : m_HashGroups) {
        for (HashGroup& group : groups) {
            if (!group.atlas->IsBegined()) {
                continue;
            }
            group.atlas->EndUpdate();
            // A material whose texture found no room in the final atlas is drawn with its
            // own material instead.
            for (auto name = group.materials.begin(); name != group.materials.end();) {
                const std::vector<Ogre::TexturePtr>& textures = m_MaterialTextures[*name];
                const bool complete =
                    std::all_of(textures.begin(), textures.end(),
                                [&](const Ogre::TexturePtr& t) { return group.atlas->HasTexture(t); });
                if (complete) {
                    ++name;
                    continue;
                }
                // Copied because the erase destroys the string that the iterator refers to, and
                // the name is still needed below.
                const std::string material = *name;
                name = group.materials.erase(name);
                releaseTextures(group, material);
                m_MaterialGroups.erase(material);
                m_Rectangles.erase(material);
                m_RenderMaterials[material] = material;
                group.full = false;
            }
            // Releasing the last textures removes the atlas texture, and then there is nothing to
            // point at.
            if (!group.atlas->Empty()) {
                pointAtAtlas(group);
            }
        }
    }
    // Runs after all atlases are closed, since only then are their sizes and regions final.
    updateRectangles();
}

// Paints a numbered picture over each mip level, so the level being sampled shows on screen. This
// overwrites the packed pixels of those levels, six at most.
void TextureAtlasGroup::showMipDebug()
{
    Ogre::TextureManager& manager = Ogre::TextureManager::getSingleton();
    std::vector<Ogre::TexturePtr> pictures;
    for (int level = 0; level < 6; ++level) {
        pictures.push_back(manager.load("mip" + std::to_string(level) + ".bmp",
                                        Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME,
                                        Ogre::TEX_TYPE_2D, Ogre::MIP_DEFAULT, 1.0f, Ogre::PF_UNKNOWN, false));
    }
    for (auto& [hash, groups] : m_HashGroups) {
        for (HashGroup& group : groups) {
            Ogre::TexturePtr atlas = group.atlas->getTexture();
            if (!atlas) {
                continue;
            }
            const std::size_t levels = std::min<std::size_t>(atlas->getNumMipmaps(), pictures.size());
            for (std::size_t level = 0; level < levels; ++level) {
                // Scaled here: the GL render system does not scale into levels below the
                // first.
                const Ogre::HardwarePixelBufferSharedPtr& target = atlas->getBuffer(0, level);
                // Each atlas level gets a fresh copy of its picture, so resizing does not alter
                // the loaded texture used for the next atlas.
                Ogre::Image picture;
                pictures[level]->convertToImage(picture);
                picture.resize(static_cast<Ogre::ushort>(target->getWidth()),
                               static_cast<Ogre::ushort>(target->getHeight()));
                target->blitFromMemory(picture.getPixelBox());
            }
        }
    }
}

} // namespace Kest
