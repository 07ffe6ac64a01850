/*
 * Loads static geometry from XML descriptions, Ogre mesh files or an entity's mesh into plain CPU
 * arrays that can be read without touching hardware buffers. The constructors pick a loader:
 * LoadFromXML walks the TinyXML tree, while LoadFromMesh locks the Ogre buffers of each sub-mesh
 * through readSubMesh. Both wrap texture coordinates and check face indices against the vertex
 * count before reporting success. A loader that has begun filling the arrays and then finds bad
 * data logs the cause and resets the object to an empty mesh, so half-read geometry does not stay
 * behind.
 */
#include "MergeableMesh.h"

#include "AssertionFailure.h"
#include "KestUtil.h"

#include <OgreEntity.h>
#include <OgreHardwareBuffer.h>
#include <OgreHardwareIndexBuffer.h>
#include <OgreHardwareVertexBuffer.h>
#include <OgreLogManager.h>
#include <OgreMesh.h>
#include <OgreMeshManager.h>
#include <OgreResourceGroupManager.h>
#include <OgreSubMesh.h>
#include <tinyxml.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <map>

namespace Kest {

namespace {

// Ogre cannot bind more texture-coordinate sets than this to one vertex; a description
// asking for more is damaged.
constexpr int kMaxTexCoordSets = 8;

void logLoadFailure(const std::string& file, const std::string& cause)
{
    Ogre::LogManager::getSingleton().logMessage("MergeableMesh: cannot load " + file + ": " + cause,
                                                Ogre::LML_CRITICAL);
}

// Descriptions are written with a decimal point whatever locale the client has set.
locale_t numericLocale()
{
    // Created on the first call and kept for the life of the process, so parsing thousands of
    // attributes costs one locale allocation.
    static locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    return c;
}

// The attribute read as "%lf" reads it: leading blanks skipped, one number converted,
// whatever follows ignored. False when the attribute is absent or holds no number.
bool readDouble(const TiXmlElement& element, const char* name, double& out)
{
    const char* text = element.Attribute(name);
    if (!text) {
        return false;
    }
    char* end = nullptr;
    double value = strtod_l(text, &end, numericLocale());
    // The end pointer has not moved, so no digits were converted. The output is left untouched
    // here, which is what lets the callers keep a running value.
    if (end == text) {
        return false;
    }
    out = value;
    return true;
}

// A coordinate attribute that is absent or not a number keeps the running value.
void readCoordinate(const TiXmlElement& element, const char* name, float& running)
{
    double value = 0;
    if (readDouble(element, name, value)) {
        running = static_cast<float>(value);
    }
}

void readTexCoordinate(const TiXmlElement& element, const char* name, float& running)
{
    double value = 0;
    if (readDouble(element, name, value)) {
        // The wrapped value becomes the running one, so a coordinate carried over to a later
        // vertex is already within [0, 1].
        running = wrapTexCoord(static_cast<float>(value));
    }
}

// A face corner read as "%d": absent or unconvertible is 0. A value outside the int range
// becomes an index no mesh has, so the range check rejects it.
std::uint32_t readIndex(const TiXmlElement& element, const char* name)
{
    const char* text = element.Attribute(name);
    if (!text) {
        return 0;
    }
    char* end = nullptr;
    long long value = strtoll_l(text, &end, 10, numericLocale());
    if (end == text) {
        return 0;
    }
    // strtoll saturates on overflow, so a number too long even for 64 bits also ends up here.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    // A negative number wraps to a huge unsigned index: -1 becomes 4294967295, which
    // indicesInRange then refuses.
    return static_cast<std::uint32_t>(static_cast<int>(value));
}

// Passes a null parent through as null, so lookups can be nested and a missing level anywhere in
// the path shows up as one null at the end.
const TiXmlElement* child(const TiXmlNode* parent, const char* name)
{
    return parent ? parent->FirstChildElement(name) : nullptr;
}

bool indicesInRange(const MergeableMesh& mesh, std::string& cause)
{
    for (std::size_t i = 0; i < mesh.m_Indices.size(); ++i) {
        if (mesh.m_Indices[i] >= mesh.m_Vertices.size()) {
            // Three consecutive indices form a face, so index 7 is reported as belonging to face
            // 2, counted from 0.
            cause = "face " + std::to_string(i / 3) + " refers to vertex " +
                    std::to_string(mesh.m_Indices[i]) + " of " + std::to_string(mesh.m_Vertices.size());
            return false;
        }
    }
    return true;
}

std::string elementTypeName(Ogre::VertexElementType type)
{
    return "element type " + std::to_string(static_cast<int>(type));
}

// Positions and normals are read as three floats and texture coordinates as two; narrower
// or packed elements would make the reader run past the vertex.
bool floatElement(const Ogre::VertexElement* element, unsigned short floats)
{
    // Wider float elements pass as well: a four-float position is accepted and its fourth
    // component is never read.
    Ogre::VertexElementType type = element->getType();
    return Ogre::VertexElement::getBaseType(type) == Ogre::VET_FLOAT1 &&
           Ogre::VertexElement::getTypeCount(type) >= floats;
}

// A view of one vertex element inside a locked buffer. The base pointer is valid only while the
// lock that produced it is held.
struct ElementReader {
    const Ogre::VertexElement* element = nullptr;
    const unsigned char* base = nullptr;
    std::size_t stride = 0;

