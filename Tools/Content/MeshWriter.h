#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Writes meshes built in code as ".mesh" files through the rendering library's own
// serializer: 32-bit float positions, normals and texture coordinates, 16-bit indices,
// triangle lists.
namespace QorContent {

struct MeshVertex {
    std::array<float, 3> position;
    std::array<float, 3> normal;
    // One pair per texture-coordinate set; every vertex of a part has as many.
    std::vector<std::array<float, 2>> uvs;
};

// One sub-mesh: its vertices, three indices per triangle and its material.
struct MeshPart {
    std::vector<MeshVertex> vertices;
    std::vector<std::uint32_t> indices;
    std::string material;
};

// One sub-mesh per part, each with its own vertex data: positions and normals in buffer 0,
// texture coordinates in buffer 1.
void writeSplitMesh(const std::string& name, const std::vector<MeshPart>& parts,
                    const std::filesystem::path& folder);

// A box from corner lo to corner hi, four vertices per face so every face has its own
// normal and the whole texture. A second set, when asked for, places each face in its own
// sixth of the light map.
MeshPart box(std::array<float, 3> lo, std::array<float, 3> hi, const std::string& material, bool lightMapSet);

// Lit materials of one textured pass each (white diffuse, black specular, the given
// ambient), all written to one ".material" file.
void writeTexturedMaterials(const std::vector<std::pair<std::string, std::string>>& materials,
                            const std::string& group, float ambient, const std::filesystem::path& file);

// One sub-mesh over the mesh's shared vertex data, interleaved in one buffer.
void writeSharedMesh(const std::string& name, const MeshPart& part, const std::filesystem::path& folder);

} // namespace QorContent
