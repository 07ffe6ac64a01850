// NOT BUILT YET: placeholder definitions so the library links while its parts are written.
#include "ReplaySerializer.h"

#include "EffectEntityManager.h"
#include "GameEntityManager.h"
#include "Map.h"
#include "Scene.h"

ReplaySerializer::ReplaySerializer(const DynamicProperty&) {}
ReplaySerializer::~ReplaySerializer() = default;
int ReplaySerializer::onBattleMessages(const std::string&, const DynamicProperty&) { return 0; }
const char* const ReplaySerializerImpl_v1_0::kKeyListenerName = "BattleKey";
ReplaySerializerImpl_v1_0::ReplaySerializerImpl_v1_0(bool isLive, double startValue) : mIsLive(isLive), mStartValue(startValue) {}
ReplaySerializerImpl_v1_0::~ReplaySerializerImpl_v1_0() = default;
int ReplaySerializerImpl_v1_0::consumeMessages(const DynamicProperty&) { return 0; }
bool ReplaySerializerImpl_v1_0::frameRenderingQueued(const Ogre::FrameEvent&) { return true; }
void ReplaySerializerImpl_v1_0::dispatch(const DynamicProperty&) {}
bool ReplaySerializerImpl_v1_0::beforeStart() const { return true; }
GameEntity* ReplaySerializerImpl_v1_0::findCombatant(const char*, double) const { return nullptr; }
