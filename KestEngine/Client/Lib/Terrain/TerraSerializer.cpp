/*
 * Reads and writes the binary scene format: a magic, the header, the floor with its pages, a bag
 * of lights and particle systems and, when reading, an optional extra bag of meshes and light
 * maps. Load copies the stream into memory, walks it with one Reader and fills the scene as it
 * goes; a malformed record throws FormatError, which Load turns into false. Save writes its
 * records through a temporary file. Fields carry no tags, so the read and write function of a pair
 * must keep the same order and widths.
 */
#include "TerraSerializer.h"

#include "ByteOrder.h"
#include "DynamicProperty.h"
#include "Particles/ParticleSystem.h"
#include "Particles/ParticleSystemManager.h"
#include "Profiler.h"
#include "TerraLight.h"
#include "TerraSceneManager.h"
#include "Tile.h"
#include "TileFloor.h"
#include "TileGroup.h"
#include "TilePageMesh.h"
#include "TileVertex.h"

#include <OgreLogManager.h>
#include <OgreMaterialManager.h>
#include <OgreSceneNode.h>
#include <OgreTextureManager.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace Kest {

// Load compares this with a fixed buffer of 11 bytes, the length of this text; a text of another
// length needs that buffer changed as well.
const std::string TerraSerializer::MAGIC = "KestSceneV1";

