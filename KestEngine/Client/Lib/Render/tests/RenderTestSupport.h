#pragma once

#include "EngineTestSupport.h"

#include <OgreColourValue.h>
#include <OgreQuaternion.h>
#include <OgreVector.h>

#include <string>
#include <vector>

namespace Ogre {
class Camera;
class SceneNode;
} // namespace Ogre

namespace Kest {
class SpriteSet;
class TerraSceneManager;
} // namespace Kest

namespace RenderTest {

constexpr const char* kGroup = "QorRenderTest";
// A TrueType font of Debian's GUI data, as an overlay font.
constexpr const char* kFont = "QorRenderTestFont";
// The generated sheet of numbered cells, as an unlit material that writes depth.
constexpr const char* kCellsMaterial = "QorRenderTest/Cells";

// The engine with its game window (no GUI), the generated content and the test font.
struct RenderFixture : EngineTest::EngineFixture {
    RenderFixture();
    Kest::TerraSceneManager& scene();
    // A camera of its own on a node at the position, turned by the orientation.
    Ogre::Camera* camera(const std::string& name, const Ogre::Vector3& position,
                         const Ogre::Quaternion& orientation = Ogre::Quaternion::IDENTITY);
};

struct Vertex {
    Ogre::Vector3 position;
    Ogre::uint32 colour;
    Ogre::Vector2 uv;
};

// What the set wrote for the camera: notified of it and queued once, as a frame does.
std::vector<Vertex> buildFrame(Kest::SpriteSet& set, Ogre::Camera* camera);
// The vertices the last frame wrote, read back from the vertex buffer.
std::vector<Vertex> readVertices(Kest::SpriteSet& set);

// Pitch (about +X) then yaw (about +Y) then roll, in the usual camera order.
Ogre::Quaternion pose(float yawDegrees, float pitchDegrees, float rollDegrees = 0);

} // namespace RenderTest
