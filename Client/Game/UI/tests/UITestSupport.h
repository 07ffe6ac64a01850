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

// How many glyph pages (of 256 code points) the font has drawn: its own record, read through a
// pointer to the member CEGUI keeps to the font and its subclasses.
struct DrawnPages : CEGUI::Font {
    static std::size_t of(const CEGUI::Font& font)
    {
        const CEGUI::uint* bits = font.*(&DrawnPages::d_glyphPageLoaded);
        if (!bits) {
            return 0;
        }
        const std::size_t pages = (font.*(&DrawnPages::d_maxCodepoint) + 256) / 256;
        std::size_t drawn = 0;
        for (std::size_t page = 0; page < pages; ++page) {
            drawn += (bits[page / 32] >> (page % 32)) & 1u;
        }
        return drawn;
    }
    // Every glyph page any font has drawn.
    static std::size_t all()
    {
        std::size_t drawn = 0;
        auto fonts = CEGUI::FontManager::getSingleton().getIterator();
        for (; !fonts.isAtEnd(); ++fonts) {
            drawn += of(*fonts.getCurrentValue());
        }
        return drawn;
    }
};

// A text of one character from each of `count` glyph pages of the first plane past the
// first page (the surrogates' pages left out): 247 are all of them, as a player may type it.
inline std::string everyPage(int count = 247)
{
    std::string text;
    int pages = 0;
    for (unsigned page = 1; pages < count && page < 0x100; ++page) {
        if (page >= 0xD8 && page <= 0xDF) {
            continue;
        }
        text += str(CEGUI::String(1, static_cast<CEGUI::utf32>(page * 256 + 0x42)));
        ++pages;
    }
    return text;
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