namespace {

// Ground materials and cliffs the renderer does not know keep their slot under this one,
// so every surface index and cliff number after them still names its own entry.
const std::string kFallbackMaterial = "BaseWhite";

// Bytes a tile costs at the least in a page record: its share of vertices, its base cell,
// two empty names and a layer, and four walk cells. A file claiming more tiles than its
// bytes can hold is refused before the floor is built.
constexpr std::uint64_t kMinBytesPerTile = 64 + 2 + 10 + 4 * 8;

void logLine(const std::string& text)
{
    if (Ogre::LogManager* log = Ogre::LogManager::getSingletonPtr()) {
        log->logMessage("TerraSerializer: " + text);
    }
}

// Texts that would repeat for every scene entered are logged once per process.
void logOnce(const std::string& text)
{
    static std::set<std::string> logged;
    // insert tells through second whether the text was new, so a repeated one is dropped. The set
    // lives as long as the process and keeps each distinct text.
    if (logged.insert(text).second) {
        logLine(text);
    }
}

[[noreturn]] void truncatedAt(const char* field)
{
    throw TerraSerializer::FormatError(std::string("truncated at ") + field);
}

void readBytes(TerraSerializer::Reader& in, void* to, std::size_t count, const char* field)
{
    if (count > 0 && in.read(to, count) != count) {
        truncatedAt(field);
    }
}

// The fields come straight off the cursor: a scene holds some sixteen of them a vertex.
const unsigned char* take(TerraSerializer::Reader& in, std::size_t count, const char* field)
{
    const unsigned char* bytes = in.take(count);
    // Null means fewer than count bytes are left. The field name goes into the error, so the log
    // tells where the file ended.
    if (!bytes) {
        truncatedAt(field);
    }
    return bytes;
}

std::uint32_t loadU32(const unsigned char* bytes)
{
    return ByteOrder::loadLE32(reinterpret_cast<const char*>(bytes));
}

std::uint16_t loadU16(const unsigned char* bytes)
{
    // Low byte first: the bytes 0x34 0x12 give 0x1234. Both widen to int before the shift, so the
    // high one is not lost.
    return std::uint16_t(bytes[0] | bytes[1] << 8);
}

float loadFloat(const unsigned char* bytes)
{
    const std::uint32_t bits = loadU32(bytes);
    float value;
    // The file holds the float's bit pattern as a little-endian word. memcpy moves the bits over
    // without the alignment and aliasing trouble of a pointer cast; writeFloat does the same in
    // reverse.
    std::memcpy(&value, &bits, 4);
    return value;
}

std::uint32_t readU32(TerraSerializer::Reader& in, const char* field)
{
    return loadU32(take(in, 4, field));
}

std::uint16_t readU16(TerraSerializer::Reader& in, const char* field)
{
    return loadU16(take(in, 2, field));
}

float readFloat(TerraSerializer::Reader& in, const char* field)
{
    return loadFloat(take(in, 4, field));
}

// Colours read here are one packed 32-bit word, 8 bits a channel, unlike the vertex colours, which
// loadRGBA reads as four floats.
Ogre::ColourValue readARGB(TerraSerializer::Reader& in, const char* field)
{
    Ogre::ColourValue colour;
    colour.setAsARGB(readU32(in, field));
    return colour;
}

// Bytes read from a stream: as many as it announced, filled by the read rather than set to
// zero first, then whatever more it gives.
struct StreamBytes {
    // Two places for the bytes, one in use at a time: announced while the stream gave no more than
    // it said, all once it gave more, and then all holds the announced part as well. announcedSize
    // is the number of bytes really read, which may be below the size the stream claimed.
    std::unique_ptr<unsigned char[]> announced;
    std::size_t announcedSize = 0;
    std::vector<unsigned char> all;
    const unsigned char* data() const { return all.empty() ? announced.get() : all.data(); }
    std::size_t size() const { return all.empty() ? announcedSize : all.size(); }
};

// The rest of the stream, however much it says it holds.
StreamBytes remainingBytes(Ogre::DataStream& stream)
{
    StreamBytes bytes;
    const std::size_t announced = stream.size() > stream.tell() ? stream.size() - stream.tell() : 0;
    if (announced > 0) {
        bytes.announced.reset(new unsigned char[announced]);
        bytes.announcedSize = stream.read(bytes.announced.get(), announced);
    }
    unsigned char more[64 * 1024];
    // Reads on until the stream gives nothing. If it held just what it announced, the first read
    // here returns 0 and nothing is copied a second time.
    for (std::size_t got; (got = stream.read(more, sizeof more)) > 0;) {
        if (bytes.all.empty()) {
            bytes.all.assign(bytes.announced.get(), bytes.announced.get() + bytes.announcedSize);
        }
        bytes.all.insert(bytes.all.end(), more, more + got);
    }
    return bytes;
}

// What the stream still holds, when it knows its size.
bool remainingBelow(const TerraSerializer::Reader& in, std::uint64_t wanted)
{
    // A size of 0 is taken as unknown and lets the check pass; the reads that follow still throw
    // when the bytes run out.
    if (in.size() == 0) {
        return false;
    }
    const std::uint64_t left = in.size() > in.tell() ? in.size() - in.tell() : 0;
    return left < wanted;
}

// A bag preceded by its length; a length of 0 or one past the cap or the stream's end is
// refused, since the writer never makes one.
void readBagBytes(TerraSerializer::Reader& in, std::uint32_t length, DynamicProperty& bag, const char* field)
{
    // Checked before the buffer is made, so the length in the file cannot ask for more memory than
    // the cap allows.
    if (length == 0 || length > TerraSerializer::MAX_BAG_BYTES || remainingBelow(in, length)) {
        throw TerraSerializer::FormatError(std::string("bad length of ") + field);
    }
    std::vector<char> bytes(length);
    readBytes(in, bytes.data(), length, field);
    bag.unmarshalingByteArray(bytes.data(), bytes.size());
}

void readBag(TerraSerializer::Reader& in, DynamicProperty& bag, const char* field)
{
    readBagBytes(in, readU32(in, field), bag, field);
}

void writeU32(std::ostream& out, std::uint32_t value)
{
    unsigned char bytes[4];
    ByteOrder::storeLE32(bytes, value);
    out.write(reinterpret_cast<const char*>(bytes), 4);
}

void writeU16(std::ostream& out, std::uint16_t value)
{
    const char bytes[2] = {char(value & 0xFF), char(value >> 8)};
    out.write(bytes, 2);
}

void writeFloat(std::ostream& out, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    writeU32(out, bits);
}

void writeRGBA(std::ostream& out, const Ogre::ColourValue& colour)
{
    writeFloat(out, colour.r);
    writeFloat(out, colour.g);
    writeFloat(out, colour.b);
    writeFloat(out, colour.a);
}

void writeBag(std::ostream& out, const DynamicProperty& bag)
{
    ByteArray bytes;
    // The bag is turned into bytes first because its length has to stand in front of them; readBag
    // takes the two in the same order.
    bag.marshalingByteArray(bytes);
    writeU32(out, std::uint32_t(bytes.size()));
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void writeName(std::ostream& out, const std::string& name)
{
    writeU32(out, std::uint32_t(name.size()));
    out.write(name.data(), std::streamsize(name.size()));
}

// The number after a key's prefix: decimal, no sign, no leading zeros. Keys that carry
// anything else are not entries of the list.
bool indexAfter(const std::string& key, std::size_t prefix, std::uint32_t& index)
{
    // The caller has already matched the prefix, so the key is at least that long and the
    // subtraction cannot wrap. Nine digits at most keep the value below 1,000,000,000, well inside
    // 32 bits. "T0" gives 0 and "T12" gives 12, while "T", "T07" and "T1x" are refused, so no two
    // keys of one prefix share an index.
    const std::size_t digits = key.size() - prefix;
    if (digits == 0 || digits > 9 || (digits > 1 && key[prefix] == '0')) {
        return false;
    }
    index = 0;
    for (std::size_t i = prefix; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9') {
            return false;
        }
        index = index * 10 + std::uint32_t(key[i] - '0');
    }
    return true;
}

bool startsWith(const std::string& key, const char* prefix)
{
    // A key shorter than the prefix compares unequal, so no length test is needed.
    return key.compare(0, std::strlen(prefix), prefix) == 0;
}

bool knownMaterial(const std::string& name)
{
    return bool(Ogre::MaterialManager::getSingleton().getByName(name));
}

double number(const DynamicProperty& bag, const std::string& key)
{
    return bag.get(key).getDouble();
}

// Each light is spread over keys that share a suffix: "lna3" holds the name of light 3, "ltp3" its
// type, "lpx3" its x. The loop finds the name keys and fetches the rest by that suffix, which is
// used as text and never turned into a number. Save writes the same keys.
void readLights(const DynamicProperty& bag, TerraSceneManager& scene)
{
    for (const auto& entry : bag) {
        if (!startsWith(entry.first, "lna")) {
            continue;
        }
        const std::string i = entry.first.substr(3);
        // Worked out before the light is created, so a type outside Ogre's range refuses the file
        // without leaving a half-set light behind.
        const Ogre::Light::LightTypes type = [&] {
            const Integer value = bag.get("ltp" + i).getInteger();
            if (value < Ogre::Light::LT_POINT || value > Ogre::Light::LT_SPOTLIGHT) {
                throw TerraSerializer::FormatError("light type of light " + i);
            }
            return Ogre::Light::LightTypes(value);
        }();
        Ogre::Light* light = scene.createLight(entry.second.getString());
        Ogre::ColourValue colour;
        colour.setAsARGB(Ogre::ARGB(bag.get("ldi" + i).getInteger()));
        light->setDiffuseColour(colour);
        colour.setAsARGB(Ogre::ARGB(bag.get("lsp" + i).getInteger()));
        light->setSpecularColour(colour);
        light->setType(type);
        light->setCastShadows(bag.get("lcs" + i).getInteger() != 0);
        // A light of a scene file stands on its own, not on a node; Ogre 1.12 still honours
        // a light's own position and direction.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        light->setPosition(Ogre::Real(number(bag, "lpx" + i)), Ogre::Real(number(bag, "lpy" + i)),
                           Ogre::Real(number(bag, "lpz" + i)));
        light->setDirection(Ogre::Real(number(bag, "ldx" + i)), Ogre::Real(number(bag, "ldy" + i)),
                            Ogre::Real(number(bag, "ldz" + i)));
#pragma GCC diagnostic pop
        light->setSpotlightInnerAngle(Ogre::Radian(Ogre::Real(number(bag, "lsi" + i))));
        light->setSpotlightOuterAngle(Ogre::Radian(Ogre::Real(number(bag, "lso" + i))));
        light->setSpotlightFalloff(Ogre::Real(number(bag, "lsf" + i)));
        light->setAttenuation(Ogre::Real(number(bag, "lar" + i)), Ogre::Real(number(bag, "lac" + i)),
                              Ogre::Real(number(bag, "lal" + i)), Ogre::Real(number(bag, "laq" + i)));
    }
}

