// NOT BUILT YET: placeholder definitions so the library links while its parts are written.
#include "ReplaySerializer.h"

#include "EffectEntityManager.h"
#include "GameEntityManager.h"
#include "Map.h"
#include "Scene.h"

int ReplaySerializerImpl_v1_0::skillPrepare(const DynamicProperty&) { return 0; }
int ReplaySerializerImpl_v1_0::skillCast(const DynamicProperty&) { return 0; }
int ReplaySerializerImpl_v1_0::skillPerform(const DynamicProperty&) { return 0; }
int ReplaySerializerImpl_v1_0::skillStop(const DynamicProperty&) { return 0; }
int ReplaySerializerImpl_v1_0::buffPerform(const DynamicProperty&) { return 0; }
int ReplaySerializerImpl_v1_0::buffStop(const DynamicProperty&) { return 0; }
int ReplaySerializerImpl_v1_0::playEffect(const DynamicProperty&) { return 0; }
