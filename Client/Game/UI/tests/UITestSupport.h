#pragma once

// The UI toolkit's tests run on the real engine under the display: GL render system,
// CEGUI with the game's skin, the language tables built by the build, and an event
// manager. Each test gets a fresh sheet of its own as the GUI's root window.

#include "EngineTestSupport.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "LocalizedText.h"
#include "QOREngine.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OgreDataStream.h>
#include <OgreImage.h>
#include <OgreRenderWindow.h>
#include <OgreRoot.h>
#include <OgreViewport.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace UITest {

inline CEGUI::String utf8(const std::string& text)
{
    return CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(text.c_str()), text.size());
}

inline std::string str(const CEGUI::String& text)
{
    return std::string(text.c_str());
}

class UIFixture : public ::testing::Test {
protected:
    explicit UIFixture(const char* language = "ENG", int width = 800, int height = 600)
        : f(true, width, height)
    {
        languages = std::make_unique<LanguageTable>(Kest::AString(QOR_INSTALL_ROOT "/"));
        languages->setLanguage(language);
        events = std::make_unique<EventManager>();
        CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
        sheet = windows.createWindow("DefaultWindow", "Sheet");
        Kest::GUICompat::context().setRootWindow(sheet);
        Kest::GUICompat::context().setDefaultFont("DroidSansFallback12");
        setMainScreenRootWindowSource([this] { return sheet; });
        closeWindowStack.clear();
    }
    ~UIFixture() override
    {
        setMainScreenRootWindowSource(nullptr);
        closeWindowStack.clear();
        Kest::GUICompat::context().setRootWindow(nullptr);
        CEGUI::WindowManager::getSingleton().destroyWindow(sheet);
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
        events.reset();
        languages.reset();
    }

    // Renders frames with the GUI drawn; the window manager frees destroyed windows then.
    void render(int frames = 2)
    {
        Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
        for (int i = 0; i < frames; ++i) {
            ASSERT_TRUE(f.engine->Root().renderOneFrame());
        }
    }
    // The game window's pixels after the last frame.
    Ogre::Image screenshot(const std::string& file = "screenshot.png")
    {
        f.engine->GetWindow().writeContentsToFile(file);
        std::ifstream in(file, std::ios::binary);
        Ogre::DataStreamPtr stream(new Ogre::FileStreamDataStream(&in, false));
        Ogre::Image shot;
        shot.load(stream, "png");
        return shot;
    }
    // A left click in the middle of the window.
    static void click(CEGUI::Window* w)
    {
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        const CEGUI::Rectf r = w->getUnclippedOuterRect().get();
        gui.injectMousePosition(r.d_min.d_x + r.getWidth() / 2, r.d_min.d_y + r.getHeight() / 2);
        gui.injectMouseButtonDown(CEGUI::LeftButton);
        gui.injectMouseButtonUp(CEGUI::LeftButton);
    }
    static CEGUI::Window* window(const std::string& fullName)
    {
        return Kest::GUICompat::findWindow(utf8(fullName));
    }

    EngineTest::EngineFixture f;
    std::unique_ptr<LanguageTable> languages;
    std::unique_ptr<EventManager> events;
    CEGUI::Window* sheet = nullptr;
};

} // namespace UITest
