#pragma once

#include "ArrowHelper.h"
#include "KestSingleton.h"

#include <OgreDataStream.h>

#include <string>

// The guide for new players: the script "NewbieHelper.lua", run again every second in the
// GUI's Lua state (its globals live on from one run to the next), and the arrow that the
// script points with. The script is read only from the installed folders of the game's
// resources, never from the archives that downloads feed. The game makes the one
// instance once the main screen and the Lua bindings stand. Main thread only.
class NewbieHelper : public Kest::Singleton<NewbieHelper> {
public:
    static const char* const kScript; // "NewbieHelper.lua"
    static const char* const kTimer;  // "NewbieHelperTick"
    static constexpr float kTickInterval = 1.0f;

    NewbieHelper();
    ~NewbieHelper();
    NewbieHelper(const NewbieHelper&) = delete;
    NewbieHelper& operator=(const NewbieHelper&) = delete;

    void onTick(float elapsed);

    // The script from a folder of the installed resources, the default group's first; null
    // when no such folder holds it.
    static Ogre::DataStreamPtr openLocalScript();

    ArrowHelper arrowHelper;
    bool scriptFound = false;
};
