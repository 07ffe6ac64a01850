// Mesh merging: grouping, buffers read back, index widths, normal merging, texture
// coordinate tiles, the converted mesh and the checks. Built twice: on software buffers
// without a render system and, with QOR_RENDER_TEST_DISPLAY, on the GL render system's own
// buffers under Xvfb.
#include "GeometryTestSupport.h"
#include "MergeMesh.h"

#ifdef QOR_RENDER_TEST_DISPLAY
#include "EngineTestSupport.h"
#endif

#include <OgreMaterialManager.h>
#include <OgreMeshManager.h>
#include <OgrePass.h>
#include <OgreSubMesh.h>
#include <OgreTechnique.h>
#include <OgreTextureUnitState.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using GeometryTest::endsWith;
using GeometryTest::failedCheck;
using GeometryTest::quads;

namespace {

// Drives a MergeMesh through its update cycle and compares what it stored with values worked out
// by hand. A typical test builds small meshes, opens an update with BeginUpdate, adds or deletes
// members by name and closes it with EndUpdate, which leaves one record per number of texture
// coordinate sets and material. The buffers of the records are then read back, or the result is
// converted to an Ogre mesh. Calls out of this order must fail a check, whose text is compared.
// The Ogre environment is shared by the suite, while the resource group and its materials are made
// anew for each test.
const char* const kGroup = "MergeTests";

// The protected parts the tests look at.
struct Merge : Kest::MergeMesh {
    using MergeMesh::m_AddedMeshs;
    using MergeMesh::m_LightMapTexCoordSet;
    using MergeMesh::m_SubMeshGroups;
    using MergeMesh::MergeMesh;
    using MergeMesh::RewriteUV;
    using MergeMesh::TileLightMapUV;

    // The outer key is the number of texture coordinate sets per vertex, the inner one the
    // material name. Both lookups use at(), so a record that was not built throws
    // std::out_of_range instead of being created empty by the lookup.
    const SubMeshData& record(int sets, const std::string& material) const
    {
        return m_SubMeshGroups.at(sets).at(material);
    }
    // Rotation and scale stay neutral, so a vertex ends up at its own position plus `at` and
    // expected values can be read off directly. Tests that need a turn or a scale call AddMesh
    // themselves.
    void add(const std::string& name, const boost::shared_ptr<Kest::MergeableMesh>& mesh,
             const Ogre::Vector3& at = Ogre::Vector3::ZERO)
    {
        AddMesh(name, mesh, at, Ogre::Quaternion::IDENTITY, Ogre::Vector3::UNIT_SCALE, "");
    }
};

template <typename T, typename Buffer> std::vector<T> readBack(const Buffer& buffer)
{
    // The element count comes from the size in bytes, so T must have the exact layout of one
    // buffer element. Reading 32-bit indices as 16-bit ones would give twice as many values, all
    // of them halves, which is why the tests check the index type as well.
    std::vector<T> values(buffer->getSizeInBytes() / sizeof(T));
    buffer->readData(0, values.size() * sizeof(T), values.data());
    return values;
}

// One triangle with its first vertex at `at` carrying `normal`, the others far away.
boost::shared_ptr<Kest::MergeableMesh> corner(const Ogre::Vector3& at, const Ogre::Vector3& normal,
                                              const Ogre::Vector3& away)
{
    // No quads but one coordinate set: the arrays start empty, and the loop must add exactly one
    // coordinate per vertex, or AddMesh refuses the mesh because its counts disagree.
    boost::shared_ptr<Kest::MergeableMesh> mesh = quads("Shared", {}, 1);
    for (const Ogre::Vector3& p : {at, at + away, at + away * 2 + Ogre::Vector3::UNIT_Y}) {
        mesh->m_Vertices.push_back({p, normal});
        // The normal is stored twice on purpose: the merged vertex buffer may carry a blended
        // normal, while m_Normals keeps the one the vertex came with.
        mesh->m_Normals.push_back(normal);
        mesh->m_TexCoords.push_back(Ogre::Vector2::ZERO);
    }
    // The extra unit of y on the third point keeps the triangle from collapsing into a line: with
    // `at` zero and `away` (5, 0, 0) the points are (0, 0, 0), (5, 0, 0) and (10, 1, 0).
    mesh->m_Indices = {0, 1, 2};
    return mesh;
}

class Merging : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
#ifdef QOR_RENDER_TEST_DISPLAY
        environment = new EngineTest::EngineFixture(false);
#else
        environment = new GeometryTest::HeadlessOgre();
#endif
    }
    static void TearDownTestSuite()
    {
        delete environment;
        environment = nullptr;
    }
    void SetUp() override
    {
        Ogre::ResourceGroupManager::getSingleton().createResourceGroup(kGroup);
        // Materials of one unit on set 0: no light-map set for meshes of one set.
        for (const char* name : {"Stone", "Sand", "Bark", "Leaves", "Blossom", "Shared", "Wide"}) {
            material(name, {0});
        }
    }
    void TearDown() override
    {
        // Destroying the group also drops the materials and converted meshes registered in it, so
        // the next test can create "Stone" and the others again in the shared environment. The
        // merge mesh of a test is a local variable and is already gone when this runs.
        Ogre::ResourceGroupManager::getSingleton().destroyResourceGroup(kGroup);
    }

    // A material whose ordinary units use the given sets, plus a "LightMap" unit on a set.
    static void material(const std::string& name, std::initializer_list<unsigned> sets,
                         int lightMapUnitSet = -1)
    {
        Ogre::MaterialPtr m = Ogre::MaterialManager::getSingleton().create(name, kGroup);
        // Created materials start as a copy of the default one, with the display.
        m->removeAllTechniques();
        Ogre::Pass* pass = m->createTechnique()->createPass();
        for (unsigned set : sets) {
            pass->createTextureUnitState()->setTextureCoordSet(set);
        }
        // Set 0 is a valid choice, so "no such unit" is a negative number and the parameter is
        // signed, unlike the sets of the ordinary units.
        if (lightMapUnitSet >= 0) {
            Ogre::TextureUnitState* unit = pass->createTextureUnitState();
            // The unit is told apart by this name: the set it uses does not count as taken. A
            // material with ordinary units on sets 0 and 1 and this one on set 2 still has set 2
            // free for the light map.
            unit->setName("LightMap");
            unit->setTextureCoordSet(static_cast<unsigned>(lightMapUnitSet));
        }
    }

