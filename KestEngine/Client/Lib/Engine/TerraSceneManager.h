#pragma once

#include <OgreSceneManager.h>

#include <string>

// The terrain scene manager as far as the engine core needs it before the terrain module
// exists: the type "KestTerraSceneManager" registered with the rendering library, so the
// core can create its main scene "KestSM", the camera controller that the frame listener
// tells of window resizes, the sprite sets of the 2D figures and the node the game puts
// its units under. The terrain module builds the rest around them (tiled floor, terrain
// queries, terrain nodes and lights).
namespace Kest {

class SpriteSet;

class TerraCameraCtrl {
public:
    TerraCameraCtrl() = default;
    virtual ~TerraCameraCtrl() = default;
    TerraCameraCtrl(const TerraCameraCtrl&) = default;
    TerraCameraCtrl& operator=(const TerraCameraCtrl&) = default;

    // Re-applies the view range to the attached camera. No camera is ever attached here:
    // attaching one is the terrain camera controller's work.
    virtual void _notifyWindowsResized() {}
};

class TerraSceneManager : public Ogre::SceneManager {
public:
    // The node under the root that holds what the game places at run time.
    static const std::string DYNAMIC_ROOT_NODE_NAME;

    explicit TerraSceneManager(const Ogre::String& name);
    ~TerraSceneManager() override;

    const Ogre::String& getTypeName() const override;

    // Sprite sets, made by the "SpriteSet" factory with the pool size as "poolSize".
    virtual SpriteSet* createSpriteSet(const std::string& name, unsigned int poolSize);
    // Raises the scene manager's item-not-found error for an unknown name.
    virtual SpriteSet* getSpriteSet(const std::string& name) const;
    virtual bool hasSpriteSet(const std::string& name) const;
    virtual void destroySpriteSet(const std::string& name);
    virtual void destroySpriteSet(SpriteSet* spriteSet);
    virtual void destroyAllSpriteSets();

    virtual Ogre::SceneNode& getDynamicRootNode();
    // "Unit" under the dynamic root, made on first use.
    virtual Ogre::SceneNode& getUnitNode();

    TerraCameraCtrl mCameraCtrl;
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
