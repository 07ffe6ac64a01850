/*
 * Bakes a light map by rendering: build sets up one camera and one render target, runs the parts
 * of the mesh through them and tears them down again. For each part, buildImpl collects colours in
 * a plain memory buffer, bakeTriangle finds the texels a triangle covers, and bakePixel moves the
 * camera to each one and averages what it sees. The camera, the render target and the read-back
 * buffer are members shared by these steps, so the baking methods work only while build is
 * running. Gap filling, texture creation and progress reports come from the LightMap base.
 */
#include "GlobalLightMap.h"

#include "MergeableMesh.h"

#include <OgreCamera.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreImage.h>
#include <OgreRenderTexture.h>
#include <OgreResourceGroupManager.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <OgreTextureManager.h>
#include <OgreViewport.h>

#include <algorithm>

namespace Kest {

GlobalLightMap::GlobalLightMap(boost::shared_ptr<MergeableMesh> mesh, Ogre::SceneNode* node)
    : LightMap(std::move(mesh), node)
{
}

GlobalLightMap::~GlobalLightMap() = default;

bool GlobalLightMap::build(int)
{
    // Removing this object's textures from the manager first means createTextures cannot find them
    // by name and makes fresh ones.
    destroyTextures();
    if (!createTextures()) {
        return false;
    }
    Ogre::SceneManager* scene = mNode->getCreator();
    const Ogre::AxisAlignedBox& box = mNode->_getWorldAABB();
    const float radius =
        std::sqrt(std::max(box.getMinimum().squaredLength(), box.getMaximum().squaredLength()));
    // The list only supplies the light count for the progress state; the baking itself never reads
    // it.
    Ogre::LightList lights;
    scene->_populateLightList(box.getCenter(), radius, lights);

    // Camera and render texture have fixed names, which Ogre requires to be unique, so both must
    // be gone again before another build can create them.
    mCamera = scene->createCamera("RadiosityCamera");
    mCamera->setFOVy(Ogre::Degree(kFieldOfViewDegrees));
    mCamera->setNearClipDistance(0.05f);
    mCamera->setAspectRatio(1);
    Ogre::SceneNode* eye = scene->getRootSceneNode()->createChildSceneNode();
    eye->attachObject(mCamera);
    mRenderTexture = Ogre::TextureManager::getSingleton().createManual(
        "RttRadiosity", Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, Ogre::TEX_TYPE_2D, kViewSize,
        kViewSize, 0, Ogre::PF_A8R8G8B8, Ogre::TU_RENDERTARGET);
    mRenderTarget = mRenderTexture->getBuffer()->getRenderTarget();
    Ogre::Viewport* viewport = mRenderTarget->addViewport(mCamera, 0);
    viewport->setClearEveryFrame(true);
    viewport->setBackgroundColour(Ogre::ColourValue::Black);
    viewport->setOverlaysEnabled(false);

    // The mesh itself comes first, then its sub-meshes, the same order createTextures uses;
    // mTextures[i] belongs to parts[i] only because of that.
    std::vector<const MergeableMesh*> parts{mMesh.get()};
    for (const boost::shared_ptr<MergeableMesh>& sub : mMesh->m_SubMeshes) {
        parts.push_back(sub.get());
    }
    mState = State();
    for (const MergeableMesh* part : parts) {
        mState.total += std::uint32_t(part->m_Indices.size() / 3);
    }
    mState.lights = std::uint32_t(lights.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        buildImpl(*parts[i], mTextures[i]);
    }

    // The order matters: the viewport refers to the camera and the node holds it, so both let go
    // before the camera is destroyed. The render target belongs to the texture's buffer, so its
    // pointer is dropped before the texture is removed.
    mRenderTarget->removeAllViewports();
    eye->detachAllObjects();
    scene->destroySceneNode(eye);
    scene->destroyCamera(mCamera);
    mCamera = nullptr;
    mRenderTarget = nullptr;
    Ogre::TextureManager::getSingleton().remove(mRenderTexture->getName(), mRenderTexture->getGroup());
    mRenderTexture.reset();
    mView.clear();
    return true;
}

void GlobalLightMap::buildImpl(const MergeableMesh& part, const Ogre::TexturePtr& texture)
{
    const std::size_t width = texture->getWidth();
    const std::size_t height = texture->getHeight();
    // Zero marks a texel that no triangle has written. Baked colours have alpha 1, so even a black
    // one is 0xFF000000 and cannot be mistaken for a gap.
    std::vector<std::uint32_t> texels(width * height, 0);
    const Ogre::PixelBox box(std::uint32_t(width), std::uint32_t(height), 1, Ogre::PF_A8R8G8B8,
                             texels.data());
    if (part.m_TexCoordSetCount > 0) {
        for (std::size_t i = 0; i + 2 < part.m_Indices.size(); i += 3) {
            const std::uint32_t a = part.m_Indices[i];
            const std::uint32_t b = part.m_Indices[i + 1];
            const std::uint32_t c = part.m_Indices[i + 2];
            bakeTriangle(box, part.m_Vertices[a], part.m_Vertices[b], part.m_Vertices[c],
                         lightMapCoordinate(part, a), lightMapCoordinate(part, b),
                         lightMapCoordinate(part, c));
            ++mState.done;
            notifyState();
        }
    }
    // Gaps are closed in memory before the upload, so the texture receives the finished texels in
    // one copy.
    fillInvalidPixels(box);
    texture->getBuffer()->blitFromMemory(box);

    // The last part's map as an RGB picture, for looking at; one file per part, not per texel.
    Ogre::Image picture(Ogre::PF_R8G8B8, std::uint32_t(width), std::uint32_t(height));
    Ogre::PixelUtil::bulkPixelConversion(box, picture.getPixelBox());
    picture.save("1.png");
}

void GlobalLightMap::bakeTriangle(const Ogre::PixelBox& box, const PosNormalVB& vertex0,
                                  const PosNormalVB& vertex1, const PosNormalVB& vertex2,
                                  const Ogre::Vector2& uv0, const Ogre::Vector2& uv1,
                                  const Ogre::Vector2& uv2)
{
    const auto width = unsigned(box.getWidth());
    const auto height = unsigned(box.getHeight());
    // The triangle's UV bounds become an inclusive texel range: u from 0.25 to 0.5 on a width of
    // 64 gives columns 16 to 32.
    const int x0 = getPixelCoordinate(std::min({uv0.x, uv1.x, uv2.x}), width);
    const int x1 = getPixelCoordinate(std::max({uv0.x, uv1.x, uv2.x}), width);
    const int y0 = getPixelCoordinate(std::min({uv0.y, uv1.y, uv2.y}), height);
    const int y1 = getPixelCoordinate(std::max({uv0.y, uv1.y, uv2.y}), height);
    const Ogre::Matrix4& world = mNode->_getFullTransform();
    for (int x = x0; x <= x1; ++x) {
        for (int y = y0; y <= y1; ++y) {
            const Ogre::Vector2 p((float(x) + 0.5f) / float(width), (float(y) + 0.5f) / float(height));
            const Ogre::Vector3 w = GetBarycentricCoordinates(uv0, uv1, uv2, p);
            // Weights of exactly zero pass, so a texel centre on an edge shared by two triangles
            // is baked twice and the later triangle's colour stays. A triangle with almost no UV
            // area gets weights (0, 0, 1) and fills its whole range from its third vertex.
            if (w.x < 0 || w.y < 0 || w.z < 0) {
                continue;
            }
            const Ogre::Vector3 point = (world * vertex0.position) * w.x + (world * vertex1.position) * w.y +
                                        (world * vertex2.position) * w.z;
            const Ogre::Vector3 normal =
                (vertex0.normal * w.x + vertex1.normal * w.y + vertex2.normal * w.z).normalisedCopy();
            reinterpret_cast<std::uint32_t*>(box.data)[std::size_t(y) * box.rowPitch + std::size_t(x)] =
                bakePixel(point, normal).getAsARGB();
        }
    }
}

Ogre::ColourValue GlobalLightMap::bakePixel(const Ogre::Vector3& point, const Ogre::Vector3& normal)
{
    Ogre::SceneNode* eye = mCamera->getParentSceneNode();
    eye->setPosition(point);
    eye->setDirection(normal, Ogre::Node::TS_WORLD);
    // The render has to finish its submission here, before the blit below reads the texture back.
    mRenderTarget->update(true);

    mView.resize(std::size_t(kViewSize) * kViewSize);
    const Ogre::PixelBox view(kViewSize, kViewSize, 1, Ogre::PF_A8R8G8B8, mView.data());
    mRenderTexture->getBuffer()->blitToMemory(view);
    double red = 0;
    double green = 0;
    double blue = 0;
    // Each picture pixel counts the same, whatever its angle to the normal. With half of the
    // 360000 pixels white and half black, red sums to 45900000, and dividing by 255 * 360000 gives
    // 0.5.
    for (std::uint32_t word : mView) {
        red += (word >> 16) & 0xFF;
        green += (word >> 8) & 0xFF;
        blue += word & 0xFF;
    }
    const double scale = 1.0 / (255.0 * double(mView.size()));
    return Ogre::ColourValue(float(red * scale), float(green * scale), float(blue * scale), 1);
}

} // namespace Kest