#ifdef QOR_RENDER_TEST_DISPLAY
    static inline EngineTest::EngineFixture* environment = nullptr;
#else
    static inline GeometryTest::HeadlessOgre* environment = nullptr;
#endif
};

} // namespace

TEST_F(Merging, SubMeshesAreAddedAndRemovedUnderDerivedNames)
{
    boost::shared_ptr<Kest::MergeableMesh> tree = quads("Bark", {Ogre::Vector3::ZERO});
    tree->m_SubMeshes.push_back(quads("Leaves", {Ogre::Vector3::UNIT_Y}));
    tree->m_SubMeshes.push_back(quads("Blossom", {Ogre::Vector3::UNIT_Z}));
    Merge merge;
    merge.BeginUpdate();
    merge.add("tree", tree);
    EXPECT_TRUE(merge.MeshExist("tree"));
    EXPECT_TRUE(merge.MeshExist("tree_sub0"));
    EXPECT_TRUE(merge.MeshExist("tree_sub1"));
    EXPECT_EQ(merge.m_AddedMeshs.at("tree_sub1")->m_MaterialName, "Blossom")
        << "a sub-mesh keeps its material";
    EXPECT_TRUE(merge.EndUpdate(false));
    // Three materials, all with one coordinate set, make three records in the group for 1. Each
    // holds one quad of two triangles, hence 6 triangles in all.
    EXPECT_EQ(merge.m_SubMeshGroups.at(1).size(), 3u);
    EXPECT_EQ(merge.getNumOfTriangle(), 6u);

    // The name stays taken in later updates.
    merge.BeginUpdate();
    // The refused call leaves the update open, so the deletions below still belong to it.
    EXPECT_TRUE(endsWith(
        failedCheck([&] { merge.add("tree", tree); }),
        ": failed assertion !m_AddedMeshs.count(name) && \"[MM::AM] This name of mesh already exist.\""));
    // Deleting the parent by its own name must take the derived names along; nobody else deletes
    // them.
    merge.DelMesh("tree");
    EXPECT_FALSE(merge.MeshExist("tree_sub0"));
    EXPECT_FALSE(merge.MeshExist("tree_sub1"));
    // The groups are already empty here, before EndUpdate has run.
    EXPECT_TRUE(merge.m_SubMeshGroups.empty());
    // An unknown name fails no check as long as an update is open.
    merge.DelMesh("never added");
    EXPECT_FALSE(merge.EndUpdate(false)) << "nothing left";
}

