// Mergeable meshes read from XML descriptions and ".mesh" files, and the mesh database,
// on the rendering library without a render system.
#include "EngineTestSupport.h"
#include "GeometryTestSupport.h"
#include "MergeableMeshDatabase.h"

#include "QorTestSupport.h"

#include <OgreHardwareBufferManager.h>
#include <OgreMesh.h>
#include <OgreMeshManager.h>
#include <OgreMeshSerializer.h>
#include <OgreResourceGroupManager.h>
#include <OgreSubMesh.h>
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using GeometryTest::dump;
using GeometryTest::endsWith;
using GeometryTest::failedCheck;

namespace {

// Both paths end in a slash because the tests append bare file names, as in kData + fixture +
// ".dump". The same strings also serve as resource locations.
const std::string kData = QOR_RENDER_TEST_DATA_DIR "/";
const std::string kContent = QOR_CONTENT_DIR "/StaticGeometry/";

// Each test gets its own rendering library, log capture and mesh database, so a mesh cached or a
// line logged by one test cannot satisfy another.
class MeshFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The library comes first: the resource group manager used below is one of its singletons.
        ogre = std::make_unique<GeometryTest::HeadlessOgre>();
        log = std::make_unique<EngineTest::LogCapture>();
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.addResourceLocation(kData, "FileSystem", "Fixtures");
        groups.addResourceLocation(kContent, "FileSystem", "Content");
        groups.initialiseAllResourceGroups();
        database = std::make_unique<Kest::MergeableMeshDatabase>();
    }
    void TearDown() override
    {
        // Reverse of the set-up order, so the database lets go of its meshes while the library is
        // still up.
        database.reset();
        log.reset();
        ogre.reset();
    }

    std::unique_ptr<GeometryTest::HeadlessOgre> ogre;
    std::unique_ptr<EngineTest::LogCapture> log;
    std::unique_ptr<Kest::MergeableMeshDatabase> database;
};

} // namespace

TEST_F(MeshFiles, XmlDescriptionsKeepTheirQuirks)
{
    // Each fixture beside its golden dump: an absent coordinate keeps the value last read
    // (0 before the first), a face with two corners gets 0 as its third, texture
    // coordinates wrap into [0, 1] also from 1e30 and infinity, only the first sub-mesh
    // and the first sub-mesh name count, and a name like a.mesh.xml is XML.
    for (const char* fixture : {"absent_y", "two_corner_face", "uv_wrap", "a.mesh"}) {
        SCOPED_TRACE(fixture);
        // The suffix is appended to the whole fixture name, so "a.mesh" is read from a.mesh.xml
        // and compared with a.mesh.dump.
        Kest::MergeableMesh mesh(Kest::AString(std::string(fixture) + ".xml"), Kest::AString("Fixtures"));
        EXPECT_EQ(dump(mesh), QorTest::readText(kData + fixture + ".dump"));
    }
}

