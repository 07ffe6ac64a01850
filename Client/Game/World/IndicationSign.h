#pragma once

#include "EventManager.h"

namespace Kest {
class TerraNode;
}
namespace Particles {
class ParticleSystem;
}

// The move-target marker: the particle effect "Movelogo" on the ground where the player's
// walk ends. Its node "MouseTargetNode" and system "MouseTargetNodeMoveFlag" belong to the
// scene, which destroys them with the children of its misc node; so one scene holds one
// marker. The click manager holds it. Main thread only.
class IndicationSign : public SafeSubscriber {
public:
    static constexpr const char* kNodeName = "MouseTargetNode";
    static constexpr const char* kSystemName = "MouseTargetNodeMoveFlag";
    static constexpr const char* kTemplate = "Movelogo";

    // Builds the node and, when the template is loaded, the particle system (not started).
    void init();
    // Puts the marker on the ground at (x, z) and starts the effect again.
    void showAt(float x, float z);

    Kest::TerraNode* getNode() const { return mNode; }
    Particles::ParticleSystem* getParticleSystem() const { return mSystem; }

private:
    Kest::TerraNode* mNode = nullptr;
    Particles::ParticleSystem* mSystem = nullptr;
};
