#pragma once

#include "MergeableMesh.h"

#include <OgreColourValue.h>
#include <OgreTexture.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Ogre {
class DefaultHardwareBufferManager;
class DefaultTextureManager;
class LogManager;
class Root;
} // namespace Ogre

namespace GeometryTest {

// The rendering library without a render system: meshes and buffers live in memory,
// materials and textures are bookkeeping only. Enough to load, merge and fingerprint.
class HeadlessOgre {
public:
    HeadlessOgre();
    ~HeadlessOgre();
    HeadlessOgre(const HeadlessOgre&) = delete;
    HeadlessOgre& operator=(const HeadlessOgre&) = delete;

private:
    std::unique_ptr<Ogre::LogManager> log;
    Ogre::Root* root = nullptr;
    std::unique_ptr<Ogre::DefaultHardwareBufferManager> buffers;
    std::unique_ptr<Ogre::DefaultTextureManager> textures;
};

// The mesh as text: name, material, set count, every vertex with its normal and texture
// coordinates, the rectangles, the indices, the box, then the sub-meshes the same way.
std::string dump(const Kest::MergeableMesh& mesh);

// The text of the failed check the call raises, or "" when it raises none.
template <typename F> std::string failedCheck(F&& call)
{
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

inline bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A texture of one colour, loaded from memory into the default resource group.
Ogre::TexturePtr solidTexture(const std::string& name, unsigned width, unsigned height,
                              const Ogre::ColourValue& colour);

// A mesh of one quad per entry of `corners` (each the lower left corner of a unit square in
// the xy plane, facing +z), with `sets` texture-coordinate sets running 0..1 on each quad.
boost::shared_ptr<Kest::MergeableMesh> quads(const std::string& material,
                                             const std::vector<Ogre::Vector3>& corners, int sets = 1);

} // namespace GeometryTest
