#pragma once

#include <OgreOctreeNode.h>

#include <string>

namespace Kest {

class TerraSceneManager;

// The scene node of the terrain scene manager: it can stand on the terrain, follow its
// tilt, and pass terrain height changes down its subtree.
class TerraNode : public Ogre::OctreeNode {
public:
    explicit TerraNode(Ogre::SceneManager* creator);
    TerraNode(Ogre::SceneManager* creator, const Ogre::String& name);
    ~TerraNode() override;

    // Ogre's node positions are not virtual: these take over for callers that hold a
    // terrain node, and turn it to the terrain's tilt first when it follows the tilt.
    virtual void setPosition(const Ogre::Vector3& position);
    virtual void setPosition(Ogre::Real x, Ogre::Real y, Ogre::Real z);

    // A child at the origin carrying an entity of the mesh; both take the name (a
    // generated one for the one-argument form).
    virtual TerraNode* QuickAdd(const Ogre::String& mesh, const Ogre::String& name);
    virtual TerraNode* QuickAdd(const Ogre::String& mesh);
    virtual void setAutoUpdateHeight(bool on) { mAutoUpdateHeight = on; }
    virtual bool getAutoUpdateHeight() const { return mAutoUpdateHeight; }
    virtual void setNotifyChildUpdateHeight(bool on) { mNotifyChildUpdateHeight = on; }
    virtual bool getNotifyChildUpdateHeight() const { return mNotifyChildUpdateHeight; }
    virtual void setAutoUpdateOrientation(bool on) { mAutoUpdateOrientation = on; }
    virtual bool getAutoUpdateOrientation() const { return mAutoUpdateOrientation; }
    // Height FLT_MAX stands on the terrain; any other height is kept and ends automatic
    // height.
    virtual void MoveTo(float x, float z, float height);
    // Terrain heights changed around world (x, z): a node within one tile of it follows.
    virtual void NotifyHeightChanged(float x, float z);

private:
    TerraSceneManager& terra() const;
    void tiltTo(float x, float z);

    bool mAutoUpdateOrientation = false;
    bool mAutoUpdateHeight = true;
    bool mNotifyChildUpdateHeight = true;
};

} // namespace Kest
