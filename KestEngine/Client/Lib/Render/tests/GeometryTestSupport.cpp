/*
 * Sets up Ogre without a window for geometry tests, builds small textures and quad meshes in
 * memory, and turns a mesh into text that tests can compare. The helpers reach Ogre through its
 * singletons, so a HeadlessOgre has to be alive before a texture is made and must outlive what was
 * loaded through it. A mesh built by quads can go straight to dump, which relies on the same
 * interleaved layout of texture coordinates.
 */
#include "GeometryTestSupport.h"

#include <OgreDefaultHardwareBufferManager.h>
#include <OgreImage.h>
#include <OgreLogManager.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <OgreTextureManager.h>

#include <cstdio>
#include <sstream>

namespace GeometryTest {

HeadlessOgre::HeadlessOgre()
{
    // The log manager comes before Root, which would otherwise create one of its own. The last
    // argument of createLog suppresses the file, so no headless.log is written.
    log = std::make_unique<Ogre::LogManager>();
    log->createLog("headless.log", true, false, true);
    root = new Ogre::Root("", "", "");
    buffers = std::make_unique<Ogre::DefaultHardwareBufferManager>();
    textures = std::make_unique<Ogre::DefaultTextureManager>();
}

HeadlessOgre::~HeadlessOgre()
{
    // Resources go while their managers are still there.
    Ogre::ResourceGroupManager::getSingleton().shutdownAll();
    // Reverse order of construction: the texture manager unregisters itself from the resource
    // group manager that Root owns, and Root still logs while it shuts down.
    textures.reset();
    buffers.reset();
    delete root;
    log.reset();
}

namespace {

// %g keeps six significant digits, so 1.0f gives "1" and 0.1f gives "0.1"; smaller differences
// between two meshes don't show in the dump.
std::string number(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

std::string vector(const Ogre::Vector3& v)
{
    return number(v.x) + " " + number(v.y) + " " + number(v.z);
}

void dumpInto(std::ostringstream& out, const Kest::MergeableMesh& mesh)
{
    out << "name " << mesh.m_Name << "\n";
    out << "material " << mesh.m_MaterialName << "\n";
    out << "sets " << mesh.m_TexCoordSetCount << "\n";
    out << "vertices " << mesh.m_Vertices.size() << "\n";
    // Clamped first, since a negative count would turn into a huge unsigned one.
    const std::size_t sets = static_cast<std::size_t>(std::max(mesh.m_TexCoordSetCount, 0));
    for (std::size_t v = 0; v < mesh.m_Vertices.size(); ++v) {
        out << "  p " << vector(mesh.m_Vertices[v].position) << " n " << vector(mesh.m_Vertices[v].normal);
        // Normals are held twice; the separate array is printed only where it disagrees with the
        // vertex.
        if (v < mesh.m_Normals.size() && mesh.m_Normals[v] != mesh.m_Vertices[v].normal) {
            out << " own " << vector(mesh.m_Normals[v]);
        }
        // Sets are interleaved per vertex: with two sets, vertex 3 reads entries 6 and 7. A short
        // array ends the row early.
        for (std::size_t s = 0; s < sets && v * sets + s < mesh.m_TexCoords.size(); ++s) {
            const Ogre::Vector2& uv = mesh.m_TexCoords[v * sets + s];
            out << " uv " << number(uv.x) << " " << number(uv.y);
        }
        out << "\n";
    }
    // Makes a surplus or shortfall visible, which the rows above can't fully show.
    if (mesh.m_TexCoords.size() != mesh.m_Vertices.size() * sets) {
        out << "texcoords " << mesh.m_TexCoords.size() << "\n";
    }
    for (const Ogre::Vector4& rect : mesh.m_UVRects) {
        out << "rect " << number(rect.x) << " " << number(rect.y) << " " << number(rect.z) << " "
            << number(rect.w) << "\n";
    }
    out << "indices " << mesh.m_Indices.size() << "\n";
    // One triangle per row; seven indices give rows of 3, 3 and 1.
    for (std::size_t i = 0; i < mesh.m_Indices.size(); i += 3) {
        out << " ";
        for (std::size_t j = i; j < i + 3 && j < mesh.m_Indices.size(); ++j) {
            out << " " << mesh.m_Indices[j];
        }
        out << "\n";
    }
    if (mesh.m_BoundingBox.isNull()) {
        out << "box null\n";
    } else {
        out << "box " << vector(mesh.m_BoundingBox.getMinimum()) << " / "
            << vector(mesh.m_BoundingBox.getMaximum()) << "\n";
    }
    // Nested meshes aren't indented, so this count is what tells where they belong.
    out << "sub-meshes " << mesh.m_SubMeshes.size() << "\n";
    for (const auto& sub : mesh.m_SubMeshes) {
        dumpInto(out, *sub);
    }
}

} // namespace

std::string dump(const Kest::MergeableMesh& mesh)
{
    std::ostringstream out;
    dumpInto(out, mesh);
    return out.str();
}

Ogre::TexturePtr solidTexture(const std::string& name, unsigned width, unsigned height,
                              const Ogre::ColourValue& colour)
{
    Ogre::Image image(Ogre::PF_BYTE_RGBA, width, height);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            image.setColourAt(colour, x, y, 0);
        }
    }
    return Ogre::TextureManager::getSingleton().loadImage(
        name, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, image, Ogre::TEX_TYPE_2D, 0);
}

// The set count must not be negative, as it sizes the rectangle list. Without corners the mesh has
// no vertices or indices.
boost::shared_ptr<Kest::MergeableMesh> quads(const std::string& material,
                                             const std::vector<Ogre::Vector3>& corners, int sets)
{
    boost::shared_ptr<Kest::MergeableMesh> mesh(new Kest::MergeableMesh());
    mesh->m_Name = material + "-quads";
    mesh->m_MaterialName = material;
    mesh->m_TexCoordSetCount = sets;
    mesh->m_UVRects.assign(static_cast<std::size_t>(sets), Ogre::Vector4(0, 0, 1, 1));
    // V runs downwards, so the lower left corner gets (0, 1).
    const Ogre::Vector2 uvs[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    const Ogre::Vector3 offsets[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (const Ogre::Vector3& corner : corners) {
        // Taken before the four corners are added: the second quad starts at 4 and gets 4 5 6 and
        // 4 6 7, counter-clockwise seen from +z.
        const auto base = static_cast<std::uint32_t>(mesh->m_Vertices.size());
        for (int c = 0; c < 4; ++c) {
            mesh->m_Vertices.push_back({corner + offsets[c], Ogre::Vector3::UNIT_Z});
            mesh->m_Normals.push_back(Ogre::Vector3::UNIT_Z);
            for (int s = 0; s < sets; ++s) {
                mesh->m_TexCoords.push_back(uvs[c]);
            }
            mesh->m_BoundingBox.merge(corner + offsets[c]);
        }
        mesh->m_Indices.insert(mesh->m_Indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    return mesh;
}

} // namespace GeometryTest