TEST_F(MeshFiles, BadDescriptionsFailTheLoadWithALineNamingFileAndCause)
{
    struct Case {
        const char* file;
        // Matched as the start of a logged line. This lets the damaged.xml case stop at the
        // opening bracket and leave the detail after it open.
        const char* line;
    };
    // With three vertices the highest valid index is 2, so 3 is the first bad one. 4294967295 is
    // 2^32 - 1, the value -1 takes as an unsigned 32-bit number, so it is reported in the same
    // words as an index that is too large.
    const Case cases[] = {
        {"bad_indices.xml", "MergeableMesh: cannot load bad_indices.xml: face 1 refers to vertex 3 of 3"},
        {"negative_index.xml",
         "MergeableMesh: cannot load negative_index.xml: face 0 refers to vertex 4294967295 of 3"},
        {"uv_count.xml",
         "MergeableMesh: cannot load uv_count.xml: vertex 1 has 1 texcoord elements, texture_coords is 2"},
        {"damaged.xml", "MergeableMesh: cannot load damaged.xml: damaged XML ("},
        {"no_vertexbuffer.xml",
         "MergeableMesh: cannot load no_vertexbuffer.xml: no mesh/submeshes/submesh/geometry/vertexbuffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Cleared for each case, so that find cannot match a line left by an earlier one.
        log->clear();
        // Constructing from a bad description does not throw. The object exists with empty arrays
        // and the cause is in the log, so a caller has to look at the contents to notice the
        // failure.
        Kest::MergeableMesh mesh(Kest::AString(c.file), Kest::AString("Fixtures"));
        EXPECT_TRUE(mesh.m_Indices.empty());
        EXPECT_TRUE(mesh.m_Vertices.empty());
        EXPECT_TRUE(mesh.m_TexCoords.empty());
        const EngineTest::LogCapture::Line* line = log->find(c.line);
        ASSERT_NE(line, nullptr) << "expected a line starting " << c.line;
        EXPECT_EQ(line->level, Ogre::LML_CRITICAL);

        // The database reports such a file and keeps nothing.
        EXPECT_TRUE(endsWith(failedCheck([&] { database->getMesh(c.file, "Fixtures"); }),
                             ": failed assertion false && \"FileNotFound or LoadFail\""));
        EXPECT_TRUE(endsWith(failedCheck([&] { database->getMesh(c.file, "Fixtures"); }),
                             "\"FileNotFound or LoadFail\""))
            << "a failed file is tried again, not cached";
    }
}

// These faults do not end in a logged line and an empty mesh. A missing required element or an
// unknown file type fails an assertion, whose text failedCheck returns, while a file that is not
// there raises the rendering library's own exception.
TEST_F(MeshFiles, StructuralFaultsAndUnknownNamesFailTheirChecks)
{
    const std::string normal = failedCheck([] { Kest::MergeableMesh("missing_normal.xml", "Fixtures"); });
    // Just the end is compared, because the text before it names the source location, which shifts
    // with edits. The next check looks for the source file name alone.
    EXPECT_TRUE(endsWith(normal, ": failed assertion vertexElm->FirstChildElement(\"normal\")")) << normal;
    EXPECT_NE(normal.find("MergeableMesh.cpp"), std::string::npos);

    // The patterns are case-sensitive: wall.XML is neither kind. The file is not opened.
    const std::string type = failedCheck([] { Kest::MergeableMesh("wall.XML", "Fixtures"); });
    EXPECT_TRUE(
        endsWith(type, ": failed assertion false && \"MergeableMesh::This file type does not support.\""))
        << type;

    EXPECT_THROW(Kest::MergeableMesh("absent.xml", "Fixtures"), Ogre::FileNotFoundException);
    // The database lets this exception through unchanged. It does not turn it into the
    // "FileNotFound or LoadFail" assertion that a damaged file gets, despite that wording.
    EXPECT_THROW(database->getMesh("absent.mesh", "Fixtures"), Ogre::FileNotFoundException);
}

TEST_F(MeshFiles, AGeneratedMeshGivesOneMeshPerSubMeshFromSeparateBuffers)
{
    // rock.mesh: three boxes, each with its own vertex data, positions and normals in one
    // buffer and texture coordinates in another.
    Kest::MergeableMesh rock("rock.mesh", "Content");
    EXPECT_EQ(dump(rock), QorTest::readText(kData + "rock.mesh.dump"));
    // The first box is held by the mesh itself and the further ones hang below it, so three
    // sub-meshes in the file give two entries here, named from 1 on.
    ASSERT_EQ(rock.m_SubMeshes.size(), 2u);
    EXPECT_EQ(rock.m_SubMeshes[0]->m_Name, "rock.mesh1");
    EXPECT_EQ(rock.m_SubMeshes[1]->m_Name, "rock.mesh2");
    for (const Kest::MergeableMesh* part : {&rock, rock.m_SubMeshes[0].get(), rock.m_SubMeshes[1].get()}) {
        // A box whose faces have their own normals needs 6 faces x 4 corners = 24 vertices.
        // Positions and texture coordinates come from different buffers, so equal counts show that
        // both were read to the end.
        EXPECT_EQ(part->m_Vertices.size(), 24u) << "one record per vertex";
        EXPECT_EQ(part->m_TexCoords.size(), 24u);
    }
}

TEST_F(MeshFiles, TheXmlAndTheMeshFileOfOnePieceReadTheSame)
{
    // The generated wall piece as a description and as a ".mesh" over shared vertex data
    // in one interleaved buffer.
    Kest::MergeableMesh fromXml("wall_piece.xml", "Content");
    Kest::MergeableMesh fromMesh("wall_piece.mesh", "Content");
    EXPECT_EQ(fromXml.m_Name, "wall_piece");
    EXPECT_EQ(fromMesh.m_Name, "wall_piece.mesh");
    // The name is the one difference expected between the two. It is checked above and then
    // levelled, so that the dumps can be compared as a whole.
    fromMesh.m_Name = fromXml.m_Name;
    EXPECT_EQ(dump(fromMesh), dump(fromXml));
    EXPECT_EQ(fromXml.m_MaterialName, "StaticGeometry/Brick");
    // 36 indices are 12 triangles. Two readers that lost the same faces would still produce equal
    // dumps, so the count and the material are pinned separately.
    EXPECT_EQ(fromXml.m_Indices.size(), 36u);
}

namespace {

// A one-triangle mesh written with the rendering library's own serializer, with the
// operation type and element types the case asks for.
void writeMesh(const std::string& file, Ogre::RenderOperation::OperationType operation,
               Ogre::VertexElementType positionType, Ogre::VertexElementType texCoordType,
               std::uint16_t lastIndex)
{
    // The name is the same on each call, which works because the mesh is removed again at the end.
    // The group "Scratch" has to exist by now; the test creates it before the first call.
    Ogre::MeshPtr mesh = Ogre::MeshManager::getSingleton().createManual("writer", "Scratch");
    Ogre::SubMesh* sub = mesh->createSubMesh();
    sub->setMaterialName("BaseWhite");
    sub->useSharedVertices = false;
    sub->operationType = operation;
    // The sub-mesh owns this block and deletes it when it is destroyed itself, so there is no
    // delete here.
    sub->vertexData = new Ogre::VertexData();
    sub->vertexData->vertexCount = 3;
    Ogre::VertexDeclaration* declaration = sub->vertexData->vertexDeclaration;
    // The elements lie one after the other in a single buffer. Three floats of position take 12
    // bytes, so two floats of texture coordinates start at offset 12 and the stride is 20; with
    // four shorts as position the offset is 8 and the stride 16.
    const std::size_t positionSize = Ogre::VertexElement::getTypeSize(positionType);
    declaration->addElement(0, 0, positionType, Ogre::VES_POSITION);
    declaration->addElement(0, positionSize, texCoordType, Ogre::VES_TEXTURE_COORDINATES);
    const std::size_t stride = positionSize + Ogre::VertexElement::getTypeSize(texCoordType);
    auto vertices = Ogre::HardwareBufferManager::getSingleton().createVertexBuffer(
        stride, 3, Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY);
    // Zero bytes are valid contents for whichever element types the case asks for, and the cases
    // check formats and counts, not shapes.
    std::vector<unsigned char> zeros(stride * 3, 0);
    vertices->writeData(0, zeros.size(), zeros.data());
    sub->vertexData->vertexBufferBinding->setBinding(0, vertices);
    // With three vertices, 2 completes a proper triangle and 3 points one past the end.
    const std::uint16_t indices[3] = {0, 1, lastIndex};
    auto indexBuffer = Ogre::HardwareBufferManager::getSingleton().createIndexBuffer(
        Ogre::HardwareIndexBuffer::IT_16BIT, 3, Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY);
    indexBuffer->writeData(0, sizeof indices, indices);
    sub->indexData->indexBuffer = indexBuffer;
    sub->indexData->indexCount = 3;
    // A mesh built by hand gets no bounds from its vertices, so they are given explicitly.
    mesh->_setBounds(Ogre::AxisAlignedBox(0, 0, 0, 1, 1, 1));
    // Loaded, so that unloading frees the sub-meshes again.
    mesh->load();
    Ogre::MeshSerializer().exportMesh(mesh.get(), file);
    Ogre::MeshManager::getSingleton().remove(mesh);
}

} // namespace

TEST_F(MeshFiles, MeshFilesWithStripsPackedElementsOrBadIndicesFailTheLoad)
{
    QorTest::TempDir folder("qor-render-mesh");
    // Needed before writeMesh, which creates its temporary mesh in this group.
    Ogre::ResourceGroupManager::getSingleton().createResourceGroup("Scratch");
    struct Case {
        const char* file;
        Ogre::RenderOperation::OperationType operation;
        Ogre::VertexElementType position;
        Ogre::VertexElementType texCoord;
        std::uint16_t lastIndex;
        std::string cause; // empty: reads fine
    };
    // The first case is the control that must load. Each later one departs from it in a single
    // field, so its failure can be put down to that field. Element types are printed from the
    // enumeration, so the expected text follows the library's numbering.
    const Case cases[] = {
        {"list.mesh", Ogre::RenderOperation::OT_TRIANGLE_LIST, Ogre::VET_FLOAT3, Ogre::VET_FLOAT2, 2, ""},
        {"strip.mesh", Ogre::RenderOperation::OT_TRIANGLE_STRIP, Ogre::VET_FLOAT3, Ogre::VET_FLOAT2, 2,
         "sub-mesh 0: drawn with operation type 5, only triangle lists are read"},
        {"short.mesh", Ogre::RenderOperation::OT_TRIANGLE_LIST, Ogre::VET_SHORT4, Ogre::VET_FLOAT2, 2,
         "sub-mesh 0: positions stored as element type " + std::to_string(Ogre::VET_SHORT4)},
        {"half.mesh", Ogre::RenderOperation::OT_TRIANGLE_LIST, Ogre::VET_FLOAT3, Ogre::VET_SHORT2, 2,
         "sub-mesh 0: texture coordinates stored as element type " + std::to_string(Ogre::VET_SHORT2)},
        {"narrow.mesh", Ogre::RenderOperation::OT_TRIANGLE_LIST, Ogre::VET_FLOAT3, Ogre::VET_FLOAT1, 2,
         "sub-mesh 0: texture coordinates stored as element type " + std::to_string(Ogre::VET_FLOAT1)},
        {"index.mesh", Ogre::RenderOperation::OT_TRIANGLE_LIST, Ogre::VET_FLOAT3, Ogre::VET_FLOAT2, 3,
         "sub-mesh 0: face 0 refers to vertex 3 of 3"},
    };
    for (const Case& c : cases) {
        writeMesh(folder.path() + "/" + c.file, c.operation, c.position, c.texCoord, c.lastIndex);
    }
    // Added after the files are written, because the group lists a folder's files when the
    // location is added.
    Ogre::ResourceGroupManager::getSingleton().addResourceLocation(folder.path(), "FileSystem", "Scratch");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        log->clear();
        Kest::MergeableMesh mesh(c.file, "Scratch");
        if (c.cause.empty()) {
            EXPECT_EQ(mesh.m_Indices.size(), 3u);
            EXPECT_EQ(mesh.m_Vertices.size(), 3u);
            EXPECT_EQ(mesh.m_Vertices[0].normal, Ogre::Vector3::ZERO) << "no normal element: the zero normal";
            continue;
        }
        EXPECT_TRUE(mesh.m_Indices.empty());
        EXPECT_NE(log->find(std::string("MergeableMesh: cannot load ") + c.file + ": " + c.cause), nullptr);
    }
}

