// The client's start-up, main loop and teardown in the test process.
#include "ClientMain.h"
#include "EventManager.h"
#include "GlobalDefine.h"
#include "MainWindow.h"
#include "MessageProcessor.h"
#include "PathDefine.h"

#include "FocusLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

TEST(ClientMain, StopGameEndsTheLoopAndTheTeardownSaves)
{
    FocusLock focusLock; // the client gives its window the display's input focus
    char name[] = "/tmp/qor-clientmain-XXXXXX";
    const std::string root = ::mkdtemp(name);
    fs::create_directories(root + "/Bin/Rel");
    fs::create_symlink(QOR_LOCALE_DIR, root + "/Locale");
    const fs::path previous = fs::current_path();
    fs::current_path(root);
    ::setenv("ALSOFT_DRIVERS", "null", 1);
    // The installation is the scratch folder, not the build.
    new PathDefine(root + "/Bin/Rel/qor");
    // Bounds of the server messages waiting for the main loop, and its frame rate, set by
    // the player.
    {
        DynamicProperty config;
        config.set("NetMaxQueuedMessages", PropertyValue(1000));
        config.set("NetMaxQueuedBytes", PropertyValue(Integer(1) << 20));
        config.set("MaxFPS", PropertyValue(30));
        std::string text;
        config.marshaling(text);
        std::ofstream(root + "/config.qor", std::ios::binary) << text;
    }
    std::atomic<std::size_t> maxMessages{0};
    std::atomic<std::size_t> maxBytes{0};

    // The network thread's way in: a queued event, fired by the main loop.
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        while (!stop) {
            MainWindow* window = MainWindow::getSingletonPtr();
            EventManager* events = EventManager::getSingletonPtr();
            if (window && window->renderWindow && events) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
                    maxMessages = processor->getMaxQueuedMessages();
                    maxBytes = processor->getMaxQueuedBytes();
                }
                events->queueEvent("StopGame", DynamicProperty());
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    Kest::QOREngine* engine = nullptr;
    const int result = clientMain("about:blank", &engine);
    stop = true;
    stopper.join();
    EXPECT_EQ(0, result);
    EXPECT_EQ(1000u, maxMessages.load());
    EXPECT_EQ(1u << 20, maxBytes.load());
    EXPECT_EQ(nullptr, engine);
    EXPECT_EQ(nullptr, GlobalDefine::getSingletonPtr());
    EXPECT_EQ(nullptr, EventManager::getSingletonPtr());
    EXPECT_EQ(nullptr, MainWindow::getSingletonPtr());

    std::ifstream in(root + "/Kest.log");
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_NE(std::string::npos, log.str().find("First frame Ok."));
    EXPECT_NE(std::string::npos, log.str().find("All clear. Start Destroy Kest Engine."));
    // The engine's web core was started on the installation's web cache folder.
    EXPECT_TRUE(fs::is_directory(root + "/cache/web"));
    EXPECT_NE(std::string::npos, log.str().find("Webbrowser init Ok."));
    EXPECT_EQ(std::string::npos, log.str().find("web core."));
    DynamicProperty saved;
    std::ifstream config(root + "/config.qor", std::ios::binary);
    std::stringstream text;
    text << config.rdbuf();
    saved.unmarshaling(text.str());
    // The twenty settings with their defaults, and the two of the connection and the frame
    // rate kept.
    EXPECT_EQ(23u, saved.size());
    EXPECT_EQ(1000, saved.get("NetMaxQueuedMessages").getInteger());
    EXPECT_EQ(30, saved.get("MaxFPS").getInteger());
    // The display's software renderer swaps without waiting for a refresh, so the loop
    // keeps the player's pace.
    EXPECT_NE(std::string::npos, log.str().find("Frame pace: 30 frames a second, 6 at rest.")) << log.str();
    EXPECT_EQ("ENG", saved.get("Language").getString());

    fs::current_path(previous);
    fs::remove_all(root);
}