void readParticleSystems(const DynamicProperty& bag, TerraSceneManager& scene)
{
    Particles::ParticleSystemManager* particles = Particles::ParticleSystemManager::getSingletonPtr();
    for (const auto& entry : bag) {
        if (!startsWith(entry.first, "pna")) {
            continue;
        }
        const std::string i = entry.first.substr(3);
        const std::string name = entry.second.getString();
        const std::string templateName = bag.get("ptn" + i).getString();
        // An unknown template costs just this one system; the rest of the scene still loads.
        // Without a particle manager each system is passed over in this way.
        if (!particles || !particles->getParticleSystemTemplate(templateName)) {
            // Once per template: the same scene is entered again and again.
            logOnce("Lost particle file: " + templateName);
            continue;
        }
        // The system hangs on a node of its own under Misc, which destroyWorldGeometry empties.
        // Position and orientation go to the node and the scale to the system itself; Save reads
        // them back from the same two places.
        Particles::ParticleSystem* system = particles->createParticleSystem(name, templateName, &scene);
        auto* node = static_cast<TerraNode*>(scene.getMiscNode().createChildSceneNode(
            name + "_Node", Ogre::Vector3::ZERO, Ogre::Quaternion::IDENTITY));
        node->setAutoUpdateHeight(false);
        node->setPosition(Ogre::Real(number(bag, "ppx" + i)), Ogre::Real(number(bag, "ppy" + i)),
                          Ogre::Real(number(bag, "ppz" + i)));
        system->setScale(Ogre::Vector3(Ogre::Real(number(bag, "psx" + i)), Ogre::Real(number(bag, "psy" + i)),
                                       Ogre::Real(number(bag, "psz" + i))));
        node->setOrientation(Ogre::Real(number(bag, "prw" + i)), Ogre::Real(number(bag, "prx" + i)),
                             Ogre::Real(number(bag, "pry" + i)), Ogre::Real(number(bag, "prz" + i)));
        node->attachObject(system);
        system->start();
    }
}

