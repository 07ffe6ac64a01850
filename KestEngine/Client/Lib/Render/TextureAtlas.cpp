#include "TextureAtlas.h"

#include "AssertionFailure.h"

#include <OgreHardwarePixelBuffer.h>
#include <OgreImage.h>
#include <OgreLogManager.h>
#include <OgreResourceGroupManager.h>
#include <OgreTextureManager.h>

#include <algorithm>
#include <cstring>

namespace Kest {

namespace {

bool emptyBox(const Ogre::Box& box)
{
    return box.right == box.left;
}

// Half-open ranges: touching edges do not overlap; front and back do not count.
bool overlaps(const Ogre::Box& a, const Ogre::Box& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

std::uint64_t area(const Ogre::TexturePtr& texture)
{
    return std::uint64_t(texture->getWidth()) * texture->getHeight();
}

} // namespace

TextureAtlas::TextureAtlas(const AString& name, long maxSize) : m_Name(name.getString()), m_MaxSize(maxSize)
{
}

TextureAtlas::~TextureAtlas()
{
    removeAtlasTexture();
}

std::string TextureAtlas::keyOf(const Ogre::TexturePtr& texture)
{
    return texture->getGroup() + "/" + texture->getName();
}

void TextureAtlas::resetToMaximum()
{
    const std::uint32_t side = m_MaxSize > 0 ? static_cast<std::uint32_t>(m_MaxSize) : 0;
    m_Width = side;
    m_Height = side;
    m_FreeTexels = side * side;
    ClearRegions();
}

void TextureAtlas::BeginUpdate()
{
    m_beBegin = true;
    resetToMaximum();
}

void TextureAtlas::ClearRegions()
{
    for (auto& [key, region] : m_Regions) {
        auto placed = m_Placed.find(key);
        if (placed == m_Placed.end() || !placed->second) {
            region.left = region.top = region.right = region.bottom = 0;
        }
    }
}

const Ogre::Box* TextureAtlas::Intersects(const Ogre::Box& box) const
{
    for (const auto& [key, region] : m_Regions) {
        if (!emptyBox(region) && overlaps(region, box)) {
            return &region;
        }
    }
    return nullptr;
}

bool TextureAtlas::Insert(Ogre::TexturePtr texture)
{
    const std::uint32_t w = texture->getWidth();
    const std::uint32_t h = texture->getHeight();
    if (w == 0 || h == 0 || area(texture) > std::uint64_t(m_Width) * m_Height) {
        return false;
    }
    const std::string key = keyOf(texture);
    auto placed = m_Placed.find(key);
    if (placed != m_Placed.end() && placed->second) {
        const Ogre::Box& region = m_Regions[key];
        if (region.right <= m_Width && region.bottom <= m_Height) {
            m_FreeTexels -= std::min<std::uint64_t>(m_FreeTexels, area(texture));
            return true;
        }
        return false;
    }
    // A grid of the texture's own size, row by row. A blocked cell lets the scan jump past
    // the region that blocks it: every column it skips overlaps that region too.
    for (std::uint64_t top = 0; top + h <= m_Height; top += h) {
        std::uint64_t column = 0;
        while (column * w + w <= m_Width) {
            const std::uint64_t left = column * w;
            Ogre::Box candidate(static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                                static_cast<std::uint32_t>(left + w), static_cast<std::uint32_t>(top + h));
            const Ogre::Box* hit = Intersects(candidate);
            if (!hit) {
                m_Regions[key] = candidate;
                m_FreeTexels -= std::min<std::uint64_t>(m_FreeTexels, area(texture));
                return true;
            }
            const std::uint64_t span = (column + 1) * w;
            column += (hit->right + span - 1) / span;
        }
    }
    return false;
}

bool TextureAtlas::Addtexture(Ogre::TexturePtr texture)
{
    KEST_CHECK(m_beBegin && "[TA::AT] Please call BeginUpdate() first.");
    const std::string key = keyOf(texture);
    if (m_Textures.count(key)) {
        return true;
    }
    if (!Insert(texture)) {
        return false;
    }
    m_Textures[key] = texture;
    m_Placed[key] = false;
    return true;
}

void TextureAtlas::Deltexture(Ogre::TexturePtr texture)
{
    const std::string key = keyOf(texture);
    m_Textures.erase(key);
    m_Regions.erase(key);
    m_Placed.erase(key);
    if (m_beBegin) {
        resetToMaximum();
    } else if (m_Textures.empty()) {
        m_beBegin = true;
        resetToMaximum();
        EndUpdate();
    }
}

void TextureAtlas::Deltextures(const std::vector<Ogre::TexturePtr>& textures)
{
    for (const Ogre::TexturePtr& texture : textures) {
        Deltexture(texture);
    }
}

bool TextureAtlas::HasTexture(const Ogre::TexturePtr& texture) const
{
    return m_Textures.count(keyOf(texture)) != 0;
}

const Ogre::Box& TextureAtlas::GetRegion(Ogre::TexturePtr texture)
{
    static const Ogre::Box unknown;
    auto region = m_Regions.find(keyOf(texture));
    return region == m_Regions.end() ? unknown : region->second;
}

bool TextureAtlas::placeAll()
{
    // 256x256, 512x256, 512x512, 1024x512, ...: the height never exceeds the width.
    for (std::uint64_t w = 256; w <= std::uint64_t(m_MaxSize); w *= 2) {
        for (std::uint64_t h = w == 256 ? 256 : w / 2; h <= w; h *= 2) {
            m_Width = static_cast<std::uint32_t>(w);
            m_Height = static_cast<std::uint32_t>(h);
            m_FreeTexels = m_Width * m_Height;
            ClearRegions();
            bool all = true;
            for (const auto& [key, texture] : m_Textures) {
                if (!Insert(texture)) {
                    all = false;
                    break;
                }
            }
            if (all) {
                return true;
            }
        }
    }
    return false;
}

// No size of the search holds the textures: the update placed them one by one in the
// maximum square, in the order they came, and key order can need more room. The atlas
// stays the maximum square with the cells found then; a texture whose cell was lost (a
// removal inside the update clears them) is placed again, and one that still finds none
// is taken out, so no region overlaps another or lies outside the atlas.
void TextureAtlas::placeInMaximumSquare(const std::map<std::string, Ogre::Box>& found)
{
    resetToMaximum();
    for (const auto& [key, texture] : m_Textures) {
        if (m_Placed[key]) {
            m_FreeTexels -= std::min<std::uint64_t>(m_FreeTexels, area(texture));
            continue;
        }
        auto cell = found.find(key);
        if (cell != found.end() && !emptyBox(cell->second) && cell->second.right <= m_Width &&
            cell->second.bottom <= m_Height && !Intersects(cell->second)) {
            m_Regions[key] = cell->second;
            m_FreeTexels -= std::min<std::uint64_t>(m_FreeTexels, area(texture));
        }
    }
    std::vector<std::string> evicted;
    for (const auto& [key, texture] : m_Textures) {
        auto region = m_Regions.find(key);
        if ((region == m_Regions.end() || emptyBox(region->second)) && !Insert(texture)) {
            evicted.push_back(key);
        }
    }
    for (const std::string& key : evicted) {
        Ogre::LogManager::getSingleton().logMessage("TextureAtlas " + m_Name + ": no room for " + key +
                                                    ", left out of the atlas");
        m_Textures.erase(key);
        m_Regions.erase(key);
        m_Placed.erase(key);
    }
}

Ogre::PixelFormat TextureAtlas::atlasFormat() const
{
    // The GL render system does not compress on upload: a compressed atlas only when every
    // source already is, in whole blocks, so that the blocks copy as they are.
    for (const auto& [key, texture] : m_Textures) {
        if (texture->getFormat() != Ogre::PF_DXT3 || texture->getWidth() % 4 != 0 ||
            texture->getHeight() % 4 != 0) {
            return Ogre::PF_A8R8G8B8;
        }
    }
    return Ogre::PF_DXT3;
}

void TextureAtlas::removeAtlasTexture()
{
    if (m_Texture) {
        if (Ogre::TextureManager* textures = Ogre::TextureManager::getSingletonPtr()) {
            textures->remove(m_Name, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
        }
        m_Texture.reset();
    }
}

void TextureAtlas::EndUpdate()
{
    KEST_CHECK(m_beBegin && "[TA::EU] Please call BeginUpdate() first.");
    m_beBegin = false;
    if (m_Textures.empty()) {
        removeAtlasTexture();
        return;
    }
    const std::map<std::string, Ogre::Box> found = m_Regions;
    if (m_MaxSize < 256 || !placeAll()) {
        placeInMaximumSquare(found);
    }
    for (const auto& [key, texture] : m_Textures) {
        m_Placed[key] = true;
    }
    if (m_Textures.empty()) {
        removeAtlasTexture();
        return;
    }

    const Ogre::PixelFormat format = atlasFormat();
    if (m_Texture && (m_Texture->getWidth() != m_Width || m_Texture->getHeight() != m_Height ||
                      m_Texture->getFormat() != format)) {
        removeAtlasTexture();
    }
    if (!m_Texture) {
        m_Texture = Ogre::TextureManager::getSingleton().createManual(
            m_Name, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, Ogre::TEX_TYPE_2D, m_Width,
            m_Height, m_MipNumber, format, Ogre::TU_DEFAULT, nullptr, false, 0);
    }
    // The whole level is put together in memory and uploaded at once: the GL render system
    // re-specifies a compressed level when a block is written at its origin, and one upload
    // regenerates the mipmaps once. Sources are read back through blitToMemory, in the
    // atlas's format: locking a write-only GL texture does not fetch its pixels, and the
    // driver converts (and decompresses) while reading.
    std::vector<unsigned char> level(Ogre::PixelUtil::getMemorySize(m_Width, m_Height, 1, format), 0);
    const Ogre::PixelBox whole(m_Width, m_Height, 1, format, level.data());
    std::vector<unsigned char> pixels;
    for (const auto& [key, texture] : m_Textures) {
        Ogre::PixelBox source(texture->getWidth(), texture->getHeight(), 1, format);
        pixels.resize(Ogre::PixelUtil::getMemorySize(source.getWidth(), source.getHeight(), 1, format));
        source.data = pixels.data();
        texture->getBuffer(0, 0)->blitToMemory(source);
        const Ogre::Box& region = m_Regions[key];
        if (Ogre::PixelUtil::isCompressed(format)) {
            // Rows of 4x4 blocks; regions of block-sized textures start on block borders.
            const std::size_t blockBytes = Ogre::PixelUtil::getMemorySize(4, 4, 1, format);
            const std::size_t sourceRow = source.getWidth() / 4 * blockBytes;
            const std::size_t targetRow = m_Width / 4 * blockBytes;
            for (std::size_t row = 0; row < source.getHeight() / 4; ++row) {
                std::memcpy(level.data() + (region.top / 4 + row) * targetRow + region.left / 4 * blockBytes,
                            pixels.data() + row * sourceRow, sourceRow);
            }
        } else {
            Ogre::PixelUtil::bulkPixelConversion(source, whole.getSubVolume(region));
        }
    }
    m_Texture->getBuffer(0, 0)->blitFromMemory(whole);
}

void TextureAtlas::SaveToFile(const AString& fileName)
{
    if (!m_Texture) {
        return;
    }
    Ogre::Image image(Ogre::PF_A8R8G8B8, m_Width, m_Height);
    m_Texture->getBuffer(0, 0)->blitToMemory(image.getPixelBox());
    image.save(fileName.getString());
}

} // namespace Kest
