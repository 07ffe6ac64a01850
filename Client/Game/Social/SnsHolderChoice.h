#pragma once

#include "DynamicProperty.h"
#include "SnsHolderBase.h"

#include <memory>

// The game's one social holder: the game-server relay when the settings hold "SNSMODULE"
// with exactly the text "GS", the service's web page in every other case. Null settings
// (no settings at all) give the web page.
std::unique_ptr<SnsHolderBase> makeSnsHolder(const DynamicProperty* settings);