// The texture already known by that name in any group, else loaded from the default group.
Ogre::TexturePtr lightMapTexture(const std::string& name)
{
    Ogre::TextureManager& textures = Ogre::TextureManager::getSingleton();
    if (Ogre::TexturePtr known = textures.getByName(name)) {
        return known;
    }
    return textures.load(name, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, Ogre::TEX_TYPE_2D,
                         Ogre::MIP_DEFAULT, 1.0f, Ogre::PF_UNKNOWN, false);
}

// The page's own texture and its further ones; the further textures are the cliff
// entity's, in sub-entity order.
void readLightMap(const DynamicProperty& bag, const std::string& i, const std::string& name,
                  TerraSceneManager& scene)
{
    // The textures are gathered in full before the page is touched, so a failure part-way leaves
    // the page as it was. For the suffix 7, "LightMapcs7" is the number of further textures, which
    // are named by "LightMapc7_0", "LightMapc7_1" and so on.
    TilePageMesh::PageLightMaps maps;
    const Integer further = bag.get("LightMapcs" + i).getInteger();
    try {
        maps.terrain = lightMapTexture(name);
        for (Integer k = 0; k < further; ++k) {
            maps.cliffs.push_back(
                lightMapTexture(bag.get("LightMapc" + i + "_" + std::to_string(k)).getString()));
        }
    } catch (const Ogre::Exception& e) {
        // A scene whose light map went missing still shows, only without that page's light.
        logOnce("light map " + name + " not loaded: " + e.getDescription());
        return;
    }
    const Integer px = bag.get("LightMapx" + i).getInteger();
    const Integer py = bag.get("LightMapy" + i).getInteger();
    // The numbers are signed and come from the file, so they are held to the 32-bit unsigned range
    // before the cast; otherwise -1 would turn into a huge page number.
    if (px < 0 || py < 0 || px > Integer(UINT32_MAX) || py > Integer(UINT32_MAX)) {
        return;
    }
    if (TilePageMesh* page = scene.mFloor.GetMeshAsPageCoord(unsigned(px), unsigned(py))) {
        page->applyLightMap(maps);
    }
}

// Two kinds of entry start a piece of work: "meshIdx" keys place a mesh under Misc, "LightMapImg"
// keys light a page. Their companion keys, such as "meshx" or "LightMapcs", match neither prefix
// and are passed over by the loop. The host's listener, when set, is told before each piece.
void readExtras(const DynamicProperty& bag, TerraSceneManager& scene)
{
    for (const auto& entry : bag) {
        if (startsWith(entry.first, "meshIdx")) {
            const std::string i = entry.first.substr(7);
            if (scene.mLoadListener) {
                scene.mLoadListener->onLoading(1);
            }
            TerraNode* node = scene.getMiscNode().QuickAdd(entry.second.getString(), entry.first);
            node->setPosition(Ogre::Real(number(bag, "meshx" + i)), Ogre::Real(number(bag, "meshy" + i)),
                              Ogre::Real(number(bag, "meshz" + i)));
        } else if (startsWith(entry.first, "LightMapImg")) {
            if (scene.mLoadListener) {
                scene.mLoadListener->onLoading(1);
            }
            readLightMap(bag, entry.first.substr(11), entry.second.getString(), scene);
        }
    }
}

} // namespace

namespace {

// A vertex record: four words, three colours of four floats, the sea height and the height.
struct VertexField {
    std::size_t bytes;
    const char* name;
};
constexpr VertexField kVertexFields[] = {
    {2, "vertex surface"},     {2, "vertex layer"},           {2, "vertex layer type"},
    {2, "vertex slope"},       {16, "vertex diffuse colour"}, {16, "vertex highlight colour"},
    {16, "vertex sea colour"}, {4, "vertex sea height"},      {4, "vertex height"}};
// The sum of the sizes above: four words of 2, three colours of 16 and two floats of 4 make 64.
// readVertex sizes its copy by this, so a new field has to change both.
constexpr std::size_t kVertexBytes = 64;
constexpr std::size_t kSlopeEnd = 8;

Ogre::ColourValue loadRGBA(const unsigned char* bytes)
{
    return Ogre::ColourValue(loadFloat(bytes), loadFloat(bytes + 4), loadFloat(bytes + 8),
                             loadFloat(bytes + 12));
}

} // namespace

