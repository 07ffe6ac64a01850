#pragma once

#include <ace/Log_Msg.h>

namespace Kest {

// The connection's log lines go through ACE's logging with its "(%t)[%T] " prefix (thread
// id, time of day). Outside text is only ever an argument, never the format.
inline void netLogError(const char* where, const char* what)
{
    ACE_ERROR((LM_ERROR, ACE_TEXT("(%t)[%T] %C: %C\n"), where, what));
}

} // namespace Kest