TEST_F(Merging, MembersOfOneMaterialShareBuffersInNameOrder)
{
    Merge merge;
    merge.BeginUpdate();
    // "b" is added first but sorts second.
    merge.add("b", quads("Stone", {Ogre::Vector3(0, 0, 0), Ogre::Vector3(2, 0, 0)}), Ogre::Vector3(0, 5, 0));
    merge.AddMesh("a", quads("Stone", {Ogre::Vector3::ZERO}), Ogre::Vector3(10, 0, 0),
                  Ogre::Quaternion(Ogre::Degree(90), Ogre::Vector3::UNIT_Y), Ogre::Vector3(2, 1, 1), "");
    ASSERT_TRUE(merge.EndUpdate(false));

    ASSERT_EQ(merge.m_SubMeshGroups.size(), 1u);
    const Merge::SubMeshData& record = merge.record(1, "Stone");
    // One quad from a and two from b, with 4 vertices and 6 indices each, give 12 and 18.
    EXPECT_EQ(record.vertexCount, 12u);
    EXPECT_EQ(record.indexCount, 18u);
    // m_VertexStart is the place of a member's first vertex in the shared buffer. It follows the
    // order of the names, so a starts at 0 and b after a's 4 vertices, although b was added first.
    EXPECT_EQ(merge.m_AddedMeshs.at("a")->m_VertexStart, 0u);
    EXPECT_EQ(merge.m_AddedMeshs.at("b")->m_VertexStart, 4u);

    const auto vertices = readBack<Kest::PosNormalVB>(record.vertexBuffer);
    ASSERT_EQ(vertices.size(), 12u);
    // a's corner (1, 0, 0): scaled to (2, 0, 0), turned about y to (0, 0, -2), moved by
    // (10, 0, 0); its normal +z turns to +x.
    EXPECT_TRUE(vertices[1].position.positionEquals(Ogre::Vector3(10, 0, -2), 1e-5f));
    EXPECT_TRUE(vertices[1].normal.positionEquals(Ogre::Vector3::UNIT_X, 1e-5f));
    EXPECT_EQ(vertices[4].position, Ogre::Vector3(0, 5, 0));
    // Vertex 9 is b's own vertex 5, the second corner of its second quad: (2, 0, 0) + (1, 0, 0),
    // moved by (0, 5, 0).
    EXPECT_EQ(vertices[9].position, Ogre::Vector3(3, 5, 0));

    ASSERT_EQ(record.indexBuffer->getType(), Ogre::HardwareIndexBuffer::IT_16BIT);
    const auto indices = readBack<std::uint16_t>(record.indexBuffer);
    // The indices of a member count from its own vertex 0 and are shifted by its m_VertexStart:
    // b's first quad 0, 1, 2, 0, 2, 3 becomes 4, 5, 6, 4, 6, 7. Without the shift b would draw a's
    // vertices.
    EXPECT_EQ(indices, (std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 8, 9, 10, 8, 10, 11}));
    const auto uvs = readBack<Ogre::Vector2>(record.texCoordBuffer);
    ASSERT_EQ(uvs.size(), 12u);
    EXPECT_EQ(uvs[5], Ogre::Vector2(1, 1));

    Ogre::MeshPtr mesh = merge.convertToMesh("MergedStone", kGroup);
    ASSERT_EQ(mesh->getNumSubMeshes(), 1u);
    const Ogre::SubMesh* sub = mesh->getSubMesh(0);
    EXPECT_EQ(sub->getMaterialName(), "Stone");
    EXPECT_FALSE(sub->useSharedVertices);
    EXPECT_EQ(sub->vertexData->vertexCount, 12u);
    EXPECT_EQ(sub->indexData->indexCount, 18u);
    const Ogre::VertexDeclaration* declaration = sub->vertexData->vertexDeclaration;
    ASSERT_EQ(declaration->getElementCount(), 3u);
    EXPECT_EQ(declaration->getElement(1)->getSemantic(), Ogre::VES_NORMAL);
    // The normal follows the three 4-byte floats of the position in the same buffer. The
    // coordinates are bound as source 1, a buffer of their own, so they can be rewritten without
    // touching positions and normals.
    EXPECT_EQ(declaration->getElement(1)->getOffset(), 12u);
    EXPECT_EQ(declaration->getElement(2)->getSource(), 1u);
    // a's corner (1, 1, 0) is scaled to (2, 1, 0), turned to (0, 1, -2) and moved to (10, 1, -2).
    // The other point is the top corner of b's second quad, (3, 1, 0) raised by 5.
    EXPECT_TRUE(mesh->getBounds().contains(Ogre::Vector3(10, 1, -2)));
    EXPECT_TRUE(merge.getBoundingBox().contains(Ogre::Vector3(3, 6, 0)));
    EXPECT_EQ(merge.convertToMesh("Other", kGroup), mesh) << "the same mesh until the next update";
}