void TerraSerializer::readVertex(Reader& in, TileVertex& vertex)
{
    // The whole record in one step; a file that ends inside it is read field by field, so
    // that the refusal names the field that is missing.
    unsigned char copy[kVertexBytes];
    const unsigned char* record = in.take(kVertexBytes);
    // The loop reads the same record again from its start, so it relies on a failed take leaving
    // the cursor where it was.
    if (!record) {
        std::size_t at = 0;
        for (const VertexField& field : kVertexFields) {
            readBytes(in, copy + at, field.bytes, field.name);
            at += field.bytes;
            // The slope is judged as soon as its two bytes are in, so a file with both a bad slope
            // and a missing tail is refused for the slope.
            if (at == kSlopeEnd && loadU16(copy + 6) > 3) {
                throw FormatError("vertex slope above 3");
            }
        }
        record = copy;
    }
    const std::uint16_t slope = loadU16(record + 6);
    if (slope > 3) {
        throw FormatError("vertex slope above 3");
    }
    // The offsets follow kVertexFields: surface 0, layer 2, layer type 4, slope 6, diffuse 8,
    // highlight 24, sea colour 40, sea height 56, height 60.
    vertex.SetSurface(loadU16(record));
    // No cliff rule: the file holds the finished heights.
    vertex.SetLayer(std::int16_t(loadU16(record + 2)), loadU16(record + 4), false);
    vertex.SetSlope(slope);
    vertex.SetDiffuse(loadRGBA(record + 8));
    vertex.SetHighlight(loadRGBA(record + 24));
    vertex.SetSea(loadFloat(record + 56), loadRGBA(record + 40));
    vertex.SetHeight(loadFloat(record + 60), false);
}

void TerraSerializer::writeVertex(std::ostream& out, const TileVertex& vertex)
{
    writeU16(out, vertex.GetSurface());
    writeU16(out, std::uint16_t(vertex.GetLayer()));
    writeU16(out, vertex.GetLayerType());
    writeU16(out, vertex.GetSlope());
    writeRGBA(out, vertex.GetDiffuse());
    writeRGBA(out, vertex.GetHighlight());
    writeRGBA(out, vertex.GetSeaColour());
    writeFloat(out, vertex.GetSeaHeight());
    writeFloat(out, vertex.GetHeight());
}

void TerraSerializer::readBaseCell(Reader& in, TileSurface& surface)
{
    surface.setWord(4, readU16(in, "base cell"));
}

void TerraSerializer::writeBaseCell(std::ostream& out, const TileSurface& surface)
{
    writeU16(out, surface.word(4));
}

void TerraSerializer::readTile(Reader& in, Tile& tile)
{
    std::string names[2];
    for (std::string& name : names) {
        const std::uint32_t length = readU32(in, "tile name length");
        // The cap comes before the resize, or a damaged length could ask for up to 4 GiB.
        if (length > MAX_NAME_BYTES) {
            throw FormatError("tile name length over the cap");
        }
        name.resize(length);
        readBytes(in, &name[0], length, "tile name");
    }
    const auto layer = std::int16_t(readU16(in, "tile layer"));
    // Cliff patterns are five letters; any other first name is a custom mesh.
    if (names[0].size() == 5) {
        tile._setCliffMeshName(names[0], names[1]);
    } else {
        tile.SetCustomMeshName(names[0], names[1]);
    }
    tile.SetLayer(layer);
}

// Nothing in the record says whether the names are a cliff's or a custom mesh's. readTile goes by
// the length of the first one, so five characters are reserved for cliffs.
void TerraSerializer::writeTile(std::ostream& out, const Tile& tile)
{
    std::string first;
    std::string second;
    tile.GetCustomMeshName(first, second);
    writeName(out, first);
    writeName(out, second);
    writeU16(out, std::uint16_t(tile.GetLayer()));
}

// A page is stored as four blocks: vertices, base cells, tiles and walk cells, each with x in the
// outer loop and y in the inner. A page of 4 by 4 tiles has 5 x 5 = 25 vertices, 16 base cells, 16
// tiles and 8 x 8 = 64 walk cells.
void TerraSerializer::readPage(Reader& in, TileGroup& page)
{
    const std::uint32_t width = readU32(in, "page W");
    const std::uint32_t height = readU32(in, "page H");
    // The page already has its size from the floor's Resize. The stored size serves as a check,
    // and the loops below can then index by it.
    if (width != std::uint32_t(page.Width()) || height != std::uint32_t(page.Height())) {
        throw FormatError("page W/H unlike the floor's grid");
    }
    for (std::uint16_t x = 0; x <= width; ++x) {
        for (std::uint16_t y = 0; y <= height; ++y) {
            readVertex(in, *page.GetTileVertex(x, y));
        }
    }
    for (std::uint16_t x = 0; x < width; ++x) {
        for (std::uint16_t y = 0; y < height; ++y) {
            readBaseCell(in, *page.GetTile(x, y));
        }
    }
    for (std::uint16_t x = 0; x < width; ++x) {
        for (std::uint16_t y = 0; y < height; ++y) {
            readTile(in, *page.GetTile(x, y));
        }
    }
    for (std::uint16_t cx = 0; cx < 2 * width; ++cx) {
        for (std::uint16_t cy = 0; cy < 2 * height; ++cy) {
            TileGroup::MoveAbleType cell;
            cell.kind = std::int32_t(readU32(in, "walk cell kind"));
            cell.height = readFloat(in, "walk cell height");
            page.setMoveAble(cx, cy, cell);
        }
    }
}

