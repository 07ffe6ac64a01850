#pragma once

#include "Sprite.h"

#include <OgreAxisAlignedBox.h>
#include <OgreBillboardSet.h>
#include <OgreMaterial.h>
#include <OgreMovableObject.h>
#include <OgreQuaternion.h>
#include <OgreRadixSort.h>
#include <OgreRenderable.h>

#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace Ogre {
class IndexData;
class VertexData;
} // namespace Ogre

namespace Kest {

// Many sprites drawn as one renderable: a pool of preallocated sprites split into an
// active and a free list, one dynamic vertex buffer refilled every frame and a static
// index buffer. Besides what a billboard set offers, each sprite has its own anchor, a
// push toward the camera and a reach below the ground, and the normal-billboard mode
// draws each sprite camera-aligned while keeping the depth of its upright plane, so 2D
// figures stand on the terrain and their parts sort right from any camera.
class SpriteSet : public Ogre::MovableObject, public Ogre::Renderable {
public:
    // Told around the set's queueing every frame it is drawn.
    class Listener {
    public:
        virtual void onBeginRender(Ogre::Camera* camera) = 0;
        virtual void onEndRender() = 0;
        virtual ~Listener() = default;
    };

    using SpriteList = std::list<Sprite*>;

    SpriteSet(const std::string& name, unsigned int poolSize, bool externalData);
    ~SpriteSet() override;
    SpriteSet(const SpriteSet&) = delete;
    SpriteSet& operator=(const SpriteSet&) = delete;

    Sprite* createSprite(const Ogre::Vector3& position,
                         const Ogre::ColourValue& colour = Ogre::ColourValue::White);
    Sprite* createSprite(float x, float y, float z,
                         const Ogre::ColourValue& colour = Ogre::ColourValue::White);

protected:
    SpriteSet();
    virtual void increasePool(size_t size);

public:
    virtual int getNumSprites() const;
    virtual void setAutoextend(bool autoextend);
    virtual bool getAutoextend() const;
    virtual void setSortingEnabled(bool sortingEnabled);
    virtual bool getSortingEnabled() const;
    virtual void setPoolSize(size_t size);
    virtual unsigned int getPoolSize() const;
    virtual void clear();
    virtual Sprite* getSprite(unsigned int index) const;
    virtual void removeSprite(Sprite* sprite);
    virtual void removeSprite(unsigned int index);
    virtual void setBillboardRotationType(Ogre::BillboardRotationType rotationType);
    virtual Ogre::BillboardRotationType getBillboardRotationType() const;
    virtual void setDefaultDimensions(float width, float height);
    virtual void setDefaultWidth(float width);
    virtual float getDefaultWidth() const;
    virtual void setDefaultHeight(float height);
    virtual float getDefaultHeight() const;
    virtual void setMaterialName(const std::string& name);
    virtual const std::string& getMaterialName() const;
    virtual void _notifySpriteResized();
    virtual void _notifySpriteRotated();
    virtual bool getCullIndividually() const;
    virtual void setCullIndividually(bool cullIndividual);
    virtual void setBillboardType(Ogre::BillboardType type);
    virtual Ogre::BillboardType getBillboardType() const;
    virtual void setCommonDirection(const Ogre::Vector3& direction);
    virtual const Ogre::Vector3& getCommonDirection() const;
    virtual void setCommonUpVector(const Ogre::Vector3& up);
    virtual const Ogre::Vector3& getCommonUpVector() const;
    virtual void setUseAccurateFacing(bool accurateFacing);
    virtual bool getUseAccurateFacing() const;
    virtual void _updateBounds();
    virtual void _sortSprites(Ogre::Camera* camera);
    virtual Ogre::SortMode _getSortMode() const;
    virtual void setSpritesInWorldSpace(bool worldSpace);
    virtual void setTextureCoords(const Ogre::FloatRect* coords, unsigned short numCoords);
    virtual void setTextureStacksAndSlices(unsigned char stacks, unsigned char slices);
    virtual const Ogre::FloatRect* getTextureCoords(unsigned short* numCoords);
    virtual void setPointRenderingEnabled(bool enabled);
    virtual bool isPointRenderingEnabled() const;