TEST_F(Merging, IndicesWidenFrom65536Vertices)
{
    auto many = [](std::uint32_t count) {
        boost::shared_ptr<Kest::MergeableMesh> mesh = quads("Wide", {}, 0);
        mesh->m_Vertices.resize(count, {Ogre::Vector3::ZERO, Ogre::Vector3::UNIT_Y});
        mesh->m_Normals.resize(count, Ogre::Vector3::UNIT_Y);
        // The indices name the first and the last two vertices, so the largest index that occurs
        // is count - 1. For a count of 1 the unsigned count - 2 would wrap around, hence the
        // degenerate triangle 0, 0, 0.
        mesh->m_Indices = count > 2 ? std::vector<std::uint32_t>{0, count - 2, count - 1}
                                    : std::vector<std::uint32_t>{0, 0, 0};
        return mesh;
    };
    Merge merge;
    merge.BeginUpdate();
    merge.add("a", many(65535));
    merge.EndUpdate(false);
    // With 65535 vertices the largest index is 65534.
    EXPECT_EQ(merge.record(0, "Wide").indexBuffer->getType(), Ogre::HardwareIndexBuffer::IT_16BIT);
    EXPECT_EQ(readBack<std::uint16_t>(merge.record(0, "Wide").indexBuffer)[2], 65534);
    EXPECT_FALSE(merge.record(0, "Wide").texCoordBuffer) << "no sets, no texture-coordinate buffer";

    merge.BeginUpdate();
    // One more vertex brings the record to 65536. Its index 65535 would still fit into 16 bits, so
    // this pins the switch to the number of vertices and not to the largest value that 16 bits can
    // hold.
    merge.add("b", many(1));
    merge.EndUpdate(false);
    const Merge::SubMeshData& record = merge.record(0, "Wide");
    EXPECT_EQ(record.vertexCount, 65536u);
    ASSERT_EQ(record.indexBuffer->getType(), Ogre::HardwareIndexBuffer::IT_32BIT);
    const auto indices = readBack<std::uint32_t>(record.indexBuffer);
    // a's indices are unchanged by the wider type, and b's 0, 0, 0 are shifted by a's 65535
    // vertices.
    EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 65533, 65534, 65535, 65535, 65535}));
}