void TerraSerializer::writePage(std::ostream& out, const TileGroup& page)
{
    writeU32(out, std::uint32_t(page.Width()));
    writeU32(out, std::uint32_t(page.Height()));
    for (std::uint16_t x = 0; x < page.XAxisSize(); ++x) {
        for (std::uint16_t y = 0; y < page.YAxisSize(); ++y) {
            writeVertex(out, *page.GetTileVertex(x, y));
        }
    }
    const auto width = std::uint16_t(page.Width());
    const auto height = std::uint16_t(page.Height());
    for (std::uint16_t x = 0; x < width; ++x) {
        for (std::uint16_t y = 0; y < height; ++y) {
            writeBaseCell(out, *page.GetTile(x, y));
        }
    }
    for (std::uint16_t x = 0; x < width; ++x) {
        for (std::uint16_t y = 0; y < height; ++y) {
            writeTile(out, *page.GetTile(x, y));
        }
    }
    for (std::uint16_t cx = 0; cx < 2 * width; ++cx) {
        for (std::uint16_t cy = 0; cy < 2 * height; ++cy) {
            const TileGroup::MoveAbleType& cell = page.getMoveAble(cx, cy);
            writeU32(out, std::uint32_t(cell.kind));
            writeFloat(out, cell.height);
        }
    }
}

// The order of the steps matters: the size is needed to make the pages, the bag sets up the
// materials and cliffs that are referred to by number, and the page records fill the pages last.
void TerraSerializer::readFloor(Reader& in, TileFloor& floor)
{
    floor.ClearMaterials();
    const std::uint32_t width = readU32(in, "floor width");
    const std::uint32_t height = readU32(in, "floor height");
    if (width > MAX_FLOOR_TILES || height > MAX_FLOOR_TILES) {
        throw FormatError("floor width or height over the cap");
    }
    // The factor is 64 + 2 + 10 + 32 = 108 bytes, so a floor of 100 by 100 tiles needs at least
    // 1,080,000 bytes still ahead. Widening to 64 bits before multiplying keeps the product from
    // wrapping.
    if (remainingBelow(in, std::uint64_t(width) * height * kMinBytesPerTile)) {
        throw FormatError("floor width and height beyond the file's end");
    }
    floor.Resize(int(width), int(height));
    floor.ClearCliffs();

    DynamicProperty bag;
    readBag(in, bag, "floor bag");
    // Keyed by number so that entries are added in numeric order whatever order the bag gives; as
    // text, "T10" would come before "T2". writeFloor numbers from 0 without gaps, so the place in
    // the map is the slot.
    std::map<std::uint32_t, std::string> materials;
    std::map<std::uint32_t, std::string> cliffs;
    for (const auto& entry : bag) {
        const std::string& key = entry.first;
        std::uint32_t index = 0;
        if (startsWith(key, "T")) {
            if (indexAfter(key, 1, index)) {
                materials[index] = entry.second.getString();
            } else {
                logLine("floor bag key '" + key + "' ignored");
            }
        } else if (startsWith(key, "C") && key.back() != 'M') {
            if (indexAfter(key, 1, index)) {
                // The key is kept, not its value, because the material sits under the same key
                // with an M added, as in "C3" and "C3M".
                cliffs[index] = key;
            } else {
                logLine("floor bag key '" + key + "' ignored");
            }
        }
    }
    for (const auto& material : materials) {
        if (!knownMaterial(material.second)) {
            logLine("ground material " + std::to_string(material.first) + " '" + material.second +
                    "' unknown, drawn with " + kFallbackMaterial);
            floor.AddMaterial(kFallbackMaterial);
        } else {
            floor.AddMaterial(material.second);
        }
    }
    for (const auto& cliff : cliffs) {
        const std::string prefix = bag.get(cliff.second).getString();
        std::string material = bag.get(cliff.second + "M").getString();
        if (!knownMaterial(material)) {
            logLine("cliff " + std::to_string(cliff.first) + " material '" + material +
                    "' unknown, drawn with " + kFallbackMaterial);
            material = kFallbackMaterial;
        }
        floor.AddCliff(prefix, material);
    }
    if (bag.isExist("Sea")) {
        floor.SetSeaMaterial(bag.get("Sea").getString());
    }

    const std::uint32_t columns = readU32(in, "page columns");
    const std::uint32_t rows = readU32(in, "page rows");
    // Once the counts agree, px and py below stay inside the floor's page grid, which is why the
    // page is dereferenced without a null test.
    if (columns != floor.pageColumns() || rows != floor.pageRows()) {
        throw FormatError("page grid unlike the floor's");
    }
    for (std::uint32_t px = 0; px < columns; ++px) {
        for (std::uint32_t py = 0; py < rows; ++py) {
            readPage(in, *floor.GetMeshAsPageCoord(px, py));
        }
    }
}