    // Ogre::MovableObject
    const Ogre::String& getMovableType() const override;
    void _notifyCurrentCamera(Ogre::Camera* camera) override;
    const Ogre::AxisAlignedBox& getBoundingBox() const override;
    float getBoundingRadius() const override;
    void _updateRenderQueue(Ogre::RenderQueue* queue) override;
    Ogre::uint32 getTypeFlags() const override;
    void visitRenderables(Ogre::Renderable::Visitor* visitor, bool debugRenderables = false) override;

    // Ogre::Renderable
    const Ogre::MaterialPtr& getMaterial() const override;
    void getRenderOperation(Ogre::RenderOperation& op) override;
    void getWorldTransforms(Ogre::Matrix4* xform) const override;
    Ogre::Real getSquaredViewDepth(const Ogre::Camera* camera) const override;
    const Ogre::LightList& getLights() const override;

    void setAsNormalBillboard(bool normalBillboard) { mNormalBillboard = normalBillboard; }
    bool isNormalBillboard() const { return mNormalBillboard; }
    bool isSpritesInWorldSpace() const { return mWorldSpace; }
    void setFrameListener(Listener* listener) { mListener = listener; }
    Listener* getFrameListener() const { return mListener; }
    // Bounds for sets whose sprites the caller holds (external data).
    void setBounds(const Ogre::AxisAlignedBox& box, float radius);
    // The camera orientation in the set's space, as last noted.
    const Ogre::Quaternion& getCamOrientation() const { return mCamQ; }
    bool isExternalData() const { return mExternalData; }

    // Building a frame's geometry from sprites the caller holds (external data); the set
    // does the same with its active sprites every frame otherwise.
    void beginSprites(unsigned int numSprites = 0);
    void injectSprite(Sprite& sprite);
    void endSprites();

    // The number of sprites written by the last frame.
    unsigned int getNumVisibleSprites() const { return mNumVisible; }

protected:
    // Sphere test of one sprite against the camera, when the set culls individually.
    bool spriteVisible(Ogre::Camera* camera, const Sprite& sprite) const;
    void genSpriteAxes(Ogre::Vector3* x, Ogre::Vector3* y, const Sprite* sprite);
    void genVertOffsets(float width, float height, const Ogre::Vector3& x, const Ogre::Vector3& y,
                        Ogre::Vector3* destination, const Sprite* sprite) const;
    void genVertices(const Ogre::Vector3* offsets, const Sprite& sprite);
    // Normal billboards are made four at a time, one a lane; what each looked like when
    // it was injected is kept, so that a later sprite's listener cannot change what is
    // drawn for it, and the rest are made before the buffer is unlocked.
    struct PendingBillboard {
        float position[3];
        float origin[2];
        float axisX[3];
        float axisY[3];
        float width, height, zOffset, underGround;
        Ogre::uint32 colour;
        Ogre::FloatRect rect;
        float* out;
    };
    void flushPendingBillboards();
    // The sprite's colour in the render system's packed form.
    Ogre::uint32 packedColour(const Sprite& sprite);
    // The sprite's own rectangle, or its cell of the table (the first for an index beyond).
    const Ogre::FloatRect& textureRect(const Sprite& sprite);
    void reportBadTexcoord(size_t index);
    void _createBuffers();
    void _destroyBuffers();

