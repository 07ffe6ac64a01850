// qor-content <output folder>: writes the project's generated content below the folder.
#include "Content.h"

#include <OgreDefaultHardwareBufferManager.h>
#include <OgreLogManager.h>
#include <OgreRoot.h>
#include <OgreTextureManager.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>

#ifndef QOR_OGRE_PLUGIN_DIR
#error "QOR_OGRE_PLUGIN_DIR must name the rendering library's plug-in folder"
#endif

// Turns one folder argument into a full set of generated content. It first brings up just enough
// of Ogre for the generators to encode images, then runs them one after another on the same root.
// An exception ends the run at that generator, leaving files already written in place.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: qor-content <output folder>\n";
        return 2;
    }
    try {
        const std::filesystem::path root = argv[1];
        std::filesystem::create_directories(root);

        // The rendering library without a render system: its image codecs and serializers.
        auto logs = std::make_unique<Ogre::LogManager>();
        // Created before Root, which then uses this log manager instead of making its own; the
        // last argument suppresses the log file.
        logs->createLog("qor-content.log", true, false, true);
        auto ogre = std::make_unique<Ogre::Root>("", "", "");
        // PNG saving, as in Canvas::save, needs this codec, so it loads before any generator runs.
        ogre->loadPlugin(std::string(QOR_OGRE_PLUGIN_DIR) + "/Codec_STBI");
        // Meshes in software buffers, texture names in materials without textures.
        auto buffers = std::make_unique<Ogre::DefaultHardwareBufferManager>();
        auto textures = std::make_unique<Ogre::DefaultTextureManager>();

        QorContent::writeTestTextures(root);
        QorContent::writeStaticGeometry(root);
        QorContent::writeTown(root);
        QorContent::writeCharacterRig(root);
        QorContent::writeTerrain(root);
        QorContent::writeGuiImages(root);
        QorContent::writeBattleGeneralImages(root);
        QorContent::writeBakeScene(root);
        QorContent::writeLoginBackground(root);
        QorContent::writeSplash(root);
        QorContent::writeLoadingScreen(root);
        QorContent::writeUpdateLists(root);
    } catch (const std::exception& e) {
        // Ogre's exceptions derive from std::exception, so its failures also end here with exit
        // code 1; wrong usage gives 2.
        std::cerr << "qor-content: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
