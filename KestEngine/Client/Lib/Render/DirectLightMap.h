#pragma once

#include "CompileThread.h"
#include "LightMap.h"
#include "OpcodeManager.h"

#include <OgreColourValue.h>
#include <OgreImage.h>
#include <OgreLight.h>
#include <OgreMatrix4.h>
#include <OgreQuaternion.h>
#include <OgreRay.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Ogre {
class Entity;
class SceneManager;
} // namespace Ogre

namespace Kest {

struct PosNormalVB;
class DirectLightMap;

// A light as the bake reads it: copied on the calling thread before any worker starts, so
// that no worker reads the scene graph.
struct BakeLight {
    Ogre::Light::LightTypes type = Ogre::Light::LT_DIRECTIONAL;
    Ogre::Vector3 position = Ogre::Vector3::ZERO;
    Ogre::Vector3 direction = Ogre::Vector3::NEGATIVE_UNIT_Y;
    Ogre::ColourValue diffuse = Ogre::ColourValue::White;
    float range = 100000;
    float constant = 1;
    float linear = 0;
    float quadratic = 0;
    // Full cone angles, in radians.
    float inner = 0;
    float outer = 0;
    float powerScale = 1;

    static BakeLight from(const Ogre::Light& light);
};

// Which triangle bakes each texel of a part for the current light: the first in index
// order whose interior holds the texel's centre and whose point there the light reaches,
// as a walk of the triangles one after another would have it. The workers first claim
// texels with an atomic minimum, then each bakes only the texels its triangles own, so no
// texel is written twice and none needs a lock; the result does not depend on how the
// triangles fell to the workers.
struct TexelClaims {
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    TexelClaims(std::size_t width, std::size_t height);
    // Every texel unclaimed, before the next light.
    void reset();

    std::size_t width;
    std::size_t height;
    // The first index of the owning triangle, per texel (y * width + x).
    std::unique_ptr<std::atomic<std::uint32_t>[]> owner;
    // The triangle whose point gave the texel's occlusion, for an earlier light: the same
    // triangle gives the same point, so its occlusion is not traced again.
    std::vector<std::uint32_t> occludedBy;
};

// The bake task of one worker slot: takes triangles of the part from the shared cursor,
// three indices at a time, until none are left, then hands the slot back. A claiming task
// only marks which texels its triangles own; a baking task bakes them.
struct bakeTriangleThread : CompileThread::Func {
    void operator()() override;

    bool claiming = false;
    const BakeLight* light = nullptr;
    Ogre::PixelBox* resultBox = nullptr;
    Ogre::PixelBox* occlusionBox = nullptr;
    TexelClaims* claims = nullptr;
    const MergeableMesh* mesh = nullptr;
    std::uint32_t indexCount = 0;
    DirectLightMap* lightMap = nullptr;
    int slot = 0;
};

// Bakes the direct light of the scene's static lights into a mesh's light maps: every
// texel of the light-map set becomes a world point and normal, lit by each light through a
// shadow ray in the calling thread's collision world, darkened by ambient occlusion, then
// the buffer gets the ambient, the occlusion, the gap fill and a blur. Texels are baked on
// the four compile workers.
class DirectLightMap : public LightMap {
public:
    struct TexturedPart {
        boost::shared_ptr<MergeableMesh> part;
        Ogre::TexturePtr texture;
        unsigned texCoordSet = 0;
    };

    DirectLightMap(boost::shared_ptr<MergeableMesh> mesh, Ogre::SceneNode* node);
    ~DirectLightMap() override;
    DirectLightMap(const DirectLightMap&) = default;
    DirectLightMap& operator=(const DirectLightMap&) = default;

    // Stores the colour halved, with alpha 1.
    void setAmbientLight(const Ogre::ColourValue& colour);
    virtual void setCheckLightAccessibility(int check) { mCheckLightAccessibility = check; }

    // Bakes every part with the scene's baking lights (see collectLights). False when no
    // texture could be made (a maximum size below 64).
    bool build();
    // The lights that reach the node's box: every directional light, and point and spot
    // lights whose range sphere meets the box, from the static "TerraLight" objects of the
    // scene in name order.
    std::vector<Ogre::Light*> collectLights() const;

    // Marks the texels of the triangle at `first` (its first index) that it would bake
    // for the light, unless an earlier triangle holds them.
    void claimTriangle(const BakeLight& light, TexelClaims& claims, std::uint32_t first,
                       const PosNormalVB& vertex0, const PosNormalVB& vertex1, const PosNormalVB& vertex2,
                       const Ogre::Vector2& uv0, const Ogre::Vector2& uv1, const Ogre::Vector2& uv2);
    // Bakes the light into the texels the triangle at `first` owns: the light's share is
    // added to what the earlier lights left in resultBox, and the texel's occlusion goes
    // into occlusionBox.
    void bakeTriangle(const BakeLight& light, Ogre::PixelBox& resultBox, Ogre::PixelBox& occlusionBox,
                      TexelClaims& claims, std::uint32_t first, const PosNormalVB& vertex0,
                      const PosNormalVB& vertex1, const PosNormalVB& vertex2, const Ogre::Vector2& uv0,
                      const Ogre::Vector2& uv1, const Ogre::Vector2& uv2);
    void bakePixel(const BakeLight& light, const Ogre::Vector3& point, const Ogre::Vector3& normal,
                   Ogre::ColourValue& out);
    void bakePixelAO(const Ogre::Vector3& point, const Ogre::Vector3& normal, Ogre::ColourValue& out);
    // 0 free, 1 through translucent surfaces only, 2 blocked.
    int rayHit(const Ogre::Ray& ray, const Ogre::Vector3& target, float distance, Ogre::ColourValue& colour,
               float& hitDistance);
    void genTxtCroodMap(Ogre::Entity* entity, const boost::shared_ptr<MergeableMesh>& mesh);
    Ogre::ColourValue getMeshPointColor(const std::string& entity, std::uint32_t triangle,
                                        const Ogre::Vector3& weights);
    void addAmbient(Ogre::PixelBox& resultBox);

    // The 17 directions of the occlusion rays, about the surface's up.
    static const std::vector<Ogre::Quaternion>& aoRotations();

private:
    friend struct bakeTriangleThread;

    void buildImpl(const MergeableMesh& part, const Ogre::TexturePtr& texture,
                   const std::vector<BakeLight>& lights);
    // Everything a shadow hit may need of an entity, read here on the calling thread: the
    // workers only look it up.
    void prepareCaches();
    // Posts the tasks and returns once all have handed their slots back, reporting
    // progress meanwhile.
    void runTasks(std::vector<bakeTriangleThread>& tasks);
    // Walks the texels of a triangle whose centres lie inside it: visit(x, y, point, weights)
    // with the texel's world point and barycentric weights.
    template <typename Visit>
    void eachTexel(std::size_t width, std::size_t height, const PosNormalVB& vertex0,
                   const PosNormalVB& vertex1, const PosNormalVB& vertex2, const Ogre::Vector2& uv0,
                   const Ogre::Vector2& uv1, const Ogre::Vector2& uv2, Visit visit) const;

    int mCheckLightAccessibility = 1;
    std::map<std::string, std::vector<TexturedPart>> mMeshCache;
    std::map<std::string, std::shared_ptr<Ogre::Image>> mImageCache;
    Ogre::ColourValue mAmbient = Ogre::ColourValue::Black;
    Ogre::Matrix4 mWorld = Ogre::Matrix4::IDENTITY;
    std::shared_ptr<std::atomic<std::uint32_t>> mDone = std::make_shared<std::atomic<std::uint32_t>>(0);
};

} // namespace Kest
