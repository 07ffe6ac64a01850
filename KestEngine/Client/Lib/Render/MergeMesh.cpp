/*
 * Merges many placed meshes into a few vertex and index buffers, one set of buffers per pairing of
 * texture coordinate set count and drawn material. Changes run between BeginUpdate and EndUpdate:
 * AddMesh stores a transformed copy of a mesh and DelMesh takes it out again, while both keep
 * summed normals per position up to date. EndUpdate sorts the copies into records, through the
 * atlas group if there is one, and fills the buffers; convertToMesh then wraps those in one Ogre
 * mesh. UVChanged refreshes texture coordinates between updates, and FixAndSaveMemory drops the
 * source data.
 */
#include "MergeMesh.h"

#include "AssertionFailure.h"

#include <OgreHardwareBufferManager.h>
#include <OgreLogManager.h>
#include <OgreMaterialManager.h>
#include <OgreMeshManager.h>
#include <OgrePass.h>
#include <OgreSubMesh.h>
#include <OgreTechnique.h>
#include <OgreTextureUnitState.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Kest {

namespace {

// The merged buffers are filled with memcpy and declared as VET_FLOAT2 elements spaced by this
// size, so padding would shift every set after the first.
static_assert(sizeof(Ogre::Vector2) == 8, "texture coordinates are copied as pairs of floats");

// The merge mesh always matches positions within this distance.
constexpr float kNormalTolerance = 0.001f;
// The side of the cells merged normals are filed in.
constexpr double kNormalCell = 4.0 * kNormalTolerance;
// The largest vertex count a sub-mesh can address with 16-bit indices.
constexpr std::uint32_t kMax16BitVertices = 65535;

// A rectangle holds left, top, bottom, right in x, y, z, w. RewriteUV divides by the extents of
// the current rectangle, and a target without extent would collapse the coordinates so that they
// could not be mapped back later.
bool degenerate(const Ogre::Vector4& rectangle)
{
    return rectangle.w == rectangle.x || rectangle.z == rectangle.y;
}

// Every consumer sizes its buffers from the counts, so a copy that breaks them would be
// read or written past its end.
bool consistent(const MergeableMesh& mesh)
{
    const std::size_t vertices = mesh.m_Vertices.size();
    // The negative count is tested first because the casts after it would turn -1 into a huge
    // size. A mesh without vertices or indices passes. Nested sub-meshes are not looked at here;
    // each is checked when AddMesh reaches it.
    if (mesh.m_TexCoordSetCount < 0 || mesh.m_Normals.size() != vertices ||
        mesh.m_UVRects.size() != static_cast<std::size_t>(mesh.m_TexCoordSetCount) ||
        mesh.m_TexCoords.size() != vertices * static_cast<std::size_t>(mesh.m_TexCoordSetCount)) {
        return false;
    }
    return std::all_of(mesh.m_Indices.begin(), mesh.m_Indices.end(),
                       [vertices](std::uint32_t index) { return index < vertices; });
}

} // namespace

// --- Normal map -------------------------------------------------------------------------

bool Vector3Match::matches(const Ogre::Vector3& other) const
{
    // The test is a box, not a sphere: with a tolerance of 0.001, an offset of 0.0009 on all three
    // axes still matches although the distance is about 0.0016. A NaN coordinate fails the
    // comparisons and so matches nothing, not even itself.
    return std::fabs(other.x - position.x) <= tolerance && std::fabs(other.y - position.y) <= tolerance &&
           std::fabs(other.z - position.z) <= tolerance;
}

