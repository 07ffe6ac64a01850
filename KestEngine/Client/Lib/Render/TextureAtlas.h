#pragma once

#include "KestString.h"

#include <OgreCommon.h>
#include <OgreTexture.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Kest {

// Packs textures, unscaled, into one atlas texture. Textures are added and removed inside
// an update; the update's end picks the smallest size that holds them all, creates the
// atlas texture and copies the pixels. A texture once copied keeps its region in later
// updates, so coordinates handed out stay valid while the atlas grows.
class TextureAtlas {
public:
    TextureAtlas(const AString& name, long maxSize);
    TextureAtlas(const TextureAtlas&) = delete;
    TextureAtlas& operator=(const TextureAtlas&) = delete;
    virtual ~TextureAtlas();

    // Opens an update: while it is open the atlas is the maximum square, so Addtexture
    // answers whether a texture still fits next to what is there.
    void BeginUpdate();
    // True when the texture is in the atlas afterwards, false when it does not fit.
    bool Addtexture(Ogre::TexturePtr texture);
    void Deltexture(Ogre::TexturePtr texture);
    void Deltextures(const std::vector<Ogre::TexturePtr>& textures);
    void EndUpdate();

    // The texel region of the texture; an unknown texture gets the box {0, 0, 1, 1}.
    const Ogre::Box& GetRegion(Ogre::TexturePtr texture);
    bool HasTexture(const Ogre::TexturePtr& texture) const;
    // Writes level 0 of the atlas texture; the file name's extension picks the format.
    void SaveToFile(const AString& fileName);

    // The name a texture is kept under: its resource group, "/", its name.
    static std::string keyOf(const Ogre::TexturePtr& texture);

    unsigned GetWidth() const { return m_Width; }
    unsigned GetHeight() const { return m_Height; }
    unsigned GetFreeTexels() { return m_FreeTexels; }
    std::string GetName() { return m_Name; }
    bool Empty() { return !m_Texture; }
    Ogre::TexturePtr getTexture() { return m_Texture; }
    bool IsBegined() { return m_beBegin; }
    void setMipNumber(int mipNumber) { m_MipNumber = mipNumber; }

protected:
    // Empties the regions of textures not yet copied into the atlas.
    void ClearRegions();
    // The first non-empty region that overlaps the box, or null.
    const Ogre::Box* Intersects(const Ogre::Box& box) const;
    virtual bool Insert(Ogre::TexturePtr texture);

private:
    void resetToMaximum();
    bool placeAll();
    void placeInMaximumSquare(const std::map<std::string, Ogre::Box>& found);
    Ogre::PixelFormat atlasFormat() const;
    void removeAtlasTexture();

    std::string m_Name;
    bool m_beBegin = false;
    long m_MaxSize;
    std::uint32_t m_Width = 256;
    std::uint32_t m_Height = 256;
    std::uint32_t m_FreeTexels = 0;
    int m_MipNumber = -1;
    std::map<std::string, Ogre::TexturePtr> m_Textures;
    std::map<std::string, Ogre::Box> m_Regions;
    std::map<std::string, bool> m_Placed;
    Ogre::TexturePtr m_Texture;
};

} // namespace Kest