TEST_F(Merging, NormalsOfCoincidentVerticesMergeAndComeBack)
{
    Merge merge;
    // Must come before the first mesh is added; with members present the setter fails a check.
    merge.SetIsMergeNormal(true);
    merge.BeginUpdate();
    // a and b meet within the tolerance; c lies 0.002 away from a on one axis.
    merge.add("a", corner(Ogre::Vector3::ZERO, Ogre::Vector3::UNIT_Y, Ogre::Vector3(5, 0, 0)));
    merge.add("b", corner(Ogre::Vector3(0.0005f, 0, 0.0005f), Ogre::Vector3::UNIT_X, Ogre::Vector3(0, 0, 5)));
    merge.add("c", corner(Ogre::Vector3(0, 0.002f, 0), Ogre::Vector3::UNIT_Z, Ogre::Vector3(0, 0, -5)));
    ASSERT_TRUE(merge.EndUpdate(false));
    // Looks the record up and reads its buffer again at each call, so the same lambda serves
    // before and after b is deleted.
    auto normals = [&] {
        std::vector<Ogre::Vector3> out;
        for (const Kest::PosNormalVB& v :
             readBack<Kest::PosNormalVB>(merge.record(1, "Shared").vertexBuffer)) {
            out.push_back(v.normal);
        }
        return out;
    };
    // The sum of the unit normals (0, 1, 0) and (1, 0, 0) is (1, 1, 0), which has the length of
    // the square root of 2; normalised, both parts are 0.7071.
    const Ogre::Vector3 half(0.70710678f, 0.70710678f, 0);
    std::vector<Ogre::Vector3> merged = normals();
    ASSERT_EQ(merged.size(), 9u);
    // With three vertices per member in name order, 0, 3 and 6 are the first corners of a, b and
    // c. The other corners lead away in different directions and meet nobody.
    EXPECT_TRUE(merged[0].positionEquals(half, 1e-5f)) << merged[0];
    EXPECT_TRUE(merged[3].positionEquals(half, 1e-5f)) << merged[3];
    EXPECT_EQ(merged[6], Ogre::Vector3::UNIT_Z) << "0.002 apart do not share";
    EXPECT_EQ(merged[1], Ogre::Vector3::UNIT_Y) << "other vertices keep their own";
    EXPECT_EQ(merge.m_AddedMeshs.at("a")->m_Normals[0], Ogre::Vector3::UNIT_Y) << "the own normal is kept";
    EXPECT_EQ(merge.GetVertexAmount(Kest::Vector3Match(Ogre::Vector3::ZERO)), 2);

    merge.BeginUpdate();
    merge.DelMesh("b");
    merge.EndUpdate(false);
    merged = normals();
    ASSERT_EQ(merged.size(), 6u);
    // Compared exactly, not within a tolerance: with b gone, a's normal must be its own again,
    // without a trace of the sum.
    EXPECT_EQ(merged[0], Ogre::Vector3::UNIT_Y);
    EXPECT_EQ(merge.GetVertexAmount(Kest::Vector3Match(Ogre::Vector3::ZERO)), 1);
}

TEST_F(Merging, NearbyPositionsClusterTheSameWayEveryTime)
{
    // A chain 0.0008 apart: the second joins the first; the third is 0.0016 from the first
    // and starts an entry of its own, however the entries are stored.
    for (int run = 0; run < 2; ++run) {
        Merge merge;
        merge.SetIsMergeNormal(true);
        merge.BeginUpdate();
        for (int i = 0; i < 3; ++i) {
            // Each triangle leads away by a different length along z (5, 6, 7), so only the first
            // corners are near each other.
            merge.add("p" + std::to_string(i), corner(Ogre::Vector3(0.0008f * i, 0, 0), Ogre::Vector3::UNIT_Y,
                                                      Ogre::Vector3(0, 0, 5 + i)));
        }
        // Counted while the update is still open: the entries are kept up to date by adding, not
        // by EndUpdate. The two vertices are those of p0 and p1.
        EXPECT_EQ(merge.GetVertexAmount(Kest::Vector3Match(Ogre::Vector3::ZERO)), 2);
        EXPECT_EQ(merge.GetVertexAmount(Kest::Vector3Match(Ogre::Vector3(0.0016f, 0, 0))), 1);
        EXPECT_EQ(merge.GetVertexAmount(Kest::Vector3Match(Ogre::Vector3(0.0008f, 0, 0))), 2)
            << "the oldest entry within the tolerance answers";
        // Far-away and non-finite positions neither crash nor share.
        merge.add("far",
                  corner(Ogre::Vector3(1e30f, -1e30f, 0), Ogre::Vector3::UNIT_Y, Ogre::Vector3(0, 0, 5)));
        merge.add("nan",
                  corner(Ogre::Vector3(std::nanf(""), 0, 0), Ogre::Vector3::UNIT_Y, Ogre::Vector3(0, 0, 5)));
        // At 1e30 the extra unit of y is lost in float precision, so the corners of this triangle
        // differ in z alone (0, 5 and 10). The count of 1 shows that they are still kept apart.
        EXPECT_EQ(merge.GetVertexAmount(Kest::Vector3Match(Ogre::Vector3(1e30f, -1e30f, 0))), 1);
        merge.EndUpdate(false);
    }
}

