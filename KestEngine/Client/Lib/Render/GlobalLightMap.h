#pragma once

#include "LightMap.h"

#include <OgreColourValue.h>
#include <OgreTexture.h>

namespace Ogre {
class Camera;
class RenderTarget;
} // namespace Ogre

namespace Kest {

struct PosNormalVB;

// The render-to-texture baker: for every texel of the light-map set it renders the scene
// from the texel's world point along the surface normal with a wide camera and takes the
// average of the picture as the light gathered there. It bakes on the calling thread, with
// no workers, supersampling, ambient, occlusion or blur.
class GlobalLightMap : public LightMap {
public:
    // The camera's vertical field of view: a perspective camera cannot see 180 degrees.
    static constexpr float kFieldOfViewDegrees = 150;
    static constexpr unsigned kViewSize = 600;

    GlobalLightMap(boost::shared_ptr<MergeableMesh> mesh, Ogre::SceneNode* node);
    ~GlobalLightMap() override;
    GlobalLightMap(const GlobalLightMap&) = default;
    GlobalLightMap& operator=(const GlobalLightMap&) = default;

    // The pass count is not used. False when no texture could be made.
    bool build(int passes);
    void buildImpl(const MergeableMesh& part, const Ogre::TexturePtr& texture);
    void bakeTriangle(const Ogre::PixelBox& box, const PosNormalVB& vertex0, const PosNormalVB& vertex1,
                      const PosNormalVB& vertex2, const Ogre::Vector2& uv0, const Ogre::Vector2& uv1,
                      const Ogre::Vector2& uv2);
    Ogre::ColourValue bakePixel(const Ogre::Vector3& point, const Ogre::Vector3& normal);

private:
    Ogre::Camera* mCamera = nullptr;
    Ogre::TexturePtr mRenderTexture;
    Ogre::RenderTarget* mRenderTarget = nullptr;
    std::vector<std::uint32_t> mView;
};

} // namespace Kest
