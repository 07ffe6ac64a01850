// NOT BUILT YET: placeholder definitions so the library links while its parts are written.
#include "ReplaySerializer.h"

#include "EffectEntityManager.h"
#include "GameEntityManager.h"
#include "Map.h"
#include "Scene.h"

int ReplaySerializerImpl_v1_0::battleReport(const DynamicProperty&) { return 0; }
std::string ReplaySerializerImpl_v1_0::expandNamePlaceholders(const std::string& text) const { return text; }