// Cell numbers can be negative; the casts to unsigned make the multiplications wrap in a defined
// way. Collisions cost time only, since the map still compares whole cells.
std::size_t MergeMesh::NormalMap::CellHash::operator()(const Cell& cell) const
{
    std::uint64_t h = static_cast<std::uint64_t>(cell.x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(cell.y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(cell.z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
}

// Gives the number of the cell a coordinate lies in along one axis. With cells of 0.004, cell 0
// runs from -0.002 to 0.002, and 1.0 falls in the middle of cell 250, so a search of 0.001 to
// either side stays inside that cell.
std::int64_t MergeMesh::NormalMap::cellOf(float coordinate)
{
    // Far-away and non-finite positions share the border cells; the tolerance test still
    // decides, and no conversion overflows.
    constexpr double limit = 1099511627776.0; // 2^40
    // Cell borders lie halfway between multiples of the cell size: meshes are modelled on
    // round coordinates, and a border there would make most searches look in two cells
    // along each axis. Which cells exist changes no answer, only how many are looked at.
    double cell = std::floor(static_cast<double>(coordinate) / kNormalCell + 0.5);
    // Written as a negated comparison so that NaN, which fails every ordering test, also ends up
    // in the border cell instead of reaching the integer conversion.
    if (!(cell > -limit)) {
        cell = -limit;
    } else if (cell > limit) {
        cell = limit;
    }
    return static_cast<std::int64_t>(cell);
}

// Returns the lowest numbered entry within the tolerance, or npos. Taking the lowest makes both
// search paths below agree and keeps the answer independent of the order in which cells are
// visited.
std::uint32_t MergeMesh::NormalMap::find(const Vector3Match& key) const
{
    const Ogre::Vector3& p = key.position;
    const float t = key.tolerance;
    std::uint32_t best = npos;
    // The cells the tolerance box around the position touches: mostly one or two per axis.
    const std::int64_t x0 = cellOf(p.x - t), x1 = cellOf(p.x + t);
    const std::int64_t y0 = cellOf(p.y - t), y1 = cellOf(p.y + t);
    const std::int64_t z0 = cellOf(p.z - t), z1 = cellOf(p.z + t);
    // Computed in double because the product of three wide ranges could overflow 64-bit integers.
    // An empty map always takes the scan below, which then finds nothing.
    const double cells = double(x1 - x0 + 1) * double(y1 - y0 + 1) * double(z1 - z0 + 1);
    if (cells > double(m_Entries.size())) {
        // A tolerance far wider than the cells: looking at every entry is cheaper.
        for (std::uint32_t entry = 0; entry < m_Positions.size() && best == npos; ++entry) {
            if (key.matches(m_Positions[entry])) {
                best = entry;
            }
        }
        return best;
    }
    for (std::int64_t x = x0; x <= x1; ++x) {
        for (std::int64_t y = y0; y <= y1; ++y) {
            for (std::int64_t z = z0; z <= z1; ++z) {
                auto cell = m_Cells.find({x, y, z});
                if (cell == m_Cells.end()) {
                    continue;
                }
                // Entries of one cell form a chain from newest to oldest, so the first match need
                // not be the lowest one and the whole chain is walked. The comparison with best
                // relies on npos being larger than any entry number.
                for (std::uint32_t entry = cell->second; entry != npos; entry = m_Older[entry]) {
                    if (entry < best && key.matches(m_Positions[entry])) {
                        best = entry;
                    }
                }
            }
        }
    }
    return best;
}

// An entry keeps the position of the vertex that created it, and later vertices are compared with
// that position only. With a tolerance of 0.001 and an entry at 0, a vertex at 0.0009 joins it,
// while one at 0.0018 gets its own entry although it is close to the second vertex.
std::uint32_t MergeMesh::NormalMap::findOrCreate(const Vector3Match& key)
{
    std::uint32_t entry = find(key);
    if (entry != npos) {
        return entry;
    }
    // The entry number is the index into m_Entries, m_Positions and m_Older alike, so the three
    // must grow together.
    entry = static_cast<std::uint32_t>(m_Entries.size());
    m_Entries.emplace_back();
    m_Positions.push_back(key.position);
    auto [cell, created] =
        m_Cells.try_emplace({cellOf(key.position.x), cellOf(key.position.y), cellOf(key.position.z)}, entry);
    // Puts the new entry at the head of its cell's chain: if 3 was there and 8 is added, the cell
    // holds 8 and m_Older[8] is 3. In a newly created cell the head already is this entry, and
    // linking to it would make the chain loop forever.
    m_Older.push_back(created ? npos : cell->second);
    cell->second = entry;
    return entry;
}

void MergeMesh::NormalMap::clear()
{
    m_Positions.clear();
    m_Entries.clear();
    m_Cells.clear();
    m_Older.clear();
}

// --- Merge mesh -------------------------------------------------------------------------

MergeMesh::MergeMesh(TextureAtlasGroup* atlasGroup) : m_AtlasGroup(atlasGroup) {}

MergeMesh::~MergeMesh()
{
    Clear();
}

// Allowed only while no mesh is added. AddMesh records normal entries according to this flag, so a
// switch in between would leave some meshes out of the sums.
void MergeMesh::SetIsMergeNormal(bool merge)
{
    KEST_CHECK(m_AddedMeshs.empty());
    m_IsMergeNormal = merge;
}

// Opens the update that AddMesh, DelMesh, PlusNormal, MinusNormal and EndUpdate insist on. After
// FixAndSaveMemory the source data is gone, so a new update is refused until Clear has run.
void MergeMesh::BeginUpdate()
{
    KEST_CHECK(!m_Fixed && "[MM::BU] MergeMesh is Fixed, Can not modify more.");
    m_beBegin = true;
}

// Marks the named meshes so that the next fillRecord writes their merged normals again. Names
// without an added mesh are skipped, as PlusNormal accepts any name.
void MergeMesh::NotifyMeshRebuildNormal(std::set<std::string>& names)
{
    for (const std::string& name : names) {
        auto copy = m_AddedMeshs.find(name);
        if (copy != m_AddedMeshs.end()) {
            copy->second->m_NeedRebuildNormal = true;
        }
    }
}

// The sum is kept unnormalised so that a contribution can be taken out exactly where it went in:
// (0,0,1) plus (1,0,0) is stored as (1,0,1) and becomes about (0.71,0,0.71) only when fillRecord
// normalises it.
void MergeMesh::plusNormal(std::uint32_t entry, const Ogre::Vector3& normal, const std::string& meshName)
{
    NormalData& data = m_NormalMap[entry];
    data.normal += normal;
    ++data.vertexAmount;
    data.meshNames.insert(meshName);
    NotifyMeshRebuildNormal(data.meshNames);
}

// The entry stays in the map even when its count reaches 0. Removing it would shift the entry
// numbers that m_NormalEntries holds for other meshes. The name is erased first, so only the
// meshes that remain at this place are told to rebuild.
void MergeMesh::minusNormal(std::uint32_t entry, const Ogre::Vector3& normal, const std::string& meshName)
{
    NormalData& data = m_NormalMap[entry];
    data.normal -= normal;
    --data.vertexAmount;
    data.meshNames.erase(meshName);
    NotifyMeshRebuildNormal(data.meshNames);
}

void MergeMesh::PlusNormal(const Vector3Match& key, const Ogre::Vector3& normal, const AString& meshName)
{
    KEST_CHECK(m_beBegin && "Please call BeginUpdate() first.");
    plusNormal(m_NormalMap.findOrCreate(key), normal, meshName.getString());
}

void MergeMesh::MinusNormal(const Vector3Match& key, const Ogre::Vector3& normal, const AString& meshName)
{
    KEST_CHECK(m_beBegin && "Please call BeginUpdate() first.");
    // Uses find, not findOrCreate: a position nobody contributed to is ignored and leaves no empty
    // entry behind.
    std::uint32_t entry = m_NormalMap.find(key);
    if (entry != NormalMap::npos) {
        minusNormal(entry, normal, meshName.getString());
    }
}

// Gives 0 both for a place that was never used and for one whose vertices have all been taken out
// again. No open update is needed.
std::int32_t MergeMesh::GetVertexAmount(const Vector3Match& key)
{
    std::uint32_t entry = m_NormalMap.find(key);
    return entry == NormalMap::npos ? 0 : m_NormalMap[entry].vertexAmount;
}

// Picks the lowest coordinate set that no texture unit other than those named "LightMap" reads.
// With two sets and a diffuse texture on set 0 the result is 1; with only set 0 there, none is
// free and kNoLightMapSet is stored. For a material that is not found nothing counts as used, so
// set 0 is taken if the mesh has one.
void MergeMesh::chooseLightMapSet(const std::string& material, std::int32_t sets)
{
    std::set<unsigned> used;
    Ogre::MaterialPtr found = Ogre::MaterialManager::getSingleton().getByName(
        material, Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
    if (found) {
        for (Ogre::Technique* technique : found->getTechniques()) {
            for (Ogre::Pass* pass : technique->getPasses()) {
                for (Ogre::TextureUnitState* unit : pass->getTextureUnitStates()) {
                    if (unit->getName() != "LightMap") {
                        used.insert(unit->getTextureCoordSet());
                    }
                }
            }
        }
    }
    std::uint32_t chosen = kNoLightMapSet;
    for (std::int32_t set = 0; set < sets; ++set) {
        if (!used.count(static_cast<unsigned>(set))) {
            chosen = static_cast<std::uint32_t>(set);
            break;
        }
    }
    m_LightMapTexCoordSet[material] = chosen;
}

// A material AddMesh has not seen gives kNoLightMapSet, which RewriteUV compares with real set
// numbers and is meant to match none of them.
std::uint32_t MergeMesh::lightMapSet(const std::string& material) const
{
    auto found = m_LightMapTexCoordSet.find(material);
    return found == m_LightMapTexCoordSet.end() ? kNoLightMapSet : found->second;
}

void MergeMesh::AddMesh(const AString& name, boost::shared_ptr<MergeableMesh> mesh,
                        const Ogre::Vector3& position, const Ogre::Quaternion& orientation,
                        const Ogre::Vector3& scale, const AString& material)
{
    KEST_CHECK(m_beBegin && "[MM::AM] Please call BeginUpdate() first.");
    const std::string& key = name.getString();
    KEST_CHECK_AS(!m_AddedMeshs.count(key),
                  !m_AddedMeshs.count(name) && "[MM::AM] This name of mesh already exist.");
    KEST_CHECK_AS(mesh && consistent(*mesh),
                  consistent(mesh) &&
                      "[MM::AM] Vertex, normal, texture coordinate and index counts disagree.");

    // The copy is moved into place and its coordinates are rewritten, so the caller's mesh stays
    // unchanged and can be added again under another name.
    boost::shared_ptr<MergeableMesh> copy(new MergeableMesh());
    *copy = *mesh;
    // Stored before the vertex loop because NotifyMeshRebuildNormal looks meshes up here; the new
    // mesh must be found too, or its own normals would not be merged.
    m_AddedMeshs[key] = copy;
    // An empty name keeps the material the mesh came with. The sub-meshes added at the end rely on
    // this.
    if (!material.empty()) {
        copy->m_MaterialName = material.getString();
    }

    // The copied box belongs to the mesh before placement; it is built anew from the transformed
    // vertices.
    copy->m_BoundingBox.setNull();
    const bool scaled = scale != Ogre::Vector3::UNIT_SCALE;
    const bool rotated = orientation != Ogre::Quaternion::IDENTITY;
    std::vector<std::uint32_t>* entries = nullptr;
    if (m_IsMergeNormal) {
        entries = &m_NormalEntries[key];
        entries->resize(copy->m_Vertices.size());
    }
    for (std::size_t i = 0; i < copy->m_Vertices.size(); ++i) {
        PosNormalVB& vertex = copy->m_Vertices[i];
        // Pieces are mostly placed unrotated and unscaled; the identity steps would give
        // the same numbers.
        Ogre::Vector3 normal = copy->m_Normals[i];
        // The order is scale, rotate, translate. With scale 2, a quarter turn about z and position
        // (5,0,0), the vertex (1,0,0) goes to (2,0,0), (0,2,0) and then (5,2,0).
        if (scaled) {
            vertex.position = scale * vertex.position;
            // Dividing by the scale keeps the normal perpendicular to a non-uniformly
            // scaled surface.
            normal = normal / scale;
        }
        // Dividing by the scale changed the length. At unit length each vertex weighs the same in
        // the sum for its position, and the rotation below keeps that length.
        normal.normalise();
        if (rotated) {
            vertex.position = orientation * vertex.position;
            normal = orientation * normal;
        }
        vertex.position += position;
        // m_Normals keeps the mesh's own normal, which DelMesh later subtracts. The one in the
        // vertex may be replaced by the merged normal in fillRecord, so the two must not be
        // swapped.
        copy->m_Normals[i] = normal;
        vertex.normal = normal;
        if (entries) {
            const std::uint32_t entry =
                m_NormalMap.findOrCreate(Vector3Match(vertex.position, kNormalTolerance));
            (*entries)[i] = entry;
            NormalData& data = m_NormalMap[entry];
            data.normal += normal;
            ++data.vertexAmount;
            // The mesh's first vertex at a place told every mesh there to rebuild; a further
            // vertex of it at the same place has nobody new to tell.
            if (data.meshNames.insert(key).second) {
                NotifyMeshRebuildNormal(data.meshNames);
            }
        }
        copy->m_BoundingBox.merge(vertex.position);
    }

    // Without an atlas group the drawn material is known now. With one it is known only after
    // packing, so regroupThroughAtlas builds the records in EndUpdate.
    if (!m_AtlasGroup) {
        SubMeshData& record = m_SubMeshGroups[copy->m_TexCoordSetCount][copy->m_MaterialName];
        record.vertexCount += static_cast<std::uint32_t>(copy->m_Vertices.size());
        record.indexCount += static_cast<std::uint32_t>(copy->m_Indices.size());
        record.meshNames.insert(key);
    }
    // Also with an atlas group: a material the group could not pack is drawn with its own
    // textures, and then only its light-map set moves into tiles.
    chooseLightMapSet(copy->m_MaterialName, copy->m_TexCoordSetCount);

    // Sub-meshes become added meshes of their own, named after their parent: "wall" yields
    // "wall_sub0", and that one's children "wall_sub0_sub0". DelMesh builds the same names, so the
    // scheme must change in both places.
    for (std::size_t j = 0; j < mesh->m_SubMeshes.size(); ++j) {
        AddMesh(AString(key + "_sub" + std::to_string(j)), mesh->m_SubMeshes[j], position, orientation, scale,
                AString(""));
    }
}

// Undoes AddMesh for the mesh and its sub-meshes; an unknown name does nothing. The buffers still
// hold the mesh until EndUpdate fills them again.
void MergeMesh::DelMesh(const AString& name)
{
    KEST_CHECK(m_beBegin && "[MM::DM] Please call BeginUpdate() first.");
    const std::string& key = name.getString();
    auto found = m_AddedMeshs.find(key);
    if (found == m_AddedMeshs.end()) {
        return;
    }
    // Keeps the copy alive after the map lets go of it; its counts, normals and sub-meshes are
    // needed below.
    boost::shared_ptr<MergeableMesh> copy = found->second;
    m_AddedMeshs.erase(found);

    if (!m_AtlasGroup) {
        auto group = m_SubMeshGroups.find(copy->m_TexCoordSetCount);
        if (group != m_SubMeshGroups.end()) {
            auto record = group->second.find(copy->m_MaterialName);
            if (record != group->second.end()) {
                SubMeshData& data = record->second;
                // The counts are unsigned, so the subtraction is limited to what is left and
                // cannot wrap. fillRecord counts again from the members anyway.
                data.vertexCount -= std::min<std::uint32_t>(data.vertexCount, copy->m_Vertices.size());
                data.indexCount -= std::min<std::uint32_t>(data.indexCount, copy->m_Indices.size());
                data.meshNames.erase(key);
                if (data.vertexCount == 0) {
                    group->second.erase(record);
                }
            }
            if (group->second.empty()) {
                m_SubMeshGroups.erase(group);
            }
        }
    }

    auto entries = m_NormalEntries.find(key);
    // Subtracts through the entries AddMesh recorded, which spares a search per vertex. They are
    // still valid because the map drops entries only when it is cleared as a whole.
    if (m_IsMergeNormal && entries != m_NormalEntries.end()) {
        for (std::size_t i = 0; i < entries->second.size(); ++i) {
            minusNormal(entries->second[i], copy->m_Normals[i], key);
        }
    }
    if (entries != m_NormalEntries.end()) {
        m_NormalEntries.erase(entries);
    }

    for (std::size_t j = 0; j < copy->m_SubMeshes.size(); ++j) {
        DelMesh(AString(key + "_sub" + std::to_string(j)));
    }
}

// Works in two passes because a material's drawn name can be asked for only after the group has
// ended its update. Clearing this mesh's materials first withdraws those that no added mesh uses
// any more.
void MergeMesh::regroupThroughAtlas()
{
    m_AtlasGroup->BeginUpdate();
    m_AtlasGroup->ClearMaterial(this);
    for (const auto& [name, copy] : m_AddedMeshs) {
        m_AtlasGroup->AddMaterial(AString(copy->m_MaterialName), this);
    }
    m_AtlasGroup->EndUpdate();
    m_SubMeshGroups.clear();
    for (const auto& [name, copy] : m_AddedMeshs) {
        const std::string material =
            m_AtlasGroup->GetMaterialByName(AString(copy->m_MaterialName)).getString();
        // Meshes whose materials were packed into the same atlas material, and which have equally
        // many coordinate sets, meet in one record and so are drawn together.
        SubMeshData& record = m_SubMeshGroups[copy->m_TexCoordSetCount][material];
        record.vertexCount += static_cast<std::uint32_t>(copy->m_Vertices.size());
        record.indexCount += static_cast<std::uint32_t>(copy->m_Indices.size());
        record.meshNames.insert(name);
    }
}

// Rebuilds the buffers of one record from its members. A record left without buffers, because it
// is empty or creation failed, is passed over by convertToMesh and UVChanged.
void MergeMesh::fillRecord(std::int32_t sets, SubMeshData& record)
{
    record.vertexBuffer.reset();
    record.indexBuffer.reset();
    record.texCoordBuffer.reset();
    // Kept groupings (EndUpdate(true) with an atlas group) can still list meshes removed
    // since; the buffers hold the members that are there, in name order.
    std::vector<std::pair<const std::string*, boost::shared_ptr<MergeableMesh>>> members;
    record.vertexCount = 0;
    record.indexCount = 0;
    for (auto name = record.meshNames.begin(); name != record.meshNames.end();) {
        auto copy = m_AddedMeshs.find(*name);
        if (copy == m_AddedMeshs.end()) {
            name = record.meshNames.erase(name);
            continue;
        }
        // The pointer refers to the name inside the set. Set nodes do not move, so it stays valid
        // when other names are erased during this loop.
        members.emplace_back(&*name, copy->second);
        record.vertexCount += static_cast<std::uint32_t>(copy->second->m_Vertices.size());
        record.indexCount += static_cast<std::uint32_t>(copy->second->m_Indices.size());
        ++name;
    }
    if (record.vertexCount == 0 || record.indexCount == 0) {
        return;
    }

    const auto texCoordSets = static_cast<std::size_t>(sets);
    try {
        Ogre::HardwareBufferManager& buffers = Ogre::HardwareBufferManager::getSingleton();
        record.vertexBuffer = buffers.createVertexBuffer(VertexSize(), record.vertexCount,
                                                         Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY, false);
        // The indices are relative to the merged buffer, so the total decides their width: 65535
        // vertices still use 16 bits, 65536 need 32.
        record.indexBuffer = buffers.createIndexBuffer(
            record.vertexCount > kMax16BitVertices ? Ogre::HardwareIndexBuffer::IT_32BIT
                                                   : Ogre::HardwareIndexBuffer::IT_16BIT,
            record.indexCount, Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY, false);
        if (texCoordSets > 0) {
            record.texCoordBuffer =
                buffers.createVertexBuffer(sizeof(Ogre::Vector2) * texCoordSets, record.vertexCount,
                                           Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY, false);
        }
    } catch (const Ogre::Exception& e) {
        // All three are released together: convertToMesh tests only the vertex buffer and would
        // otherwise build a sub-mesh with a missing index or coordinate buffer.
        record.vertexBuffer.reset();
        record.indexBuffer.reset();
        record.texCoordBuffer.reset();
        Ogre::LogManager::getSingleton().logMessage(e.getFullDescription(), Ogre::LML_CRITICAL);
        return;
    }

    // The buffers were made just now: nothing to discard. A discarding lock would make the
    // GL render system allocate their storage a second time.
    Ogre::HardwareBufferLockGuard vertexLock(record.vertexBuffer.get(), Ogre::HardwareBuffer::HBL_WRITE_ONLY);
    Ogre::HardwareBufferLockGuard indexLock(record.indexBuffer.get(), Ogre::HardwareBuffer::HBL_WRITE_ONLY);
    Ogre::HardwareBufferLockGuard texCoordLock;
    if (record.texCoordBuffer) {
        texCoordLock.lock(record.texCoordBuffer.get(), Ogre::HardwareBuffer::HBL_WRITE_ONLY);
    }
    auto* vertexOut = static_cast<PosNormalVB*>(vertexLock.pData);
    auto* texCoordOut = static_cast<Ogre::Vector2*>(texCoordLock.pData);
    const bool wide = record.indexBuffer->getType() == Ogre::HardwareIndexBuffer::IT_32BIT;
    // Both pointers refer to the same locked memory; the index type decides which one is written
    // through. Without coordinate sets texCoordOut stays null and is skipped below.
    auto* index16 = static_cast<std::uint16_t*>(indexLock.pData);
    auto* index32 = static_cast<std::uint32_t*>(indexLock.pData);

    std::uint32_t vertexStart = 0;
    std::uint32_t indexStart = 0;
    const auto memberCount = static_cast<std::uint32_t>(members.size());
    for (std::uint32_t member = 0; member < memberCount; ++member) {
        const auto& [name, copy] = members[member];
        MergeableMesh& c = *copy;
        // Remembered so that UVChanged can find this mesh's part of the coordinate buffer without
        // filling the whole record again.
        c.m_VertexStart = vertexStart;
        if (m_IsMergeNormal && c.m_NeedRebuildNormal) {
            auto entries = m_NormalEntries.find(*name);
            if (entries != m_NormalEntries.end()) {
                for (std::size_t i = 0; i < c.m_Vertices.size(); ++i) {
                    // Only meshes marked since their last fill are touched. The result stays in
                    // the copy, so an unmarked mesh still carries its merged normals from an
                    // earlier update.
                    c.m_Vertices[i].normal = m_NormalMap[entries->second[i]].normal.normalisedCopy();
                }
            }
            c.m_NeedRebuildNormal = false;
        }
        std::memcpy(vertexOut + vertexStart, c.m_Vertices.data(), c.m_Vertices.size() * sizeof(PosNormalVB));
        if (wide) {
            for (std::size_t i = 0; i < c.m_Indices.size(); ++i) {
                // Each mesh counts its indices from 0, so they are moved by the vertices before
                // it: after a mesh of 4 vertices, index 2 of the next becomes 6.
                index32[indexStart + i] = c.m_Indices[i] + vertexStart;
            }
        } else {
            for (std::size_t i = 0; i < c.m_Indices.size(); ++i) {
                index16[indexStart + i] = static_cast<std::uint16_t>(c.m_Indices[i] + vertexStart);
            }
        }
        // Has to run before the coordinates are copied. The position among the members selects the
        // light-map tile, so adding or removing a mesh can give the others new tiles.
        RewriteUV(copy, member, memberCount);
        if (texCoordOut) {
            // The sets of one vertex lie next to each other: with 2 sets, a mesh starting at
            // vertex 10 begins at element 20.
            std::memcpy(texCoordOut + std::size_t(vertexStart) * texCoordSets, c.m_TexCoords.data(),
                        c.m_TexCoords.size() * sizeof(Ogre::Vector2));
        }
        m_BoundingBox.merge(c.m_BoundingBox);
        vertexStart += static_cast<std::uint32_t>(c.m_Vertices.size());
        indexStart += static_cast<std::uint32_t>(c.m_Indices.size());
    }
}

// Returns false, with everything cleared, if no mesh is left. With an atlas group, a mesh added in
// this update enters a record only through the regrouping, so keepGrouping suits updates that add
// none.
bool MergeMesh::EndUpdate(bool keepGrouping)
{
    KEST_CHECK(m_beBegin && "[MM::EU] Please call BeginUpdate() first.");
    if (m_AddedMeshs.empty()) {
        Clear();
        m_beBegin = false;
        return false;
    }
    // fillRecord merges the box of each member it writes, so the total has to start empty or it
    // could never shrink.
    m_BoundingBox.setNull();
    if (m_AtlasGroup && !keepGrouping) {
        regroupThroughAtlas();
    }
    for (auto& [sets, records] : m_SubMeshGroups) {
        for (auto record = records.begin(); record != records.end();) {
            fillRecord(sets, record->second);
            // fillRecord drops the names of meshes that are gone; a record that lost its last one
            // is removed here.
            record = record->second.meshNames.empty() ? records.erase(record) : std::next(record);
        }
    }
    for (auto group = m_SubMeshGroups.begin(); group != m_SubMeshGroups.end();) {
        group = group->second.empty() ? m_SubMeshGroups.erase(group) : std::next(group);
    }
    // Every update invalidates the converted mesh; the caller converts again.
    ClearOgreMesh();
    m_beBegin = false;
    return true;
}

Ogre::MeshPtr MergeMesh::convertToMesh(const std::string& meshName, const std::string& groupName)
{
    // A mesh already built is returned as it is, and the names passed are then ignored until
    // ClearOgreMesh has dropped it.
    if (m_Mesh) {
        return m_Mesh;
    }
    m_Mesh = Ogre::MeshManager::getSingleton().createManual(meshName, groupName);
    for (const auto& [sets, records] : m_SubMeshGroups) {
        for (const auto& [material, record] : records) {
            if (!record.vertexBuffer) {
                continue;
            }
            Ogre::SubMesh* sub = m_Mesh->createSubMesh();
            sub->setMaterialName(material, Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
            sub->useSharedVertices = false;
            sub->operationType = Ogre::RenderOperation::OT_TRIANGLE_LIST;
            sub->vertexData = new Ogre::VertexData();
            sub->vertexData->vertexCount = record.vertexBuffer->getNumVertices();
            Ogre::VertexDeclaration* declaration = sub->vertexData->vertexDeclaration;
            declaration->removeAllElements();
            // Has to agree with the layout of PosNormalVB, which fillRecord copies byte for byte:
            // three floats of position, then the normal at byte 12.
            declaration->addElement(0, 0, Ogre::VET_FLOAT3, Ogre::VES_POSITION, 0);
            declaration->addElement(0, 12, Ogre::VET_FLOAT3, Ogre::VES_NORMAL, 0);
            for (std::int32_t set = 0; set < sets; ++set) {
                // Coordinates use a stream of their own, which lets UVChanged replace them without
                // touching positions. Set 1 starts at byte 8 of each vertex.
                declaration->addElement(1, sizeof(Ogre::Vector2) * static_cast<std::size_t>(set),
                                        Ogre::VET_FLOAT2, Ogre::VES_TEXTURE_COORDINATES,
                                        static_cast<unsigned short>(set));
            }
            sub->vertexData->vertexBufferBinding->setBinding(0, record.vertexBuffer);
            if (record.texCoordBuffer) {
                sub->vertexData->vertexBufferBinding->setBinding(1, record.texCoordBuffer);
            }
            sub->indexData->indexBuffer = record.indexBuffer;
            sub->indexData->indexStart = 0;
            sub->indexData->indexCount = record.indexBuffer->getNumIndexes();
        }
    }
    m_Mesh->_setBounds(m_BoundingBox, true);
    if (!m_BoundingBox.isNull()) {
        m_Mesh->_setBoundingSphereRadius(std::sqrt(std::max(m_BoundingBox.getMinimum().squaredLength(),
                                                            m_BoundingBox.getMaximum().squaredLength())));
    }
    m_Mesh->load();
    return m_Mesh;
}

// Call convertToMesh first: the Ogre mesh holds its own references to the buffers and stays
// drawable, but a conversion after this point would find no records. Afterwards getNumOfTriangle
// gives 0 and MeshExist false.
void MergeMesh::FixAndSaveMemory()
{
    KEST_CHECK(!m_beBegin && "When updating, cannot fix. Please call EndUpdate() first.");
    m_SubMeshGroups.clear();
    m_AddedMeshs.clear();
    m_NormalMap.clear();
    m_NormalEntries.clear();
    m_Fixed = true;
}

void MergeMesh::ClearOgreMesh()
{
    if (!m_Mesh) {
        return;
    }
    // The destructor comes through here too, possibly after the mesh manager has been shut down,
    // so the manager is asked for by pointer.
    if (Ogre::MeshManager* meshes = Ogre::MeshManager::getSingletonPtr()) {
        meshes->remove(m_Mesh->getName(), m_Mesh->getGroup());
    }
    m_Mesh.reset();
}

// Also lifts the lock set by FixAndSaveMemory, so the object can be filled again. As the
// destructor calls this, the atlas group has to outlive the merge mesh.
void MergeMesh::Clear()
{
    if (m_AtlasGroup) {
        m_AtlasGroup->BeginUpdate();
        m_AtlasGroup->ClearMaterial(this);
        m_AtlasGroup->EndUpdate();
    }
    m_SubMeshGroups.clear();
    m_AddedMeshs.clear();
    m_NormalMap.clear();
    m_NormalEntries.clear();
    m_LightMapTexCoordSet.clear();
    m_Fixed = false;
    ClearOgreMesh();
}

// Sub-meshes are added meshes themselves and so are counted. The division is done per mesh, so
// left-over indices of several meshes do not add up to a triangle.
std::uint32_t MergeMesh::getNumOfTriangle()
{
    std::uint32_t triangles = 0;
    for (const auto& [name, copy] : m_AddedMeshs) {
        triangles += static_cast<std::uint32_t>(copy->m_Indices.size() / 3);
    }
    return triangles;
}

bool MergeMesh::MeshExist(const AString& name)
{
    return m_AddedMeshs.count(name.getString()) != 0;
}

// --- Texture coordinates ----------------------------------------------------------------

bool MergeMesh::packedInAtlas(const std::string& material) const
{
    // Needs an atlas group, which RewriteUV checks first. An empty or unchanged name from the
    // group means that the material is drawn with its own textures.
    const std::string drawnWith = m_AtlasGroup->GetMaterialByName(AString(material)).getString();
    return !drawnWith.empty() && drawnWith != material;
}

// Gives tile k of n, with k below n, in the smallest square grid that has room, filled row by row.
// For k = 5 and n = 7 the grid is 3 by 3, row 1 and column 2, so the rectangle is about (0.67,
// 0.33, 0.67, 1). With n = 0 it is left unchanged.
void MergeMesh::TileLightMapUV(Ogre::Vector4& rectangle, std::uint32_t k, std::uint32_t n)
{
    if (n == 0) {
        return;
    }
    auto grid = static_cast<std::uint32_t>(std::ceil(std::sqrt(static_cast<double>(n))));
    while (std::uint64_t(grid) * grid < n) {
        ++grid;
    }
    const std::uint32_t row = k / grid;
    const std::uint32_t column = k - row * grid;
    const auto g = static_cast<float>(grid);
    rectangle = Ogre::Vector4(static_cast<float>(column) / g, static_cast<float>(row) / g,
                              static_cast<float>(row + 1) / g, static_cast<float>(column + 1) / g);
}

// Moves the coordinates of a copy from the rectangle they occupy now to the one they should
// occupy. With a packed material each set is asked for at the group, and an all-zero answer means
// a light-map tile; otherwise only the light-map set moves.
void MergeMesh::RewriteUV(boost::shared_ptr<MergeableMesh> copy, std::uint32_t k, std::uint32_t n)
{
    MergeableMesh& c = *copy;
    const auto sets = static_cast<std::uint32_t>(std::max(c.m_TexCoordSetCount, 0));
    const bool atlas = m_AtlasGroup && packedInAtlas(c.m_MaterialName);
    const std::uint32_t lightMap = lightMapSet(c.m_MaterialName);
    for (std::uint32_t set = 0; set < sets && set < c.m_UVRects.size(); ++set) {
        Ogre::Vector4 target = Ogre::Vector4::ZERO;
        if (atlas) {
            target = m_AtlasGroup->GetMaterialUVByName(AString(c.m_MaterialName), static_cast<int>(set));
        } else if (set != lightMap) {
            continue;
        }
        if (target == Ogre::Vector4::ZERO) {
            // Without a tile position (n = 0) the set keeps its current tile.
            if (n == 0) {
                continue;
            }
            TileLightMapUV(target, k, n);
        }
        const Ogre::Vector4 current = c.m_UVRects[set];
        if (target == current || degenerate(target) || degenerate(current)) {
            continue;
        }
        // Coordinates are stored vertex by vertex, so one set is reached by starting at its number
        // and stepping over all sets.
        for (std::size_t i = set; i < c.m_TexCoords.size(); i += sets) {
            Ogre::Vector2& uv = c.m_TexCoords[i];
            // Back to 0..1 within the current rectangle, then out to the target. From (0,0,1,1) to
            // (0.5,0,0.5,1), the point (0.5,0.5) becomes (0.75,0.25).
            uv.x = (uv.x - current.x) / (current.w - current.x) * (target.w - target.x) + target.x;
            uv.y = (uv.y - current.y) / (current.z - current.y) * (target.z - target.y) + target.y;
        }
        // Recording the new rectangle lets the next call start from it; otherwise repeated updates
        // would shrink the coordinates again and again.
        c.m_UVRects[set] = target;
    }
}

// Writes new atlas positions straight into the existing coordinate buffers. A converted Ogre mesh
// shares these buffers, so it shows the change without a new conversion.
void MergeMesh::UVChanged(const AString& atlasMaterialName)
{
    // EndUpdate rewrites every coordinate itself.
    if (m_beBegin) {
        return;
    }
    for (auto& [sets, records] : m_SubMeshGroups) {
        auto record = records.find(atlasMaterialName.getString());
        if (record == records.end() || !record->second.texCoordBuffer) {
            continue;
        }
        SubMeshData& data = record->second;
        // Discarding gives up the old contents, so every member present has to be written again,
        // including those whose coordinates did not change.
        Ogre::HardwareBufferLockGuard lock(data.texCoordBuffer.get(), Ogre::HardwareBuffer::HBL_DISCARD);
        auto* out = static_cast<Ogre::Vector2*>(lock.pData);
        for (const std::string& name : data.meshNames) {
            auto copy = m_AddedMeshs.find(name);
            if (copy == m_AddedMeshs.end()) {
                continue;
            }
            // With n = 0 a light-map set keeps the tile it got in the last EndUpdate; only sets
            // with a rectangle from the group move.
            RewriteUV(copy->second, 0, 0);
            std::memcpy(out + std::size_t(copy->second->m_VertexStart) * static_cast<std::size_t>(sets),
                        copy->second->m_TexCoords.data(),
                        copy->second->m_TexCoords.size() * sizeof(Ogre::Vector2));
        }
    }
}

} // namespace Kest
