#pragma once

#include "KestString.h"

#include <OgreDataStream.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>

namespace Kest {

class TerraSceneManager;
class Tile;
class TileFloor;
class TileGroup;
class TileSurface;
class TileVertex;

// Reads and writes whole terrain scenes ("KestSceneV1"): the header, the tile floor page by
// page, the lights and particle systems, and the optional extra bag of placed meshes and
// page light maps. Little-endian, no gaps, no alignment.
//
// Scene files arrive by download, so every size is checked against the grid the floor
// builds and against what the stream still holds; a refused file leaves an empty floor.
class TerraSerializer {
public:
    // A scene file that cannot be read as one: what names the field that failed.
    class FormatError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Limits on what a file may ask the reader to build before its bytes are seen.
    static constexpr std::uint32_t MAX_FLOOR_TILES = 1024;
    static constexpr std::uint32_t MAX_BAG_BYTES = 64u << 20;
    static constexpr std::uint32_t MAX_NAME_BYTES = 4096;

    // A scene file's bytes in memory and the place reached in them. The records are read
    // a field at a time, some sixteen fields a vertex: from a pointer, not through a
    // stream's virtual read per field.
    class Reader {
    public:
        Reader(const void* bytes, std::size_t size)
            : begin(static_cast<const unsigned char*>(bytes)), at(begin), end(begin + size)
        {
        }
        // Copies up to `count` bytes and moves on by as many; returns how many.
        std::size_t read(void* to, std::size_t count)
        {
            const std::size_t n = std::min(count, std::size_t(end - at));
            if (n > 0) {
                std::memcpy(to, at, n);
                at += n;
            }
            return n;
        }
        // The next `count` bytes, moving past them; null, without moving, when fewer remain.
        const unsigned char* take(std::size_t count)
        {
            if (std::size_t(end - at) < count) {
                return nullptr;
            }
            const unsigned char* taken = at;
            at += count;
            return taken;
        }
        std::size_t size() const { return std::size_t(end - begin); }
        std::size_t tell() const { return std::size_t(at - begin); }

    private:
        const unsigned char* begin;
        const unsigned char* at;
        const unsigned char* end;
    };

    TerraSerializer() = default;
    TerraSerializer(const TerraSerializer&) = default;
    TerraSerializer& operator=(const TerraSerializer&) = default;
    virtual ~TerraSerializer() = default;

    // False for a wrong magic and for a file refused as malformed (logged with its field);
    // the floor is empty then. Errors of the bag, the renderer and the particle library
    // propagate, also with an empty floor.
    static bool Load(const Ogre::DataStreamPtr& stream, TerraSceneManager& scene);
    // Written to a temporary file beside the path and renamed into place; true when every
    // write succeeded.
    static bool Save(const AString& path, const TerraSceneManager& scene);

    // The records; readers raise FormatError on short or inconsistent input.
    static void readVertex(Reader& in, TileVertex& vertex);
    static void writeVertex(std::ostream& out, const TileVertex& vertex);
    static void readBaseCell(Reader& in, TileSurface& surface);
    static void writeBaseCell(std::ostream& out, const TileSurface& surface);
    static void readTile(Reader& in, Tile& tile);
    static void writeTile(std::ostream& out, const Tile& tile);
    static void readPage(Reader& in, TileGroup& page);
    static void writePage(std::ostream& out, const TileGroup& page);
    static void readFloor(Reader& in, TileFloor& floor);
    static void writeFloor(std::ostream& out, const TileFloor& floor);
    static void readHeader(Reader& in, TerraSceneManager& scene);
    static void writeHeader(std::ostream& out, const TerraSceneManager& scene);

    static const std::string MAGIC;
};

} // namespace Kest