TEST_F(MeshFiles, TheDatabaseLoadsEachFileOncePerGroup)
{
    boost::shared_ptr<Kest::MergeableMesh> first = database->getMesh("wall_piece.xml", "Content");
    // The flag describes the latest getMesh call, so it has to be read before the next one.
    EXPECT_FALSE(database->LastGetIsFromDatebase());
    boost::shared_ptr<Kest::MergeableMesh> again = database->getMesh("wall_piece.xml", "Content");
    EXPECT_TRUE(database->LastGetIsFromDatebase());
    // The pointers are equal, not merely the contents: callers share one mesh, and a change made
    // through one pointer shows through the other.
    EXPECT_EQ(first, again);

    // The same file name in another group is another entry.
    Ogre::ResourceGroupManager::getSingleton().addResourceLocation(kContent, "FileSystem", "Other");
    // The group "Other" points to the same folder as "Content", so the very same file is loaded a
    // second time: entries are told apart by group name and file name, not by the path on disk.
    boost::shared_ptr<Kest::MergeableMesh> other = database->getMesh("wall_piece.xml", "Other");
    EXPECT_FALSE(database->LastGetIsFromDatebase());
    EXPECT_NE(other, first);

    // A ".mesh" file leaves no copy in the mesh manager: the mergeable mesh is all there is.
    boost::shared_ptr<Kest::MergeableMesh> rock = database->getMesh("rock.mesh", "Content");
    EXPECT_EQ(rock->m_SubMeshes.size(), 2u);
    EXPECT_FALSE(Ogre::MeshManager::getSingleton().resourceExists("rock.mesh", "Content"));
    EXPECT_EQ(database->getMesh("rock.mesh", "Content"), rock);
}
