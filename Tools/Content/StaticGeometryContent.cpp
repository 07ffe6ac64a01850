// Static geometry for mesh merging: a wall piece as an XML description and as a ".mesh"
// file, a cliff piece with a second texture-coordinate set for light maps, a rock of three
// sub-meshes with positions and texture coordinates in separate buffers, four textures and
// one material per texture. All materials share one render state, so their textures can
// share an atlas.
#include "Canvas.h"
#include "Content.h"
#include "MeshWriter.h"

#include <OgreResourceGroupManager.h>
#include <tinyxml.h>

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace QorContent {

namespace {

// writeStaticGeometry creates this resource group at its start and destroys it at its end, so the
// name must be free when it is called: Ogre throws on a duplicate group.
const char* const kGroup = "QorContentStaticGeometry";
// A multiple of the periods of the mortar joints (64), stone squares (32), moss ramp (64) and sand
// bands (16), so these run on unbroken when a texture repeats. Another size should keep that.
constexpr unsigned kTextureSize = 128;

// The subset of the Ogre XML mesh format that mergeable meshes read.
void writeXml(const std::string& name, const MeshPart& part, const std::filesystem::path& folder)
{
    // TinyXML parents own what LinkEndChild gives them, so the document frees every element made
    // with new here.
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    auto* mesh = new TiXmlElement("mesh");
    document.LinkEndChild(mesh);
    auto* submeshes = new TiXmlElement("submeshes");
    mesh->LinkEndChild(submeshes);
    auto* submesh = new TiXmlElement("submesh");
    submeshes->LinkEndChild(submesh);
    submesh->SetAttribute("material", part.material);
    submesh->SetAttribute("usesharedvertices", "false");
    // Indices are declared as 16 bits wide, so a part must not refer to a vertex above 65535.
    submesh->SetAttribute("use32bitindexes", "false");
    submesh->SetAttribute("operationtype", "triangle_list");

    auto* faces = new TiXmlElement("faces");
    submesh->LinkEndChild(faces);
    faces->SetAttribute("count", static_cast<int>(part.indices.size() / 3));
    // Steps over whole triples and leaves out an incomplete last one, in step with the
    // rounded-down count: 7 indices give a count of 2 and faces starting at 0 and 3.
    for (std::size_t i = 0; i + 2 < part.indices.size(); i += 3) {
        auto* face = new TiXmlElement("face");
        face->SetAttribute("v1", static_cast<int>(part.indices[i]));
        face->SetAttribute("v2", static_cast<int>(part.indices[i + 1]));
        face->SetAttribute("v3", static_cast<int>(part.indices[i + 2]));
        faces->LinkEndChild(face);
    }

    auto* geometry = new TiXmlElement("geometry");
    submesh->LinkEndChild(geometry);
    geometry->SetAttribute("vertexcount", static_cast<int>(part.vertices.size()));
    auto* vertexBuffer = new TiXmlElement("vertexbuffer");
    geometry->LinkEndChild(vertexBuffer);
    vertexBuffer->SetAttribute("positions", "true");
    vertexBuffer->SetAttribute("normals", "true");
    // The first vertex speaks for all of them: each must carry the same number of coordinate sets,
    // or the texcoord elements below disagree with this count. The empty check keeps front() off
    // an empty vector.
    const std::size_t sets = part.vertices.empty() ? 0 : part.vertices.front().uvs.size();
    vertexBuffer->SetAttribute("texture_coords", static_cast<int>(sets));
    for (const MeshVertex& v : part.vertices) {
        auto* vertex = new TiXmlElement("vertex");
        vertexBuffer->LinkEndChild(vertex);
        auto* position = new TiXmlElement("position");
        position->SetDoubleAttribute("x", v.position[0]);
        position->SetDoubleAttribute("y", v.position[1]);
        position->SetDoubleAttribute("z", v.position[2]);
        vertex->LinkEndChild(position);
        auto* normal = new TiXmlElement("normal");
        normal->SetDoubleAttribute("x", v.normal[0]);
        normal->SetDoubleAttribute("y", v.normal[1]);
        normal->SetDoubleAttribute("z", v.normal[2]);
        vertex->LinkEndChild(normal);
        for (const auto& uv : v.uvs) {
            auto* texcoord = new TiXmlElement("texcoord");
            texcoord->SetDoubleAttribute("u", uv[0]);
            texcoord->SetDoubleAttribute("v", uv[1]);
            vertex->LinkEndChild(texcoord);
        }
    }

    // Gives the only submesh, index 0, the same name as the file.
    auto* names = new TiXmlElement("submeshnames");
    mesh->LinkEndChild(names);
    auto* submeshName = new TiXmlElement("submeshname");
    submeshName->SetAttribute("name", name);
    submeshName->SetAttribute("index", 0);
    names->LinkEndChild(submeshName);

    const std::string file = (folder / (name + ".xml")).string();
    // SaveFile reports failure only through its result, so it is turned into an exception here.
    if (!document.SaveFile(file)) {
        throw std::runtime_error("cannot write " + file);
    }
}

using Colour = std::array<std::uint8_t, 3>;

// A 128x128 picture from a function of the texel.
void writeTexture(const std::string& name, const std::function<Colour(unsigned, unsigned)>& texel,
                  const std::filesystem::path& folder)
{
    Canvas canvas(kTextureSize, kTextureSize);
    canvas.paint([&](int x, int y) -> std::array<std::uint8_t, 4> {
        const Colour c = texel(static_cast<unsigned>(x), static_cast<unsigned>(y));
        return {c[0], c[1], c[2], 255};
    });
    canvas.saveMipmapped(folder / name);
}

// The pictures depend on nothing but texel coordinates, so each run paints the same ones. The file
// names must match those in the material list of writeStaticGeometry.
void writeTextures(const std::filesystem::path& folder)
{
    writeTexture(
        "brick.dds",
        [](unsigned x, unsigned y) -> Colour {
            const unsigned row = y / 32;
            // Odd rows move by half a brick. Texel (40, 40) is in row 1, shifted to 72: 8 texels
            // into brick 1, past the 3-texel joint, with shade 40 and so red 190.
            const unsigned shifted = x + (row % 2) * 32;
            if (y % 32 < 3 || shifted % 64 < 3) {
                return {196, 192, 180};
            }
            const auto shade = static_cast<std::uint8_t>(20 * ((shifted / 64 + row) % 3));
            return {static_cast<std::uint8_t>(150 + shade), 62, 44};
        },
        folder);
    writeTexture(
        "stone.dds",
        [](unsigned x, unsigned y) -> Colour {
            // Squares of 16 texels: (20, 5) adds 1 and 0, which is odd, and gets 120.
            const auto v = static_cast<std::uint8_t>(((x / 16 + y / 16) % 2) ? 120 : 150);
            return {v, v, static_cast<std::uint8_t>(v + 10)};
        },
        folder);
    writeTexture(
        "moss.dds",
        [](unsigned x, unsigned y) -> Colour {
            // Green climbs from 100 to 163 and starts again, in slanting bands.
            return {40, static_cast<std::uint8_t>(100 + (x + 2 * y) % 64), 36};
        },
        folder);
    writeTexture(
        "sand.dds",
        [](unsigned x, unsigned y) -> Colour {
            // Diagonal bands: (5, 4) gives 9 / 8 = 1, the lighter colour.
            return ((x + y) / 8) % 2 ? Colour{222, 196, 140} : Colour{204, 178, 122};
        },
        folder);
}

} // namespace

// Ogre's resource group and material managers must already exist.
void writeStaticGeometry(const std::filesystem::path& root)
{
    const std::filesystem::path folder = root / "StaticGeometry";
    std::filesystem::create_directories(folder);
    Ogre::ResourceGroupManager::getSingleton().createResourceGroup(kGroup);

    writeTextures(folder);
    // Comes before the meshes, because a serialized mesh keeps a material's name only if that
    // material exists when it is written.
    writeTexturedMaterials({{"StaticGeometry/Brick", "brick.dds"},
                            {"StaticGeometry/Stone", "stone.dds"},
                            {"StaticGeometry/Moss", "moss.dds"},
                            {"StaticGeometry/Sand", "sand.dds"}},
                           kGroup, 0.4f, folder / "StaticGeometry.material");

    // One part feeds both writers, so the XML and binary walls describe the same geometry: 4 wide,
    // 3 high and 1 thick, standing on y = 0.
    const MeshPart wall = box({-2, 0, -0.5f}, {2, 3, 0.5f}, "StaticGeometry/Brick", false);
    writeXml("wall_piece", wall, folder);
    writeSharedMesh("wall_piece.mesh", wall, folder);

    // The only box made with true as its last argument, which adds the light map coordinates.
    const MeshPart cliff = box({-4, 0, -4}, {4, 6, 4}, "StaticGeometry/Stone", true);
    writeXml("cliff_piece", cliff, folder);

    // Three boxes stacked without overlap, one sub-mesh per material: sand from -0.25 to 0, stone
    // up to 1, moss up to 1.5.
    writeSplitMesh("rock.mesh",
                   {box({-1.5f, 0, -1.5f}, {1.5f, 1, 1.5f}, "StaticGeometry/Stone", false),
                    box({-1, 1, -1}, {1, 1.5f, 1}, "StaticGeometry/Moss", false),
                    box({-2, -0.25f, -2}, {2, 0, 2}, "StaticGeometry/Sand", false)},
                   folder);

    // Must stay last, as the materials are needed until the meshes are written. It also frees the
    // name for another call.
    Ogre::ResourceGroupManager::getSingleton().destroyResourceGroup(kGroup);
}

} // namespace QorContent