TEST_F(Merging, NonUniformScaleKeepsNormalsPerpendicular)
{
    // The normal (1, 1, 0) is at right angles to the first edge (1, -1, 0), as 1 - 1 = 0.
    boost::shared_ptr<Kest::MergeableMesh> slope =
        corner(Ogre::Vector3::ZERO, Ogre::Vector3(1, 1, 0).normalisedCopy(), Ogre::Vector3(1, -1, 0));
    Merge merge;
    merge.BeginUpdate();
    merge.AddMesh("slope", slope, Ogre::Vector3::ZERO, Ogre::Quaternion::IDENTITY, Ogre::Vector3(2, 1, 1),
                  "");
    const Kest::MergeableMesh& copy = *merge.m_AddedMeshs.at("slope");
    const Ogre::Vector3 edge = copy.m_Vertices[1].position - copy.m_Vertices[0].position;
    // Scaling by (2, 1, 1) turns the edge into (2, -1, 0). Scaled the same way, the normal would
    // be (2, 1, 0) and the product 4 - 1 = 3; divided by the scale it is (0.5, 1, 0) and the
    // product 1 - 1 = 0. Dividing changes the length, so the length is checked too.
    EXPECT_NEAR(copy.m_Vertices[0].normal.dotProduct(edge), 0.0f, 1e-5f);
    EXPECT_NEAR(copy.m_Vertices[0].normal.length(), 1.0f, 1e-5f);
    EXPECT_EQ(slope->m_Vertices[1].position, Ogre::Vector3(1, -1, 0)) << "the given mesh is not changed";
    merge.EndUpdate(false);
}

TEST_F(Merging, TheConvertedMeshLastsUntilTheNextUpdate)
{
    Merge merge;
    merge.BeginUpdate();
    merge.add("a", quads("Stone", {Ogre::Vector3::ZERO}));
    merge.EndUpdate(false);
    Ogre::MeshPtr first = merge.convertToMesh("First", kGroup);
    EXPECT_TRUE(Ogre::MeshManager::getSingleton().resourceExists("First", kGroup));

    merge.BeginUpdate();
    merge.add("b", quads("Sand", {Ogre::Vector3::UNIT_X}));
    merge.EndUpdate(false);
    // Only the registration is gone. `first` still holds the mesh object, so the comparison below
    // sees two live objects and cannot be fooled by a reused address.
    EXPECT_FALSE(Ogre::MeshManager::getSingleton().resourceExists("First", kGroup));
    Ogre::MeshPtr second = merge.convertToMesh("Second", kGroup);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->getNumSubMeshes(), 2u);
    // Sub-meshes follow the order of the material names, so "Sand" comes before "Stone" although
    // it was added later.
    EXPECT_EQ(second->getSubMesh(0)->getMaterialName(), "Sand");

    // Emptied, the merge mesh clears itself and leaves no mesh behind.
    merge.BeginUpdate();
    merge.DelMesh("a");
    merge.DelMesh("b");
    EXPECT_FALSE(merge.EndUpdate(false));
    EXPECT_FALSE(Ogre::MeshManager::getSingleton().resourceExists("Second", kGroup));
}

TEST_F(Merging, AFixedMergeMeshTakesNoMoreUpdatesUntilCleared)
{
    Merge merge;
    merge.BeginUpdate();
    merge.add("a", quads("Stone", {Ogre::Vector3::ZERO}));
    merge.EndUpdate(false);
    merge.FixAndSaveMemory();
    EXPECT_EQ(merge.getNumOfTriangle(), 0u);
    // Converting after fixing still registers a mesh under the name, but one without sub-meshes:
    // whoever wants the geometry must convert before calling FixAndSaveMemory.
    EXPECT_EQ(merge.convertToMesh("Fixed", kGroup)->getNumSubMeshes(), 0u) << "fixed before converting";
    EXPECT_TRUE(
        endsWith(failedCheck([&] { merge.BeginUpdate(); }),
                 ": failed assertion !m_Fixed && \"[MM::BU] MergeMesh is Fixed, Can not modify more.\""));
    merge.Clear();
    EXPECT_FALSE(Ogre::MeshManager::getSingleton().resourceExists("Fixed", kGroup));
    merge.BeginUpdate();
    // Clear also frees the member names; otherwise this second "a" would fail the duplicate check.
    merge.add("a", quads("Stone", {Ogre::Vector3::ZERO}));
    EXPECT_TRUE(merge.EndUpdate(false));
}

