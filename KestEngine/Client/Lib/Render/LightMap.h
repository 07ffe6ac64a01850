#pragma once

#include <OgrePixelFormat.h>
#include <OgreTexture.h>
#include <OgreVector.h>

#include <boost/shared_ptr.hpp>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Ogre {
class SceneNode;
}

namespace Kest {

class MergeableMesh;

// What the two bakers share: the mesh (whose last texture-coordinate set is the light-map
// set) and the node that places it, one light-map texture per mesh part, the size rule,
// the finishing pixel operations and progress reports. Texels hold half intensities; the
// "LightMap" unit of a material doubles them again.
class LightMap {
public:
    struct State {
        std::uint32_t total = 0;
        std::uint32_t done = 0;
        std::uint32_t lights = 0;
        // 0 while triangles are baked, 1 while gaps are filled.
        std::uint32_t phase = 0;
        std::uint32_t fillTotal = 0;
        std::uint32_t fillDone = 0;
    };

    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void onStateChanged(LightMap* lightMap, const State* state) = 0;
    };

    LightMap(boost::shared_ptr<MergeableMesh> mesh, Ogre::SceneNode* node);
    virtual ~LightMap();
    LightMap(const LightMap&) = default;
    LightMap& operator=(const LightMap&) = default;

    virtual void setIsTerra(bool terra) { mIsTerra = terra; }
    virtual void setPixelsMultiple(float multiple) { mPixelsMultiple = multiple; }
    virtual void setTextureMaxSize(unsigned size) { mTextureMaxSize = size; }
    virtual void setFillPiexl(bool fill) { mFillPixel = fill; }
    void setBlur(bool blur) { mBlur = blur; }
    void setTextureMultiple(int multiple) { mTextureMultiple = multiple; }

    const std::vector<Ogre::TexturePtr>& getLightMaps() const { return mTextures; }
    std::string getMeshName() const;
    const State& getState() const { return mState; }

    void addListener(Listener* listener) { mListeners.insert(listener); }
    void removeListener(Listener* listener) { mListeners.erase(listener); }
    void setListener(const std::set<Listener*>& listeners) { mListeners = listeners; }

    // One texture per part, "LightMap_" + node name + part name. False, with no texture
    // made, when a part's side would be 0 (a maximum size below 64): nothing can be baked.
    bool createTextures();
    void destroyTextures();
    // The texture side for one part (see the size rule in the source).
    unsigned calcAdaptTextureSize(const MergeableMesh* part) const;
    void notifyState();

    // Pixel operations on 32-bit ARGB boxes (one word per pixel, rowPitch words a row).
    void mulPixels(const Ogre::PixelBox& dst, const Ogre::PixelBox& src);
    // Gives each zero pixel the word of the nearest baked pixel within 4 texels along each
    // axis, or opaque black; one progress step per column. Only with filling on.
    void fillInvalidPixels(const Ogre::PixelBox& box);

    static float getTriangleArea(const Ogre::Vector3& a, const Ogre::Vector3& b, const Ogre::Vector3& c);
    static Ogre::Vector3 GetBarycentricCoordinates(const Ogre::Vector2& a, const Ogre::Vector2& b,
                                                   const Ogre::Vector2& c, const Ogre::Vector2& p);
    static Ogre::Vector3 GetBarycentricCoordinates(const Ogre::Vector3& a, const Ogre::Vector3& b,
                                                   const Ogre::Vector3& c, const Ogre::Vector3& p);
    // clamp(trunc(f * n), 0, n - 1).
    static int getPixelCoordinate(float f, unsigned n);
    // Deriche's recursive Gaussian in place; a negative sigma is a percentage of the box's
    // largest side.
    static void blurPixel(const Ogre::PixelBox& box, float sigma);
    static void gaussianBlur(const Ogre::PixelBox& box, float sigmaX, float sigmaY, float sigmaZ);
    static void blurAxis(const Ogre::PixelBox& box, char axis, float sigma);

    // The search order of the gap fill: 80 offsets, nearest first.
    static const std::vector<std::pair<int, int>>& fillOffsets();

protected:
    boost::shared_ptr<MergeableMesh> mMesh;
    Ogre::SceneNode* mNode;
    std::vector<Ogre::TexturePtr> mTextures;
    float mPixelsMultiple = 0.3125f;
    int mTextureMultiple = 2;
    unsigned mTextureMaxSize = 1024;
    bool mFillPixel = true;
    bool mBlur = true;
    bool mIsTerra = false;
    std::set<Listener*> mListeners;
    State mState;
};

// The light-map coordinates (the last set) of vertex i of a part.
Ogre::Vector2 lightMapCoordinate(const MergeableMesh& part, std::uint32_t vertex);

} // namespace Kest
