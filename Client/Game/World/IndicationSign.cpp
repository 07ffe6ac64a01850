/*
 * Marks a point on the ground with a particle effect. Call init once a scene exists; showAt then
 * moves the node to the terrain height at the point and starts the effect there.
 */
#include "IndicationSign.h"

#include "Particles/ParticleSystemManager.h"
#include "TerraNode.h"
#include "TerraSceneManager.h"
#include "WorldScene.h"

void IndicationSign::init()
{
    Kest::TerraSceneManager* scene = WorldScene::engineScene();
    if (!scene) {
        return;
    }
    mNode = static_cast<Kest::TerraNode*>(scene->getMiscNode().createChildSceneNode(
        kNodeName, Ogre::Vector3::ZERO, Ogre::Quaternion::IDENTITY));
    Particles::ParticleSystemManager* particles = Particles::ParticleSystemManager::getSingletonPtr();
    // With no manager or an unknown template the node stays bare, and showAt merely moves it.
    if (particles && WorldScene::knownParticleTemplate(kTemplate, "IndicationSign")) {
        mSystem = particles->createParticleSystem(kSystemName, kTemplate, scene);
        mNode->attachObject(mSystem);
    }
}

void IndicationSign::showAt(float x, float z)
{
    Kest::TerraSceneManager* scene = WorldScene::engineScene();
    if (!mNode || !scene) {
        return;
    }
    mNode->MoveTo(x, z, scene->getHeightAt(x, z, 1));
    if (mSystem) {
        mSystem->start();
    }
}
