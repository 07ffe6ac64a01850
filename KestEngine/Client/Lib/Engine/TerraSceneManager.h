#pragma once

#include <OgreSceneManager.h>

#include <string>

// The terrain scene manager as far as the engine core needs it before the terrain module
// exists: the type "KestTerraSceneManager" registered with the rendering library, so the
// core can create its main scene "KestSM", and the camera controller that the frame
// listener tells of window resizes. The terrain module replaces these classes with the
// full ones (tiled floor, terrain queries, terrain nodes and lights).
namespace Kest {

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
    explicit TerraSceneManager(const Ogre::String& name);
    ~TerraSceneManager() override;

    const Ogre::String& getTypeName() const override;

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
