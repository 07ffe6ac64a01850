/*
 * Places scene nodes on the terrain and keeps them there as it is edited. Moves go through the
 * vector form of setPosition, which applies the tilt before handing the position to Ogre. Height
 * changes enter at NotifyHeightChanged and travel down the subtree, each node deciding by its own
 * flags what to follow.
 */
#include "TerraNode.h"

#include "TerraSceneManager.h"

#include <OgreEntity.h>
#include <OgreNameGenerator.h>
#include <OgreResourceGroupManager.h>

#include <cfloat>

namespace Kest {

namespace {

constexpr float kTile = 64;

} // namespace

TerraNode::TerraNode(Ogre::SceneManager* creator) : Ogre::OctreeNode(creator) {}

TerraNode::TerraNode(Ogre::SceneManager* creator, const Ogre::String& name) : Ogre::OctreeNode(creator, name)
{
}

TerraNode::~TerraNode() = default;

TerraSceneManager& TerraNode::terra() const
{
    // Unchecked cast: these nodes must be created by a TerraSceneManager.
    return static_cast<TerraSceneManager&>(*getCreator());
}

void TerraNode::tiltTo(float x, float z)
{
    const Ogre::Quaternion tilt =
        Ogre::Vector3::UNIT_Y.getRotationTo(terra().getNromalAt(x, z), Ogre::Vector3::ZERO);
    rotate(tilt, Ogre::Node::TS_LOCAL);
}

void TerraNode::setPosition(const Ogre::Vector3& position)
{
    if (mAutoUpdateOrientation) {
        tiltTo(position.x, position.z);
    }
    // The qualified call reaches Ogre's own setter; unqualified, this method would call itself
    // without end.
    Ogre::OctreeNode::setPosition(position);
}

void TerraNode::setPosition(Ogre::Real x, Ogre::Real y, Ogre::Real z)
{
    setPosition(Ogre::Vector3(x, y, z));
}

TerraNode* TerraNode::QuickAdd(const Ogre::String& mesh, const Ogre::String& name)
{
    auto* child =
        static_cast<TerraNode*>(createChildSceneNode(name, Ogre::Vector3::ZERO, Ogre::Quaternion::IDENTITY));
    child->attachObject(
        getCreator()->createEntity(name, mesh, Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME));
    return child;
}

TerraNode* TerraNode::QuickAdd(const Ogre::String& mesh)
{
    // Ogre leaves unnamed nodes without a name, and the entity needs one of its own.
    static Ogre::NameGenerator names("Kest/TerraNode/");
    return QuickAdd(mesh, names.generate());
}

void TerraNode::MoveTo(float x, float z, float height)
{
    float y = height;
    if (height == FLT_MAX) {
        y = terra().getHeightAt(x, z, 0);
    } else {
        // Without this, the next nearby terrain change would overwrite the height just given.
        mAutoUpdateHeight = false;
    }
    setPosition(x, y, z);
}

void TerraNode::NotifyHeightChanged(float x, float z)
{
    const Ogre::Vector3 own = getPosition();
    // Bounds are inclusive: a change at x = 128 reaches nodes from x = 64 to 192.
    if (x - kTile <= own.x && own.x <= x + kTile && z - kTile <= own.z && own.z <= z + kTile) {
        if (mAutoUpdateHeight) {
            setPosition(own.x, terra().getHeightAt(own.x, own.z, 0), own.z);
        }
        if (mAutoUpdateOrientation) {
            tiltTo(own.x, own.z);
        }
    }
    // Tested even when this node is out of reach, since its children may lie within it.
    if (!mNotifyChildUpdateHeight) {
        return;
    }
    for (Ogre::Node* child : getChildren()) {
        if (auto* node = dynamic_cast<TerraNode*>(child)) {
            node->NotifyHeightChanged(x, z);
        }
    }
}

} // namespace Kest
