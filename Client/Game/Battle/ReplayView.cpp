// NOT BUILT YET: placeholder definitions so the library links while its parts are written.
#include "ReplaySerializer.h"

#include "EffectEntityManager.h"
#include "GameEntityManager.h"
#include "Map.h"
#include "Scene.h"

int ReplaySerializerImpl_v1_0::setMusic(const DynamicProperty&) { return 0; }
int ReplaySerializerImpl_v1_0::repeatBattleStart(const DynamicProperty&) { return 0; }
int ReplaySerializerImpl_v1_0::onUpdateMyRoleID(const std::string&, const DynamicProperty&) { return 0; }
int ReplaySerializerImpl_v1_0::updateFieldInfo() { return 0; }
Kest::InputResult ReplaySerializerImpl_v1_0::keyPressed(const OIS::KeyEvent&) { return Kest::InputResult::NotHandled; }
Kest::InputResult ReplaySerializerImpl_v1_0::keyReleased(const OIS::KeyEvent&) { return Kest::InputResult::NotHandled; }
