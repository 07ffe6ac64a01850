#pragma once

#include "MessageFields.h"

namespace BattleUI {

using MessageFields::guarded;

// Sends a request of the number with no further keys. Without a connection it is lost, as
// every request is.
void sendRequest(int number);

} // namespace BattleUI
