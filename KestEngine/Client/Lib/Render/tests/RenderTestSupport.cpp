/*
 * Prepares the engine for render tests with textures, a font and an unlit material, and reads back
 * the vertices a sprite set wrote. A test constructs the fixture, takes a camera from it and hands
 * set and camera to buildFrame, which notifies the set, queues it and passes on to readVertices.
 * The resources live in the library's singletons, so the engine base has to be constructed before
 * they are added.
 */
#include "RenderTestSupport.h"

#include "QOREngine.h"
#include "SpriteSet.h"
#include "TerraSceneManager.h"

#include <Ogre.h>
#include <Overlay/OgreFontManager.h>

#include <cstring>

namespace RenderTest {

RenderFixture::RenderFixture() : EngineFixture(false)
{
    auto& groups = Ogre::ResourceGroupManager::getSingleton();
    groups.addResourceLocation(QOR_CONTENT_DIR "/Textures", "FileSystem", kGroup);
    groups.addResourceLocation(QOR_CEGUI_DATA_DIR "/fonts", "FileSystem", kGroup);
    groups.initialiseResourceGroup(kGroup);

    Ogre::FontPtr font = Ogre::FontManager::getSingleton().create(kFont, kGroup);
    font->setType(Ogre::FT_TRUETYPE);
    font->setSource("DejaVuSans.ttf");
    font->setTrueTypeSize(32);
    font->setTrueTypeResolution(96);
    // Printable ASCII. A caption with other characters would find no glyphs in this font.
    font->addCodePointRange(Ogre::Font::CodePointRange(32, 126));

    Ogre::MaterialPtr cells = Ogre::MaterialManager::getSingleton().create(kCellsMaterial, kGroup);
    Ogre::Pass* pass = cells->getTechnique(0)->getPass(0);
    pass->setLightingEnabled(false);
    pass->createTextureUnitState("SpriteCells.png");
    cells->load();
}

Kest::TerraSceneManager& RenderFixture::scene()
{
    return engine->SceneManager();
}

Ogre::Camera* RenderFixture::camera(const std::string& name, const Ogre::Vector3& position,
                                    const Ogre::Quaternion& orientation)
{
    Ogre::Camera* camera = scene().createCamera(name);
    camera->setNearClipDistance(1);
    camera->setAspectRatio(640.0f / 480.0f);
    Ogre::SceneNode* node = scene().getRootSceneNode()->createChildSceneNode(position, orientation);
    node->attachObject(camera);
    // Brings the node's derived transform up to date at once, since a test may use the camera
    // without rendering a frame.
    node->_update(true, false);
    return camera;
}

std::vector<Vertex> buildFrame(Kest::SpriteSet& set, Ogre::Camera* camera)
{
    Ogre::RenderQueue queue;
    set._notifyCurrentCamera(camera);
    set._updateRenderQueue(&queue);
    return readVertices(set);
}

std::vector<Vertex> readVertices(Kest::SpriteSet& set)
{
    Ogre::RenderOperation op;
    set.getRenderOperation(op);
    std::vector<Vertex> result;
    // A set with nothing to draw may have no buffer bound, so leave before asking for one.
    if (!op.vertexData || op.vertexData->vertexCount == 0) {
        return result;
    }
    Ogre::HardwareVertexBufferSharedPtr buffer = op.vertexData->vertexBufferBinding->getBuffer(0);
    const size_t size = buffer->getVertexSize();
    std::vector<unsigned char> bytes(op.vertexData->vertexCount * size);
    buffer->readData(0, bytes.size(), bytes.data());
    // Position takes 12 bytes and colour 4, so a 16-byte vertex ends there and its uv stays zero.
    // A larger one has two more floats at offset 16.
    const bool withUv = size > 16;
    for (size_t i = 0; i < op.vertexData->vertexCount; ++i) {
        const unsigned char* at = &bytes[i * size];
        float position[3];
        Vertex vertex{};
        std::memcpy(position, at, sizeof(position));
        vertex.position = Ogre::Vector3(position[0], position[1], position[2]);
        std::memcpy(&vertex.colour, at + 12, 4);
        if (withUv) {
            float uv[2];
            std::memcpy(uv, at + 16, sizeof(uv));
            vertex.uv = Ogre::Vector2(uv[0], uv[1]);
        }
        result.push_back(vertex);
    }
    return result;
}

Ogre::Quaternion pose(float yawDegrees, float pitchDegrees, float rollDegrees)
{
    // The rightmost factor acts first on a vector: roll, then pitch, then yaw.
    return Ogre::Quaternion(Ogre::Degree(yawDegrees), Ogre::Vector3::UNIT_Y) *
           Ogre::Quaternion(Ogre::Degree(pitchDegrees), Ogre::Vector3::UNIT_X) *
           Ogre::Quaternion(Ogre::Degree(rollDegrees), Ogre::Vector3::UNIT_Z);
}

} // namespace RenderTest