TEST_F(Merging, ChecksNameTheOperationThatWasCalledOutOfOrder)
{
    Merge merge;
    const Kest::Vector3Match key(Ogre::Vector3::ZERO);
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* expression;
    };
    // The lambdas refer to `merge` and `key` and run in the loop below, while no update is open
    // yet. The order check comes first, so the failed AddMesh leaves no "a" behind and the one
    // added later is accepted.
    const Case outside[] = {
        {"AddMesh", [&] { merge.add("a", quads("Stone", {Ogre::Vector3::ZERO})); },
         "m_beBegin && \"[MM::AM] Please call BeginUpdate() first.\""},
        {"DelMesh", [&] { merge.DelMesh("a"); },
         "m_beBegin && \"[MM::DM] Please call BeginUpdate() first.\""},
        {"EndUpdate", [&] { merge.EndUpdate(false); },
         "m_beBegin && \"[MM::EU] Please call BeginUpdate() first.\""},
        {"PlusNormal", [&] { merge.PlusNormal(key, Ogre::Vector3::UNIT_Y, "a"); },
         "m_beBegin && \"Please call BeginUpdate() first.\""},
        {"MinusNormal", [&] { merge.MinusNormal(key, Ogre::Vector3::UNIT_Y, "a"); },
         "m_beBegin && \"Please call BeginUpdate() first.\""},
    };
    for (const Case& c : outside) {
        SCOPED_TRACE(c.what);
        const std::string text = failedCheck(c.call);
        // The end of the message is compared, so the quoted expressions must match the checked
        // source text character by character, including the tag in brackets.
        EXPECT_TRUE(endsWith(text, std::string(": failed assertion ") + c.expression)) << text;
        EXPECT_NE(text.find("MergeMesh.cpp"), std::string::npos);
    }

    merge.BeginUpdate();
    EXPECT_TRUE(endsWith(failedCheck([&] { merge.FixAndSaveMemory(); }),
                         "!m_beBegin && \"When updating, cannot fix. Please call EndUpdate() first.\""));
    // Meshes whose arrays disagree would be copied past the ends of the merged buffers.
    boost::shared_ptr<Kest::MergeableMesh> broken = quads("Stone", {Ogre::Vector3::ZERO});
    // Leaves the quad with seven indices, which is not a whole number of triangles.
    broken->m_Indices.push_back(4);
    EXPECT_NE(failedCheck([&] { merge.add("broken", broken); }).find("counts disagree"), std::string::npos);
    // Two sets on four vertices need 8 coordinates; one is taken away.
    broken = quads("Stone", {Ogre::Vector3::ZERO}, 2);
    broken->m_TexCoords.pop_back();
    EXPECT_NE(failedCheck([&] { merge.add("broken", broken); }).find("counts disagree"), std::string::npos);
    EXPECT_FALSE(merge.MeshExist("broken"));
    merge.add("a", quads("Stone", {Ogre::Vector3::ZERO}));
    // The failure depends on the member just added, not on the open update alone.
    EXPECT_TRUE(endsWith(failedCheck([&] { merge.SetIsMergeNormal(true); }),
                         ": failed assertion m_AddedMeshs.empty()"));
    merge.EndUpdate(false);
}

TEST_F(Merging, TheLightMapSetIsTheFirstSetNoOrdinaryUnitUses)
{
    material("LitStone", {0, 1}, 2);
    Merge merge;
    merge.BeginUpdate();
    merge.add("three", quads("LitStone", {Ogre::Vector3::ZERO}, 3));
    // The ordinary units take 0 and 1, so 2 is the first free one of the sets 0 to 2. With only
    // two sets in the mesh none is left.
    EXPECT_EQ(merge.m_LightMapTexCoordSet.at("LitStone"), 2u);
    merge.add("two", quads("LitStone", {Ogre::Vector3::ZERO}, 2));
    // There is one entry per material, not per mesh: a later mesh of the same material replaces
    // the choice of an earlier one.
    EXPECT_EQ(merge.m_LightMapTexCoordSet.at("LitStone"), Merge::kNoLightMapSet)
        << "chosen again for every mesh";
    merge.add("unknown", quads("NoSuchMaterial", {Ogre::Vector3::ZERO}, 2));
    // Without a material no set counts as used, so the first one is taken.
    EXPECT_EQ(merge.m_LightMapTexCoordSet.at("NoSuchMaterial"), 0u);
    merge.EndUpdate(false);
}

