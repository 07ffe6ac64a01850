#pragma once

#include <string>

namespace Kest {
class TerraSceneManager;
}
namespace Ogre {
class SceneNode;
}

// What the world's objects share of the engine: its terrain scene manager (null before the
// game window exists) and the particle templates it has loaded.
namespace WorldScene {

Kest::TerraSceneManager* engineScene();

// Whether the particle template is loaded. Templates are named by server data: one that is
// not is reported with one log line per name (`who` says which object asked), however
// often it is asked for.
bool knownParticleTemplate(const std::string& name, const char* who);

// Destroys the node's children, then the node (through its parent when it has one).
void destroyNode(Ogre::SceneNode* node);

} // namespace WorldScene
