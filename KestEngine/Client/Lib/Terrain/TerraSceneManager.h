#pragma once

#include "OpcodeManager.h"
#include "TerraCamera.h"
#include "TerraNode.h"
#include "TileFloor.h"
#include "TileGroup.h"

#include <OgreOctreeSceneManager.h>
#include <OgreSceneManager.h>

#include <string>

// The scene manager of every game scene: an octree scene manager carrying the tile floor
// as its world geometry, answering terrain height, normal and segment queries, and keeping
// the "DynamicObjects" tree ("Unit" and "Misc") for what the game places at run time.
namespace Kest {

class SpriteSet;
class TerraLight;

class TerraSceneManager : public Ogre::OctreeSceneManager, public CollisionScene {
public:
    // The host's progress hook during long loads (once per page built, per mesh read).
    class TerraLoadListener {
    public:
        virtual ~TerraLoadListener() = default;
        virtual void onLoading(int step) = 0;
    };

    static constexpr int SKY_HEIGHT = 3000;
    static const std::string DYNAMIC_ROOT_NODE_NAME;

    explicit TerraSceneManager(const Ogre::String& name);
    ~TerraSceneManager() override;
    TerraSceneManager(const TerraSceneManager&) = delete;
    TerraSceneManager& operator=(const TerraSceneManager&) = delete;

    const Ogre::String& getTypeName() const override;
    // Every node of this manager is a terrain node.
    Ogre::SceneNode* createSceneNodeImpl() override;
    Ogre::SceneNode* createSceneNodeImpl(const Ogre::String& name) override;

    // Every light of this manager is a "TerraLight" movable object; Ogre's own light
    // collection stays empty.
    Ogre::Light* createLight(const Ogre::String& name) override;
    Ogre::Light* createLight() override;
    Ogre::Light* getLight(const Ogre::String& name) const override;
    bool hasLight(const Ogre::String& name) const override;
    void destroyLight(const Ogre::String& name) override;
    void destroyLight(Ogre::Light* light) override;
    void destroyAllLights() override;

    // A Kest::TerraRaySceneQuery: the terrain first, then the objects.
    Ogre::RaySceneQuery* createRayQuery(const Ogre::Ray& ray, Ogre::uint32 mask = 0xFFFFFFFF) override;

    // The first terrain point met going from start towards end (the end gives only the
    // direction); a miss writes (-1, -1, -1). result may be null.
    virtual bool intersectSegment(const Ogre::Vector3& start, const Ogre::Vector3& end, Ogre::Vector3* result,
                                  TileGroup::UnMoveAbleEmun kind);

    // Sprite sets, made by the "SpriteSet" factory with the pool size as "poolSize".
    virtual SpriteSet* createSpriteSet(const std::string& name, unsigned int poolSize);
    // Raises the scene manager's item-not-found error for an unknown name.
    virtual SpriteSet* getSpriteSet(const std::string& name) const;
    virtual bool hasSpriteSet(const std::string& name) const;
    virtual void destroySpriteSet(const std::string& name);
    virtual void destroySpriteSet(SpriteSet* spriteSet);
    virtual void destroyAllSpriteSets();
    virtual void destroyLight(TerraLight* light);

    // Loads a scene file. The name is opened only through the resource system (the world
    // group first, then any group); absolute names, ".." and names not ending in ".scene"
    // are refused with a log line and the load error.
    void prepareWorldGeometry(const Ogre::String& fileName) override;
    void prepareWorldGeometry(Ogre::DataStreamPtr& stream, const Ogre::String& typeName = Ogre::BLANKSTRING) override;
    // Prepare, then build.
    void setWorldGeometry(const Ogre::String& fileName) override;
    void setWorldGeometry(Ogre::DataStreamPtr& stream, const Ogre::String& typeName = Ogre::BLANKSTRING) override;

    // Builds the loaded floor under "Terra", hidden until the host shows it.
    virtual void buildWorldGeometry();
    // Takes the floor out of the scene and empties "Misc" and the move range; "Unit",
    // "Terra" and the sprite sets stay.
    virtual void destroyWorldGeometry();
    virtual void setWorldGeometryVisiable(bool visible);
    // -1 where no page lies.
    virtual float getHeightAt(float x, float z, TileGroup::UnMoveAbleEmun kind);
    // Up where no page lies.
    virtual Ogre::Vector3 getNromalAt(float x, float z);

    // The node of that name as a terrain node (null for a node of another type).
    virtual TerraNode* getTerraNode(const Ogre::String& name);
    virtual TerraNode& getDynamicRootNode();
    // "Unit" and "Misc" under the dynamic root, made on first use with automatic height off.
    virtual TerraNode& getUnitNode();
    virtual TerraNode& getMiscNode();

    // CollisionScene: the floor's pages as one mesh, and each page's static-object and cliff
    // entities.
    boost::shared_ptr<MergeableMesh> collisionGround() const override;
    std::vector<std::string> staticEntityNames() const override;

    Ogre::SceneNode* mTerraNode = nullptr;
    TileFloor mFloor;
    TerraCameraCtrl mCameraCtrl;
    TerraLoadListener* mLoadListener = nullptr;

protected:
    // Ogre's rule, over the terrain lights.
    void findLightsAffectingFrustum(const Ogre::Camera* camera) override;

private:
    TerraNode& dynamicChild(const std::string& name);
};

class TerraSceneManagerFactory : public Ogre::SceneManagerFactory {
public:
    static const std::string FACTORY_TYPE_NAME;

    Ogre::SceneManager* createInstance(const Ogre::String& instanceName) override;
    void destroyInstance(Ogre::SceneManager* instance) override;

protected:
    void initMetaData() const override;
};

} // namespace Kest
