// NOT BUILT YET: placeholder definitions so the library links while its parts are written.
#include "ReplaySerializer.h"

#include "EffectEntityManager.h"
#include "GameEntityManager.h"
#include "Map.h"
#include "Scene.h"

int ReplaySerializerImpl_v1_0::initMap(const DynamicProperty&) { return 0; }
int ReplaySerializerImpl_v1_0::updateObject(const DynamicProperty&) { return 0; }
int ReplaySerializerImpl_v1_0::moveObject(const DynamicProperty&) { return 0; }
int ReplaySerializerImpl_v1_0::deadObject(const DynamicProperty&) { return 0; }
int ReplaySerializerImpl_v1_0::ignoreMessage(const DynamicProperty&) { return 0; }
void ReplaySerializerImpl_v1_0::updateForceBar(double, double) {}
