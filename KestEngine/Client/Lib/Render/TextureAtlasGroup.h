#pragma once

#include "KestSingleton.h"
#include "KestString.h"
#include "TextureAtlas.h"

#include <OgreMaterial.h>
#include <OgreVector.h>

#include <boost/shared_ptr.hpp>

#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Kest {

// Lets many materials draw through few: materials with the same fingerprint (same render
// state, other textures) share a texture atlas and one atlas material, a clone of the
// first of them whose texture units point at the atlas. For each material the group keeps
// the atlas rectangle of each texture-coordinate set and tells the material's listeners
// when one changes.
class TextureAtlasGroup : public Singleton<TextureAtlasGroup> {
public:
    class Listener {
    public:
        // The regions of materials drawn with this atlas material changed.
        virtual void UVChanged(const AString& atlasMaterialName) = 0;

    protected:
        // The group never owns a listener.
        ~Listener() = default;
    };

    // One atlas of one fingerprint.
    struct HashGroup {
        Ogre::MaterialPtr material;
        boost::shared_ptr<TextureAtlas> atlas;
        std::set<std::string> materials;
        bool full = false;
        // How many materials of the group use each texture: a texture leaves the atlas
        // with the last of them.
        std::map<std::string, int> textureUses;
    };
    using HashGroups = std::map<std::string, std::list<HashGroup>>;

    TextureAtlasGroup();
    TextureAtlasGroup(const TextureAtlasGroup&) = delete;
    TextureAtlasGroup& operator=(const TextureAtlasGroup&) = delete;
    virtual ~TextureAtlasGroup();

    // The side of atlases created from now on.
    void SetAdapterMaxTextureSize(long size) { m_MaxTextureSize = size; }
    long GetAdapterMaxTextureSize() const { return m_MaxTextureSize; }

    void BeginUpdate() { ++m_beBegin; }
    void AddMaterial(const AString& name, Listener* listener);
    void DelMaterial(const AString& name, Listener* listener);
    void ClearMaterial(Listener* listener);
    // The outermost close repacks what was added and tells listeners what moved.
    void EndUpdate();

    // The material to draw the named one with ("" for an unknown name).
    AString GetMaterialByName(const AString& name) const;
    // The atlas rectangle of a texture-coordinate set (x = smallest u, y = smallest v,
    // z = largest v, w = largest u), or zero when there is none.
    Ogre::Vector4 GetMaterialUVByName(const AString& name, int coordinateSet) const;

    const HashGroups& getAll() const { return m_HashGroups; }
    // The number of fingerprints; one fingerprint can fill several atlases.
    std::size_t getNumTextureAtlas() const { return m_HashGroups.size(); }

    // Debugging aid: shows the pictures "mip0.bmp" to "mip5.bmp" in the atlas mip levels.
    void showMipDebug();

    // The update nesting depth; callers may open an update by raising it themselves.
    int m_beBegin = 0;

protected:
    void NewHashGroup(Ogre::MaterialPtr material, const std::string& hash);
    void ClearHashGroup();

private:
    void dropMaterial(const std::string& name);
    void packMaterial(const std::string& name);
    bool fillGroup(HashGroup& group, const std::string& name, const std::vector<Ogre::TexturePtr>& textures,
                   bool& fitsNowhere);
    void releaseTextures(HashGroup& group, const std::string& name);
    void pointAtAtlas(HashGroup& group);
    void updateRectangles();

    long m_MaxTextureSize = 0;
    std::map<std::string, std::set<Listener*>> m_Materials;
    HashGroups m_HashGroups;
    std::map<std::string, HashGroup*> m_MaterialGroups;
    std::map<std::string, std::string> m_RenderMaterials;
    std::map<std::string, std::map<unsigned, Ogre::Vector4>> m_Rectangles;
    // The distinct textures each packed material put into its atlas.
    std::map<std::string, std::vector<Ogre::TexturePtr>> m_MaterialTextures;
};

} // namespace Kest
