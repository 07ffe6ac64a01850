#pragma once

// The login background's content for tests: the generated pictures and materials, and the
// game's web pages, in a resource group of their own.
#include "LoginContent.h"

#include <OgreResourceGroupManager.h>

#include <string>

namespace UITest {

inline void addLoginBackResources()
{
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    if (groups.resourceGroupExists("Login")) {
        return;
    }
    groups.createResourceGroup("Login");
    groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + "/" + QorContent::Login::FOLDER, "FileSystem",
                               "Login");
    groups.addResourceLocation(QOR_WEB_PAGES_DIR, "FileSystem", "Login");
    groups.initialiseResourceGroup("Login");
}

} // namespace UITest