TEST_F(Merging, LightMapSetsGetOneTilePerMember)
{
    material("Diffuse", {0});
    material("Plain", {0, 1});
    Merge merge;
    merge.BeginUpdate();
    for (const char* name : {"m0", "m1", "m2", "m3"}) {
        merge.add(name, quads("Diffuse", {Ogre::Vector3::ZERO}, 2));
    }
    merge.add("single", quads("Plain", {Ogre::Vector3::ZERO}, 2));
    merge.EndUpdate(false);

    // Member 2 of 4 on a 2x2 grid: u in [0, 0.5], v in [0.5, 1].
    const Kest::MergeableMesh& m2 = *merge.m_AddedMeshs.at("m2");
    // A rectangle is stored as smallest u, smallest v, largest v, largest u. Here that reads u
    // from 0 to 0.5 and v from 0.5 to 1; it is easily mistaken for two corners.
    EXPECT_EQ(m2.m_UVRects[1], Ogre::Vector4(0, 0.5f, 1, 0.5f));
    EXPECT_EQ(m2.m_UVRects[0], Ogre::Vector4(0, 0, 1, 1)) << "the diffuse set stays";
    // Coordinates are interleaved: the one of vertex v in set s lies at v * sets + s, here vertex
    // 1, set 1 of 2.
    EXPECT_EQ(m2.m_TexCoords[1 * 2 + 1], Ogre::Vector2(0.5f, 1)) << "(1, 1) moves to (0.5, 1)";
    EXPECT_EQ(m2.m_TexCoords[1 * 2 + 0], Ogre::Vector2(1, 1));
    const auto uvs = readBack<Ogre::Vector2>(merge.record(2, "Diffuse").texCoordBuffer);
    // The merged buffer is interleaved in the same way, with the vertex counted from m2's start:
    // m0 and m1 take 8 vertices, so this is (8 + 1) * 2 + 1 = 19.
    EXPECT_EQ(uvs[(m2.m_VertexStart + 1) * 2 + 1], Ogre::Vector2(0.5f, 1));
    // A material whose sets are all used by its units has no light-map set.
    EXPECT_EQ(merge.m_AddedMeshs.at("single")->m_UVRects[1], Ogre::Vector4(0, 0, 1, 1));

    // The same tile again changes nothing; coordinates move from where they are.
    const std::vector<Ogre::Vector2> before = m2.m_TexCoords;
    merge.RewriteUV(merge.m_AddedMeshs.at("m2"), 2, 4);
    EXPECT_EQ(m2.m_TexCoords, before);
    // Position 0 of 1 is the whole square. The coordinate (0.5, 1) is first taken out of its old
    // tile, (0.5 - 0) / 0.5 = 1 and (1 - 0.5) / 0.5 = 1, so the stored rectangle must match the
    // coordinates at all times.
    merge.RewriteUV(merge.m_AddedMeshs.at("m2"), 0, 1);
    EXPECT_EQ(m2.m_TexCoords[1 * 2 + 1], Ogre::Vector2(1, 1)) << "back on the whole light map";
    merge.RewriteUV(merge.m_AddedMeshs.at("m2"), 0, 0);
    EXPECT_EQ(m2.m_UVRects[1], Ogre::Vector4(0, 0, 1, 1)) << "no tile position: the set keeps its tile";

    // Five members: a 3x3 grid, member 4 in the middle.
    Ogre::Vector4 tile;
    merge.TileLightMapUV(tile, 4, 5);
    // Column 4 % 3 = 1 and row 4 / 3 = 1, so the tile covers 1/3 to 2/3 both ways.
    EXPECT_TRUE(tile.x == 1.0f / 3 && tile.y == 1.0f / 3 && tile.z == 2.0f / 3 && tile.w == 2.0f / 3) << tile;
    merge.TileLightMapUV(tile, 0, 1);
    EXPECT_EQ(tile, Ogre::Vector4(0, 0, 1, 1));
}
