#pragma once

namespace Ogre {
class SceneNode;
}

namespace Kest {

// Tears a scene sub-tree down: child nodes and what is attached anywhere below the node.
class NodeHelper {
public:
    explicit NodeHelper(Ogre::SceneNode* node) : mNode(node) {}

    // Destroys every child node and every object attached to the node or below it that
    // its scene manager made; objects made elsewhere are only detached. The node stays.
    void destroyAllRecursive();

private:
    Ogre::SceneNode* mNode;
};

} // namespace Kest
