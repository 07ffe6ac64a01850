#pragma once

#include "KestString.h"

#include <OgreDataStream.h>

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
    static void readVertex(Ogre::DataStream& in, TileVertex& vertex);
    static void writeVertex(std::ostream& out, const TileVertex& vertex);
    static void readBaseCell(Ogre::DataStream& in, TileSurface& surface);
    static void writeBaseCell(std::ostream& out, const TileSurface& surface);
    static void readTile(Ogre::DataStream& in, Tile& tile);
    static void writeTile(std::ostream& out, const Tile& tile);
    static void readPage(Ogre::DataStream& in, TileGroup& page);
    static void writePage(std::ostream& out, const TileGroup& page);
    static void readFloor(Ogre::DataStream& in, TileFloor& floor);
    static void writeFloor(std::ostream& out, const TileFloor& floor);
    static void readHeader(Ogre::DataStream& in, TerraSceneManager& scene);
    static void writeHeader(std::ostream& out, const TerraSceneManager& scene);

    static const std::string MAGIC;
};

} // namespace Kest