    Ogre::AxisAlignedBox mAABB;
    float mBoundingRadius = 0;
    Ogre::BillboardRotationType mRotationType = Ogre::BBR_TEXCOORD;
    float mDefaultWidth = 100;
    float mDefaultHeight = 100;
    std::string mMaterialName;
    Ogre::MaterialPtr mMaterial;
    bool mAllDefaultSize = true;
    bool mAutoExtend = true;
    bool mSortingEnabled = false;
    bool mAccurateFacing = true;
    bool mAllDefaultRotation = true;
    bool mWorldSpace = false;
    bool mNormalBillboard = true;
    SpriteList mActiveSprites;
    SpriteList mFreeSprites;
    std::vector<Sprite*> mSpritePool;
    Ogre::VertexData* mVertexData = nullptr;
    Ogre::HardwareVertexBufferSharedPtr mMainBuf;
    float* mLockPtr = nullptr;
    Ogre::Vector3 mDefaultOffsets[4];
    Ogre::Camera* mCurrentCamera = nullptr;
    Ogre::Vector3 mCamX = Ogre::Vector3::ZERO;
    Ogre::Vector3 mCamY = Ogre::Vector3::ZERO;
    Ogre::Vector3 mCamDir = Ogre::Vector3::ZERO;
    Ogre::Quaternion mCamQ = Ogre::Quaternion::IDENTITY;
    Ogre::Vector3 mCamPos = Ogre::Vector3::ZERO;
    Ogre::IndexData* mIndexData = nullptr;
    bool mCullIndividual = false;
    std::vector<Ogre::FloatRect> mTextureCoords;
    Ogre::BillboardType mBillboardType = Ogre::BBT_ORIENTED_COMMON;
    Ogre::Vector3 mCommonDirection = Ogre::Vector3::UNIT_Y;
    Ogre::Vector3 mCommonUpVector = Ogre::Vector3::UNIT_Y;
    // Sprites written this frame; never more than the vertex buffer's locked part holds.
    unsigned int mNumVisible = 0;
    bool mPointRendering = false;
    bool mBuffersCreated = false;
    unsigned int mPoolSize = 0;
    bool mExternalData = false;
    Listener* mListener = nullptr;

    // The camera's right and up axes in the set's space.
    Ogre::Vector3 mCamRight = Ogre::Vector3::UNIT_X;
    Ogre::Vector3 mCamUp = Ogre::Vector3::UNIT_Y;
    // Sprites the locked part of the vertex buffer has room for this frame.
    unsigned int mLockedSprites = 0;
    // The current camera's near clip distance, noted once a frame.
    float mNearClip = 0;
    // The colour last packed for the render system, and its packed form.
    Ogre::ColourValue mPackedColourOf = Ogre::ColourValue::White;
    Ogre::uint32 mPackedColour = 0;
    // A texture index beyond the rectangle table is reported once per set.
    bool mReportedBadTexcoord = false;
    PendingBillboard mPending[4];
    unsigned int mPendingCount = 0;

    // Puts a list of sprites in the order of the rendering library's radix sorter by a
    // float key: ascending, equal keys in list order, except equal negative keys, which
    // that sorter hands back reversed; a list already in ascending order stays as it is.
    // Unlike that sorter it copies nothing when the list is already in order, as it
    // mostly is from one frame to the next.
    class Sorter {
    public:
        template <typename Key> void sort(SpriteList& list, Key key);

    private:
        std::vector<float> mKeys;
        std::vector<std::pair<std::uint32_t, Sprite*>> mEntries, mScratch;
    };
    // One sorter for every set: all of them are sorted on the rendering thread.
    static Sorter mRadixSorter;

private:
    void init();
};

// Makes sprite sets for the scene managers under the type "SpriteSet". Parameters:
// "poolSize" (decimal; absent or 0 gives a pool of 20 without external data) and
// "externalData" (a boolean).
class SpriteSetFactory : public Ogre::MovableObjectFactory {
public:
    static const std::string FACTORY_TYPE_NAME;

protected:
    Ogre::MovableObject* createInstanceImpl(const Ogre::String& name,
                                            const Ogre::NameValuePairList* params) override;

public:
    ~SpriteSetFactory() override = default;
    const Ogre::String& getType() const override;
    void destroyInstance(Ogre::MovableObject* object) override;
};

} // namespace Kest