    void read(std::size_t vertex, float* out, unsigned short floats) const
    {
        // Copies bytes instead of casting the pointer, so the element needs no particular
        // alignment. With a stride of 32 and an offset of 12, vertex 2 is read from byte 76.
        std::memcpy(out, base + vertex * stride + element->getOffset(), floats * sizeof(float));
    }
};

// Reads one Ogre sub-mesh into the target. False with the cause when the sub-mesh holds
// something the arrays cannot represent.
bool readSubMesh(MergeableMesh& target, const Ogre::Mesh& mesh, const Ogre::SubMesh& sub, std::string& cause)
{
    target.m_MaterialName = sub.getMaterialName();
    target.m_BoundingBox.setNull();
    if (sub.operationType != Ogre::RenderOperation::OT_TRIANGLE_LIST) {
        cause = "drawn with operation type " + std::to_string(static_cast<int>(sub.operationType)) +
                ", only triangle lists are read";
        return false;
    }
    // With shared vertices the target receives the mesh's whole shared range, including vertices
    // this sub-mesh never uses. That way its indices need no renumbering.
    const Ogre::VertexData* data = sub.useSharedVertices ? mesh.sharedVertexData : sub.vertexData;
    if (!data) {
        cause = "no vertex data";
        return false;
    }
    const Ogre::VertexDeclaration* declaration = data->vertexDeclaration;
    const Ogre::VertexBufferBinding* binding = data->vertexBufferBinding;

    int sets = 0;
    // Counting stops at the first missing set: a declaration with sets 0 and 2 counts as one set.
    // This keeps the sets contiguous, as the vertex-major layout of m_TexCoords requires.
    while (sets < kMaxTexCoordSets && declaration->findElementBySemantic(Ogre::VES_TEXTURE_COORDINATES,
                                                                         static_cast<unsigned short>(sets))) {
        ++sets;
    }
    target.m_TexCoordSetCount = sets;
    // Each set starts out covering the whole texture: smallest u and v are 0, largest v and u are
    // 1.
    target.m_UVRects.assign(static_cast<std::size_t>(sets), Ogre::Vector4(0, 0, 1, 1));

    const Ogre::VertexElement* position = declaration->findElementBySemantic(Ogre::VES_POSITION, 0);
    const Ogre::VertexElement* normal = declaration->findElementBySemantic(Ogre::VES_NORMAL, 0);
    if (!position) {
        cause = "no positions";
        return false;
    }
    std::vector<const Ogre::VertexElement*> texCoords;
    for (int s = 0; s < sets; ++s) {
        texCoords.push_back(declaration->findElementBySemantic(Ogre::VES_TEXTURE_COORDINATES,
                                                               static_cast<unsigned short>(s)));
    }
    // Element types are checked before any buffer is locked, because ElementReader copies raw
    // floats and cannot convert other formats.
    if (!floatElement(position, 3)) {
        cause = "positions stored as " + elementTypeName(position->getType());
        return false;
    }
    if (normal && !floatElement(normal, 3)) {
        cause = "normals stored as " + elementTypeName(normal->getType());
        return false;
    }
    for (const Ogre::VertexElement* element : texCoords) {
        if (!floatElement(element, 2)) {
            cause = "texture coordinates stored as " + elementTypeName(element->getType());
            return false;
        }
    }

    // Lock every buffer an element lives in, checking that the elements and vertices the
    // declaration names lie inside it.
    const std::size_t count = data->vertexCount;
    // Holds one guard per source buffer. Elements interleaved in the same buffer share its guard,
    // since Ogre does not allow locking a buffer that is already locked. The guards unlock on
    // destruction, so the early returns below release the buffers too.
    std::map<unsigned short, Ogre::HardwareBufferLockGuard> locks;
    auto reader = [&](const Ogre::VertexElement* element, ElementReader& out) {
        unsigned short source = element->getSource();
        if (!binding->isBufferBound(source)) {
            cause = "an element refers to an unbound buffer " + std::to_string(source);
            return false;
        }
        const Ogre::HardwareVertexBufferSharedPtr& buffer = binding->getBuffer(source);
        // Two separate bounds: the element must end inside one vertex, and the last vertex used
        // must exist in the buffer. Together they keep every later read inside the locked memory.
        if (element->getOffset() + element->getSize() > buffer->getVertexSize() ||
            data->vertexStart + count > buffer->getNumVertices()) {
            cause = "vertex buffer " + std::to_string(source) + " is smaller than its declaration";
            return false;
        }
        auto lock = locks.find(source);
        if (lock == locks.end()) {
            // The guard is constructed directly inside the map node, so no temporary guard exists
            // whose destruction would unlock the buffer again.
            lock = locks
                       .emplace(std::piecewise_construct, std::forward_as_tuple(source),
                                std::forward_as_tuple(buffer.get(), Ogre::HardwareBuffer::HBL_READ_ONLY))
                       .first;
        }
        out.element = element;
        out.stride = buffer->getVertexSize();
        // The start offset is folded into the base, so the readers count vertices from 0 whatever
        // vertexStart is.
        out.base = static_cast<const unsigned char*>(lock->second.pData) + data->vertexStart * out.stride;
        return true;
    };
    ElementReader positionReader;
    ElementReader normalReader;
    std::vector<ElementReader> texCoordReaders(texCoords.size());
    // Normals are optional, but a declared normal whose buffer is unusable fails the sub-mesh just
    // as a position would.
    if (!reader(position, positionReader) || (normal && !reader(normal, normalReader))) {
        return false;
    }
    for (std::size_t s = 0; s < texCoords.size(); ++s) {
        if (!reader(texCoords[s], texCoordReaders[s])) {
            return false;
        }
    }

    target.m_Vertices.resize(count);
    target.m_Normals.resize(count);
    target.m_TexCoords.resize(count * static_cast<std::size_t>(sets));
    for (std::size_t v = 0; v < count; ++v) {
        PosNormalVB& vertex = target.m_Vertices[v];
        positionReader.read(v, vertex.position.ptr(), 3);
        // A mesh without normals gets zero vectors, which keeps the rule of one normal per vertex.
        vertex.normal = Ogre::Vector3::ZERO;
        if (normal) {
            normalReader.read(v, vertex.normal.ptr(), 3);
        }
        for (std::size_t s = 0; s < texCoordReaders.size(); ++s) {
            // With two sets, set 1 of vertex 3 is element 7.
            Ogre::Vector2& uv = target.m_TexCoords[v * static_cast<std::size_t>(sets) + s];
            texCoordReaders[s].read(v, uv.ptr(), 2);
            uv.x = wrapTexCoord(uv.x);
            uv.y = wrapTexCoord(uv.y);
        }
        // Stored a second time because the normal in m_Vertices may later be replaced by a merged
        // one, while this one stays the vertex's own.
        target.m_Normals[v] = vertex.normal;
        target.m_BoundingBox.merge(vertex.position);
    }
    // The vertices are copied, so the vertex buffers are released before the index buffer is
    // locked. The readers' base pointers must not be used after this.
    locks.clear();

    const Ogre::IndexData* indexData = sub.indexData;
    // Missing or empty index data is not an error here: the index array stays empty and the
    // sub-mesh still counts as read.
    if (indexData && indexData->indexBuffer && indexData->indexCount > 0) {
        const Ogre::HardwareIndexBufferSharedPtr& buffer = indexData->indexBuffer;
        if (indexData->indexStart + indexData->indexCount > buffer->getNumIndexes()) {
            cause = "the index buffer is smaller than its index count";
            return false;
        }
        target.m_Indices.resize(indexData->indexCount);
        Ogre::HardwareBufferLockGuard lock(buffer.get(), Ogre::HardwareBuffer::HBL_READ_ONLY);
        // Indices are stored as 32 bits throughout, so 16-bit ones are widened one by one, while
        // 32-bit ones can be copied as a block.
        if (buffer->getType() == Ogre::HardwareIndexBuffer::IT_16BIT) {
            const auto* source = static_cast<const std::uint16_t*>(lock.pData) + indexData->indexStart;
            for (std::size_t i = 0; i < indexData->indexCount; ++i) {
                target.m_Indices[i] = source[i];
            }
        } else {
            const auto* source = static_cast<const std::uint32_t*>(lock.pData) + indexData->indexStart;
            std::memcpy(target.m_Indices.data(), source, indexData->indexCount * sizeof(std::uint32_t));
        }
    }
    return indicesInRange(target, cause);
}

} // namespace

float wrapTexCoord(float value)
{
    if (std::isnan(value)) {
        return 0.0f;
    }
    if (value > 1.0f) {
        // Infinity has to be caught before fmod, which would return NaN for it.
        if (std::isinf(value)) {
            return 1.0f;
        }
        float rest = std::fmod(value, 1.0f);
        // Whole numbers above 1 map to the far edge and not to 0: 2.25 gives 0.25, but 2 gives 1.
        // A quad tiled from 0 to 2 therefore keeps its two edges apart instead of collapsing to
        // zero width.
        return rest == 0.0f ? 1.0f : rest;
    }
    if (value < 0.0f) {
        if (std::isinf(value)) {
            return 0.0f;
        }
        // fmod keeps the sign: -1 gives -0, which whole steps of +1 would have made 0.
        float rest = std::fmod(value, 1.0f);
        // For example -0.25 gives 0.75, and -2 gives 0.
        return rest < 0.0f ? rest + 1.0f : 0.0f;
    }
    return value;
}

// The loaders' return values are dropped, so a caller recognises a failed load by the empty index
// array.
MergeableMesh::MergeableMesh(const AString& fileName, const AString& groupName)
{
    // The last extension decides, case-sensitively: "a.mesh.xml" is a description.
    AString stem;
    AString extension;
    splitExtension(fileName, stem, extension);
    if (extension.getString() == "xml") {
        LoadFromXML(fileName, groupName);
    } else if (extension.getString() == "mesh") {
        // The two final flags ask for shadow buffers in system memory. The hardware buffers are
        // write-only, and the read-only locks in readSubMesh are served from those shadows.
        Ogre::MeshPtr mesh = Ogre::MeshManager::getSingleton().load(
            fileName.getString(), groupName.getString(), Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY,
            Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY, true, true);
        LoadFromMesh(mesh);
    } else {
        KEST_CHECK(false && "MergeableMesh::This file type does not support.");
    }
}

MergeableMesh::MergeableMesh(Ogre::Entity* entity)
{
    LoadFromMesh(entity->getMesh());
}

bool MergeableMesh::LoadFromXML(const AString& fileName, const AString& groupName)
{
    const std::string& file = fileName.getString();
    // A missing resource raises an exception here, which is why the stream is used without a null
    // test.
    Ogre::DataStreamPtr stream =
        Ogre::ResourceGroupManager::getSingleton().openResource(file, groupName.getString(), nullptr, true);
    const std::string text = stream->getAsString();
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    if (document.Error()) {
        logLoadFailure(file, std::string("damaged XML (") + document.ErrorDesc() + ") at line " +
                                 std::to_string(document.ErrorRow()));
        return false;
    }

    // Only the first submesh element is read. If any level is missing the pointer is null, and the
    // vertex buffer lookup below then fails as well.
    const TiXmlElement* submesh = child(child(document.FirstChildElement("mesh"), "submeshes"), "submesh");
    if (submesh) {
        const char* material = submesh->Attribute("material");
        // An absent and an empty material attribute are treated alike.
        m_MaterialName = material && *material ? material : "BaseWhite";
    }
    m_BoundingBox.setNull();

    const TiXmlElement* vertexBuffer = child(child(submesh, "geometry"), "vertexbuffer");
    // Past this point submesh is known to be non-null, since the vertex buffer was found beneath
    // it; the faces lookup further down relies on that.
    if (!vertexBuffer) {
        logLoadFailure(file, "no mesh/submeshes/submesh/geometry/vertexbuffer");
        return false;
    }
    int sets = 0;
    // An absent or non-numeric count means no sets.
    if (vertexBuffer->QueryIntAttribute("texture_coords", &sets) != TIXML_SUCCESS) {
        sets = 0;
    }
    std::string cause;
    if (sets < 0 || sets > kMaxTexCoordSets) {
        // Setting a cause keeps the vertex loop from running at all, and control falls through to
        // the common failure exit after it.
        cause = "texture_coords is " + std::to_string(sets);
    }

    // Each component keeps the value last read for it in this file.
    Ogre::Vector3 position = Ogre::Vector3::ZERO;
    Ogre::Vector3 normal = Ogre::Vector3::ZERO;
    Ogre::Vector2 uv = Ogre::Vector2::ZERO;
    // Every child element counts as one vertex, whatever its tag is called. A cause set while
    // reading one vertex ends the loop before the next.
    for (const TiXmlElement* vertexElm = vertexBuffer->FirstChildElement(); vertexElm && cause.empty();
         vertexElm = vertexElm->NextSiblingElement()) {
        const TiXmlElement* positionElm = vertexElm->FirstChildElement("position");
        KEST_CHECK_AS(positionElm, vertexElm->FirstChildElement("position"));
        readCoordinate(*positionElm, "x", position.x);
        readCoordinate(*positionElm, "y", position.y);
        readCoordinate(*positionElm, "z", position.z);
        // Merged after all three components are read, so a component carried over from the
        // previous vertex counts towards the box too.
        m_BoundingBox.merge(position);

        const TiXmlElement* normalElm = vertexElm->FirstChildElement("normal");
        KEST_CHECK_AS(normalElm, vertexElm->FirstChildElement("normal"));
        readCoordinate(*normalElm, "x", normal.x);
        readCoordinate(*normalElm, "y", normal.y);
        readCoordinate(*normalElm, "z", normal.z);

        const TiXmlElement* texcoordElm = vertexElm->FirstChildElement("texcoord");
        KEST_CHECK_AS(texcoordElm, vertexElm->FirstChildElement("texcoord"));
        int found = 0;
        for (; texcoordElm; texcoordElm = texcoordElm->NextSiblingElement("texcoord")) {
            readTexCoordinate(*texcoordElm, "u", uv.x);
            readTexCoordinate(*texcoordElm, "v", uv.y);
            // Pairs are appended in document order, which produces the vertex-major layout
            // directly as long as every vertex supplies exactly the declared number.
            m_TexCoords.push_back(uv);
            ++found;
        }
        // Every consumer sizes its buffers from the set count; a vertex that disagrees
        // would make them read or write past the end.
        if (found != sets) {
            // The vertex is not stored yet, so the current array size is its zero-based number.
            cause = "vertex " + std::to_string(m_Vertices.size()) + " has " + std::to_string(found) +
                    " texcoord elements, texture_coords is " + std::to_string(sets);
        }
        m_Vertices.push_back({position, normal});
        m_Normals.push_back(normal);
    }
    if (!cause.empty()) {
        logLoadFailure(file, cause);
        *this = MergeableMesh();
        return false;
    }
    // Published only after every vertex has been found to agree with it.
    m_TexCoordSetCount = sets;
    m_UVRects.assign(static_cast<std::size_t>(sets), Ogre::Vector4(0, 0, 1, 1));

    const TiXmlElement* facesElement = submesh->FirstChildElement("faces");
    KEST_CHECK(facesElement);
    for (const TiXmlElement* face = facesElement->FirstChildElement(); face;
         face = face->NextSiblingElement()) {
        // Each child contributes exactly three indices, so the array length stays a multiple of
        // three and the face number in the range check's message is right.
        m_Indices.push_back(readIndex(*face, "v1"));
        m_Indices.push_back(readIndex(*face, "v2"));
        m_Indices.push_back(readIndex(*face, "v3"));
    }
    // Checked once at the end, when the full vertex count is known.
    if (!indicesInRange(*this, cause)) {
        logLoadFailure(file, cause);
        *this = MergeableMesh();
        return false;
    }

    // The name is optional: without a submeshname element m_Name stays as it was and the load
    // still succeeds.
    if (const TiXmlElement* name =
            child(child(document.FirstChildElement("mesh"), "submeshnames"), "submeshname")) {
        if (const char* meshName = name->Attribute("name")) {
            m_Name = meshName;
        }
    }
    return true;
}

// Sub-mesh 0 is read into this object itself and the others become separate entries of
// m_SubMeshes. One unreadable sub-mesh discards the whole mesh, including the parts already read.
bool MergeableMesh::LoadFromMesh(const Ogre::MeshPtr& mesh)
{
    m_Name = mesh->getName();
    const Ogre::Mesh::SubMeshList& subMeshes = mesh->getSubMeshes();
    for (std::size_t i = 0; i < subMeshes.size(); ++i) {
        std::string cause;
        if (i == 0) {
            if (!readSubMesh(*this, *mesh, *subMeshes[i], cause)) {
                cause = "sub-mesh 0: " + cause;
            }
        } else {
            auto part = boost::shared_ptr<MergeableMesh>(new MergeableMesh());
            // The suffix is the Ogre sub-mesh number, so the first part of "rock.mesh" is called
            // "rock.mesh1".
            part->m_Name = m_Name + std::to_string(i);
            if (readSubMesh(*part, *mesh, *subMeshes[i], cause)) {
                m_SubMeshes.push_back(part);
            } else {
                cause = "sub-mesh " + std::to_string(i) + ": " + cause;
            }
        }
        if (!cause.empty()) {
            // Must come before the reset below, which clears m_Name.
            logLoadFailure(m_Name, cause);
            *this = MergeableMesh();
            return false;
        }
    }
    return true;
}

} // namespace Kest