void TerraSerializer::writeFloor(std::ostream& out, const TileFloor& floor)
{
    writeU32(out, std::uint32_t(floor.Width()));
    writeU32(out, std::uint32_t(floor.Height()));
    DynamicProperty bag;
    const TileFloor::Materials& materials = floor.GetMaterials();
    for (std::size_t i = 0; i < materials.size(); ++i) {
        bag.set("T" + std::to_string(i), materials[i]);
    }
    const TileFloor::Cliffs& cliffs = floor.GetCliffs();
    for (std::size_t i = 0; i < cliffs.size(); ++i) {
        bag.set("C" + std::to_string(i), cliffs[i].first);
        bag.set("C" + std::to_string(i) + "M", cliffs[i].second);
    }
    bag.set("Sea", floor.GetSeaMaterial());
    writeBag(out, bag);
    writeU32(out, std::uint32_t(floor.pageColumns()));
    writeU32(out, std::uint32_t(floor.pageRows()));
    for (std::size_t px = 0; px < floor.pageColumns(); ++px) {
        for (std::size_t py = 0; py < floor.pageRows(); ++py) {
            writePage(out, *floor.GetMeshAsPageCoord(unsigned(px), unsigned(py)));
        }
    }
}

void TerraSerializer::readHeader(Reader& in, TerraSceneManager& scene)
{
    Ogre::FloatRect range;
    range.left = readFloat(in, "move range");
    range.top = readFloat(in, "move range");
    range.right = readFloat(in, "move range");
    range.bottom = readFloat(in, "move range");
    scene.mCameraCtrl.setMoveRange(range);
    scene.setAmbientLight(readARGB(in, "ambient light"));
    const std::uint32_t mode = readU32(in, "fog mode");
    // FOG_LINEAR is the last of Ogre's fog modes; a larger number is refused before it is cast to
    // the enum.
    if (mode > Ogre::FOG_LINEAR) {
        throw FormatError("fog mode");
    }
    const Ogre::ColourValue fogColour = readARGB(in, "fog colour");
    const float density = readFloat(in, "fog density");
    const float start = readFloat(in, "fog start");
    const float end = readFloat(in, "fog end");
    scene.setFog(Ogre::FogMode(mode), fogColour, density, start, end);
    readFloor(in, scene.mFloor);
}

void TerraSerializer::writeHeader(std::ostream& out, const TerraSceneManager& scene)
{
    const Ogre::FloatRect range = scene.mCameraCtrl.getMoveRange();
    writeFloat(out, range.left);
    writeFloat(out, range.top);
    writeFloat(out, range.right);
    writeFloat(out, range.bottom);
    // Ambient and fog colours are packed to 8 bits a channel, so saving rounds them; vertex
    // colours are written as floats and are not rounded.
    writeU32(out, scene.getAmbientLight().getAsARGB());
    writeU32(out, std::uint32_t(scene.getFogMode()));
    writeU32(out, scene.getFogColour().getAsARGB());
    writeFloat(out, scene.getFogDensity());
    writeFloat(out, scene.getFogStart());
    writeFloat(out, scene.getFogEnd());
    writeFloor(out, scene.mFloor);
}

// Returns false for a wrong magic or a malformed record and lets other exceptions through, in each
// case with an emptied floor. The floor is cleared before the magic is looked at, so even a
// foreign file leaves no old terrain behind.
bool TerraSerializer::Load(const Ogre::DataStreamPtr& stream, TerraSceneManager& scene)
{
    scene.mFloor.Clear();
    char magic[11];
    if (!stream || stream->read(magic, sizeof(magic)) != sizeof(magic) ||
        MAGIC.compare(0, MAGIC.size(), magic, sizeof(magic)) != 0) {
        return false;
    }
    try {
        // The records are read a field at a time: from memory, not through the source's
        // own buffering, which costs a call into it per field.
        const StreamBytes bytes = remainingBytes(*stream);
        Reader in(bytes.data(), bytes.size());
        // Old lights go before readLights runs, since a light of the same name still present would
        // make createLight fail.
        scene.destroyAllLights();
        // The floor has to stand before the bags are read: readLightMap looks up its pages.
        readHeader(in, scene);
        {
            AutoProfile profile("TerraSerializer::Load after init terra");
            DynamicProperty objects;
            readBag(in, objects, "objects bag");
            readLights(objects, scene);
            readParticleSystems(objects, scene);
            // The extra bag is optional: a file may end right before its length.
            DynamicProperty extras;
            char length[4];
            const std::size_t got = in.read(length, sizeof(length));
            // Nothing left means no extra bag, four bytes are its length, and one to three bytes
            // mean the file was cut off.
            if (got == sizeof(length)) {
                readBagBytes(in, ByteOrder::loadLE32(length), extras, "extra bag");
            } else if (got != 0) {
                throw FormatError("truncated at extra bag length");
            }
            readExtras(extras, scene);
        }
    } catch (const FormatError& error) {
        logLine(std::string("scene file refused: ") + error.what());
        scene.mFloor.Clear();
        return false;
    } catch (...) {
        // Errors other than FormatError, such as one raised by Ogre, reach the caller unchanged,
        // after the same clearing of the floor.
        scene.mFloor.Clear();
        throw;
    }
    return true;
}

