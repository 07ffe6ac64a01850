#pragma once

// The real client as the scenario tests run it under the test display: the settings in a
// scratch folder, the engine rendering into the game window with the GUI's resources, the
// timers, and the connection with its network thread, beside a test game server listening
// on 127.0.0.1. A fixture derives from it, calls startClient in SetUp, builds its own parts
// on top, takes them down in TearDown and then calls stopClient.
//
// A test program includes this header in its one source file: it also carries the
// program's sanitizer settings.

#include "CharacterManager.h"
#include "EngineTestSupport.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "GlobalDefine.h"
#include "Handler.h"
#include "LocalizedText.h"
#include "MainFrameListener.h"
#include "MainWindow.h"
#include "MessageProcessor.h"
#include "NetworkThread.h"
#include "QOREngine.h"
#include "ServerScript.h"
#include "TestGameServer.h"
#include "TimerManager.h"

#include "FocusLock.h"

#include <CEGUI/GUIContext.h>
#include <CEGUI/WindowManager.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <ace/Reactor.h>
#include <ace/Select_Reactor.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The sanitizer build runs these programs too. Two reports there come from the libraries,
// not from the game: the rendering library's image codec frees with delete[] what its
// image loader took with malloc, and CEGUI's Ogre renderer keeps the textures it makes
// from memory for the fonts.
extern "C" const char* __asan_default_options()
{
    return "alloc_dealloc_mismatch=0";
}
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:CEGUI::OgreTexture::loadFromMemory\n";
}

struct ClientUnderTest {
    struct Options {
        // The game window's caption and size.
        std::string title;
        int width = 1000;
        int height = 700;
        // A folder of the installation's media added to a resource group, besides the GUI's.
        std::string mediaFolder;
        std::string mediaGroup;
    };

    // Fails the test (fatally) when the engine, the network thread or the server cannot
    // start; callers check with ASSERT_NO_FATAL_FAILURE.
    void startClient(const Options& options)
    {
        settings = std::make_unique<GlobalDefine>(Kest::AString(root + "/"));
        settings->loadConfig();
        engine = std::make_unique<Kest::QOREngine>(true);
        log = std::make_unique<EngineTest::LogCapture>();
        languages = std::make_unique<LanguageTable>(Kest::AString(QOR_INSTALL_ROOT "/"));
        languages->setLanguage("ENG");
        ASSERT_TRUE(engine->SetupRender(false, false, "512 x 256", 0, true, false));
        events = std::make_unique<EventManager>();
        window = std::make_unique<MainWindow>();
        window->createMainWindow(Kest::AString(options.title));
        engine->CreateGameWindow(reinterpret_cast<void*>(window->hwnd),
                                 reinterpret_cast<void*>(window->hwnd));
        window->renderWindow = &engine->GetWindow();
        window->addWindowListener(engine->getFrameListener());
        window->showWindow(options.width, options.height);
        characters = std::make_unique<Kest::CharacterManagerRegistry>();
        EngineTest::loadGuiResources(*engine);
        if (!options.mediaFolder.empty()) {
            engine->AddGameResourcePath(Kest::AString(QOR_MEDIA_DIR "/" + options.mediaFolder),
                                        Kest::AString("FileSystem"), Kest::AString(options.mediaGroup),
                                        false);
        }
        timers = std::make_unique<TimerManager>(&engine->Root());
        processor = std::make_unique<MessageProcessor>(&reactor);
        network = std::make_unique<Kest::NetworkThread>(&reactor);
        ASSERT_TRUE(network->start());
        port = server.start();
        ASSERT_NE(port, 0);
    }

    // The generated world content under the folder (the maps, the terrain's materials and
    // cliffs, static meshes and character rigs), as one resource group, for tests that enter
    // a city.
    void addWorldContent(const std::string& contentFolder)
    {
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        for (const char* folder : {"/Maps", "/Terrain", "/StaticGeometry", "/Characters"}) {
            groups.addResourceLocation(contentFolder + folder, "FileSystem", kWorldContent);
        }
        groups.initialiseResourceGroup(kWorldContent);
    }

    // One frame of the client: drawn, the window's events read, the queued events fired.
    void pass()
    {
        engine->Root().renderOneFrame(0.01f);
        window->pumpMessages();
        events->dispatchQueued();
    }
    // Passes frames until the condition holds; false once the limit has passed.
    bool passUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            pass();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // The connection goes before the managers its handlers reach, the window before the
    // engine that renders into it. Safe after a start that failed halfway.
    void stopClient()
    {
        if (network) {
            network->stop();
        }
        processor.reset();
        characters.reset();
        server.stop();
        timers.reset();
        window.reset();
        events.reset();
        languages.reset();
        log.reset();
        if (Ogre::ResourceGroupManager* groups = Ogre::ResourceGroupManager::getSingletonPtr();
            groups && groups->resourceGroupExists(kWorldContent)) {
            groups->destroyResourceGroup(kWorldContent);
        }
        engine.reset();
        settings.reset();
        Kest::Handler::useStartupScrambleKey();
    }

    static constexpr const char* kWorldContent = "WorldContent";

    // The game window takes the display's input focus.
    FocusLock focusLock;
    // The engine writes its log into the current folder; the settings live here too.
    EngineTest::ScratchFolder scratch;
    std::string root = scratch.path();
    std::unique_ptr<EngineTest::LogCapture> log;
    std::unique_ptr<GlobalDefine> settings;
    std::unique_ptr<Kest::QOREngine> engine;
    std::unique_ptr<LanguageTable> languages;
    std::unique_ptr<EventManager> events;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<TimerManager> timers;
    ACE_Reactor reactor{new ACE_Select_Reactor, true};
    std::unique_ptr<MessageProcessor> processor;
    std::unique_ptr<Kest::NetworkThread> network;
    std::unique_ptr<Kest::CharacterManagerRegistry> characters;
    QorTools::TestGameServer server;
    std::uint16_t port = 0;
};
