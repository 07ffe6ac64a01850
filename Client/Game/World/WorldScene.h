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

// The ground of the current scene, in world units: x from 0 to the terrain floor's width, z
// from 0 to its depth; without a floor, Kest::SceneNumbers::kReach each way.
double groundWidth();
double groundDepth();
// Whether (x, z) lies on the scene's ground, its edges included. Every number from outside
// (a server's message, a replay, an event a script fires) that becomes a place on the ground
// passes here where it arrives: one that does not is refused, so that no entity, effect,
// marker or barrier is put where a float cannot hold it.
bool onGround(double x, double z);
// Whether (x, z) may name a ground point in a server's move: on the ground, or at 0 or below
// on an axis, which the server's moves use for "no place" (within kReach still), but never
// past the ground's far edges.
bool groundOrNowhere(double x, double z);

// Whether the particle template is loaded. Templates are named by server data: one that is
// not is reported with one log line per name (`who` says which object asked), however
// often it is asked for.
bool knownParticleTemplate(const std::string& name, const char* who);

// Destroys the node's children, then the node (through its parent when it has one).
void destroyNode(Ogre::SceneNode* node);

} // namespace WorldScene
