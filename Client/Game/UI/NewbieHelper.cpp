/*
 * Runs a Lua guide script over and over from a timer. The constructor searches for the script
 * once, and only a hit starts the timer. Each tick opens the file anew and hands its text to the
 * GUI's script module, so an edited script takes effect at the next tick. GUI and Ogre exceptions
 * are logged and leave the timer running.
 */
#include "NewbieHelper.h"

#include "EngineLog.h"
#include "LayoutLoader.h"
#include "TimerManager.h"

#include <CEGUI/CEGUI.h>
#include <OgreArchive.h>
#include <OgreException.h>
#include <OgreResourceGroupManager.h>

const char* const NewbieHelper::kScript = "NewbieHelper.lua";
const char* const NewbieHelper::kTimer = "NewbieHelperTick";

namespace {

// The first fitting folder in the group's location order wins; a null stream means that none holds
// the script.
Ogre::DataStreamPtr openFromFolders(Ogre::ResourceGroupManager& groups, const std::string& group)
{
    for (const Ogre::ResourceGroupManager::ResourceLocation& location :
         groups.getResourceLocationList(group)) {
        // Folders of the installation only: the on-demand archives hold what downloads
        // brought, and a guide script runs every second with the GUI's bindings.
        if (location.archive && location.archive->getType() == "FileSystem" &&
            location.archive->exists(NewbieHelper::kScript)) {
            return location.archive->open(NewbieHelper::kScript);
        }
    }
    return Ogre::DataStreamPtr();
}

} // namespace

NewbieHelper::NewbieHelper()
{
    try {
        // The stream is dropped at once: only whether the script can be opened matters here.
        scriptFound = static_cast<bool>(openLocalScript());
    } catch (...) {
        // An error during the search counts as no script, so it cannot make the construction fail.
        scriptFound = false;
    }
    if (scriptFound) {
        if (TimerManager* timers = TimerManager::getSingletonPtr()) {
            timers->addTimer(kTimer, kTickInterval, this, &NewbieHelper::onTick);
            timers->startTimer(kTimer);
        }
    }
}

NewbieHelper::~NewbieHelper()
{
    if (scriptFound) {
        if (TimerManager* timers = TimerManager::getSingletonPtr()) {
            // The timer holds a pointer to this object and must not outlive it.
            timers->removeTimer(kTimer);
        }
    }
}

Ogre::DataStreamPtr NewbieHelper::openLocalScript()
{
    Ogre::ResourceGroupManager* groups = Ogre::ResourceGroupManager::getSingletonPtr();
    if (!groups) {
        return Ogre::DataStreamPtr();
    }
    const std::string& general = Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME;
    if (Ogre::DataStreamPtr stream = openFromFolders(*groups, general)) {
        return stream;
    }
    for (const std::string& group : groups->getResourceGroups()) {
        // The default group was searched above, ahead of the others, so its copy wins over one
        // elsewhere.
        if (group != general) {
            if (Ogre::DataStreamPtr stream = openFromFolders(*groups, group)) {
                return stream;
            }
        }
    }
    return Ogre::DataStreamPtr();
}

void NewbieHelper::onTick(float)
{
    const std::string failure = "[LuaUI]\twhen read NewbieHelper.lua\t";
    try {
        Ogre::DataStreamPtr stream = openLocalScript();
        // The script was there at the start but may have been removed since. The timer keeps
        // going, so the guide resumes if the file comes back.
        if (!stream) {
            Kest::engineLog(failure + "it is in no installed folder any more");
            return;
        }
        const std::string text = stream->getAsString();
        CEGUI::System::getSingleton().executeScriptString(utf8ToCEGUIString(text));
    } catch (const CEGUI::Exception& e) {
        // A failing script reaches here as the script module's own kind of error, not only
        // as a generic one; either way the guide runs again a second later.
        Kest::engineLog(failure + e.getMessage().c_str());
    } catch (const Ogre::Exception& e) {
        Kest::engineLog(failure + e.getDescription());
    }
}