// The records go to a file beside the target, which is renamed to it at the end, so a failed write
// leaves the target's old contents alone. No extra bag is written; Load accepts a file that ends
// after the objects bag.
bool TerraSerializer::Save(const AString& path, const TerraSceneManager& scene)
{
    const std::string target = path.getString();
    const std::string temporary = target + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            return false;
        }
        out.write(MAGIC.data(), std::streamsize(MAGIC.size()));
        writeHeader(out, scene);

        DynamicProperty objects;
        // getMovableObjects is not const in Ogre, since it makes the collection for a type it has
        // not met yet; the objects themselves are only read here.
        auto& manager = const_cast<TerraSceneManager&>(scene);
        int lightIndex = 0;
        for (const auto& entry : manager.getMovableObjects(TerraLightFactory::FACTORY_TYPE_NAME)) {
            const auto* light = static_cast<const TerraLight*>(entry.second);
            // Lights marked 1 are left out. The index is counted up after this test, so the saved
            // numbers have no gaps.
            if (light->getStatic() == 1) {
                continue;
            }
            const std::string i = std::to_string(lightIndex++);
            objects.set("lna" + i, light->getName());
            objects.set("ldi" + i, Integer(light->getDiffuseColour().getAsARGB()));
            objects.set("lsp" + i, Integer(light->getSpecularColour().getAsARGB()));
            objects.set("ltp" + i, Integer(light->getType()));
            objects.set("lcs" + i, Integer(light->getCastShadows() ? 1 : 0));
            // Derived values are in world space, so a light attached to a node is saved where it
            // stands; readLights puts it back without a node.
            const Ogre::Vector3 position = light->getDerivedPosition();
            const Ogre::Vector3 direction = light->getDerivedDirection();
            objects.set("lpx" + i, double(position.x));
            objects.set("lpy" + i, double(position.y));
            objects.set("lpz" + i, double(position.z));
            objects.set("ldx" + i, double(direction.x));
            objects.set("ldy" + i, double(direction.y));
            objects.set("ldz" + i, double(direction.z));
            objects.set("lsi" + i, double(light->getSpotlightInnerAngle().valueRadians()));
            objects.set("lso" + i, double(light->getSpotlightOuterAngle().valueRadians()));
            objects.set("lsf" + i, double(light->getSpotlightFalloff()));
            objects.set("lar" + i, double(light->getAttenuationRange()));
            objects.set("lac" + i, double(light->getAttenuationConstant()));
            objects.set("lal" + i, double(light->getAttenuationLinear()));
            objects.set("laq" + i, double(light->getAttenuationQuadric()));
        }
        int systemIndex = 0;
        for (const auto& entry :
             manager.getMovableObjects(Particles::ParticleSystemFactory::FACTORY_TYPE_NAME)) {
            const auto* system = static_cast<const Particles::ParticleSystem*>(entry.second);
            const Ogre::SceneNode* node = system->getParentSceneNode();
            // Without a node there is no place to write; such a system is left out.
            if (!node) {
                continue;
            }
            const std::string i = std::to_string(systemIndex++);
            // These values are relative to the parent node. readParticleSystems hangs its nodes
            // under Misc, which is made at the origin without rotation.
            const Ogre::Vector3& position = node->getPosition();
            const Ogre::Quaternion& orientation = node->getOrientation();
            const Ogre::Vector3& scale = system->getScale();
            objects.set("pna" + i, system->getName());
            objects.set("ptn" + i, system->getTemplateName());
            objects.set("ppx" + i, double(position.x));
            objects.set("ppy" + i, double(position.y));
            objects.set("ppz" + i, double(position.z));
            objects.set("psx" + i, double(scale.x));
            objects.set("psy" + i, double(scale.y));
            objects.set("psz" + i, double(scale.z));
            objects.set("prw" + i, double(orientation.w));
            objects.set("prx" + i, double(orientation.x));
            objects.set("pry" + i, double(orientation.y));
            objects.set("prz" + i, double(orientation.z));
        }
        // An empty bag still has its two-byte mark, so its length is never 0.
        writeBag(out, objects);
        // Closing flushes what is still buffered, so the test after it also catches an error that
        // shows up at the last moment, such as a full disk.
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    // This stands outside the block so that the stream is gone before the rename. If the rename
    // fails, the temporary file is removed and false tells the caller.
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace Kest
