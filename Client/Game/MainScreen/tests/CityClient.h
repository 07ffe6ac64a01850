#pragma once

// The real client in the sample city under the test display, as the main screen's tests
// drive it: the test stands in for the login screen (it connects and builds the Game on
// _p_39); the director's main screen makes the HUD and the dialogs, the game its
// controllers. The server plays a script of this feature; input goes in through CEGUI's GUI
// context. One source file of a test program includes this header (it carries the
// program's sanitizer settings).

#include "GameUnderTest.h"

#include "GUICompat.h"
#include "GuideUI.h"
#include "PlayerTestSupport.h"
#include "QorTestSupport.h"
#include "SceneNeighbours.h"
#include "ServerScript.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <Ogre.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace MainScreenTest {

inline std::string str(const CEGUI::String& text)
{
    return std::string(text.c_str());
}

inline CEGUI::Window* gui(const std::string& name)
{
    return Kest::GUICompat::findWindow(name);
}

using PlayerTest::Heard;

// How many of the heard events have the name.
inline std::size_t count(const Heard& heard, const std::string& name)
{
    return static_cast<std::size_t>(std::count_if(heard.events.begin(), heard.events.end(),
                                                  [&](const auto& e) { return e.first == name; }));
}

class CityClient : public ::testing::Test, protected ClientUnderTest {
protected:
    void startInCity(const char* title, int width = 1000, int height = 700)
    {
        ASSERT_NO_FATAL_FAILURE(startClient({title, width, height, "GUI/lua_scripts", "lua_scripts"}));
        addWorldContent(QOR_CONTENT_DIR);
        // A player past the newcomer's guide: its picture would stand over the dialogs.
        settings->roleConfig.set(GuideUI::kCountKey, PropertyValue(static_cast<std::int64_t>(GuideUI::kShows)));
        login = std::make_unique<LoginStandIn>();
    }
    void TearDown() override
    {
        delete Game::getSingletonPtr();
        sceneNeighbours() = SceneNeighbours();
        login.reset();
        stopClient();
    }

    bool passUntil(const std::function<bool()>& done, int timeoutMs = 20000)
    {
        return QorTest::waitFor(
            [&] {
                if (done()) {
                    return true;
                }
                pass();
                return false;
            },
            std::chrono::milliseconds(timeoutMs));
    }
    std::size_t handled(long long number) const
    {
        return static_cast<std::size_t>(std::count(login->handled.begin(), login->handled.end(), number));
    }
    // Plays the script and enters the sample city with its scene ready.
    Game& enterCity(const std::string& scriptFile)
    {
        std::vector<std::string> lines;
        if (!QorTools::ServerScript::readFile(QOR_GAME_SERVER_SCRIPTS "/" + scriptFile, lines)) {
            throw std::runtime_error("no script " + scriptFile);
        }
        script = std::make_unique<QorTools::ServerScript>(lines);
        script->playOn(server);
        Kest::Handler::useStartupScrambleKey();
        EXPECT_EQ(processor->getConnector().connect(ACE_INET_Addr(port, "127.0.0.1")), 0);
        // The city's scene loads before the client says it stands in it: in the sanitizer
        // build on a busy machine that alone can take most of a minute.
        EXPECT_TRUE(passUntil([this] { return handled(56) > 0; }, 90000));
        if (!Game::getSingletonPtr()) {
            throw std::runtime_error("the server did not admit the player");
        }
        return *Game::getSingletonPtr();
    }
    // The requests of one number the server received, in order.
    std::vector<DynamicProperty> sent(long long number) const
    {
        return QorTools::clientMessages(server, number);
    }

    static CEGUI::Vector2f centre(CEGUI::Window* target)
    {
        const CEGUI::Rectf area = target->getUnclippedOuterRect().get();
        return CEGUI::Vector2f(area.left() + area.getWidth() / 2, area.top() + area.getHeight() / 2);
    }
    static void click(CEGUI::Window* target)
    {
        const CEGUI::Vector2f at = centre(target);
        CEGUI::GUIContext& context = Kest::GUICompat::context();
        context.injectMousePosition(at.d_x, at.d_y);
        // Each click is a click of its own, however soon it follows the one before.
        context.setMouseButtonMultiClickTimeout(1e-6f);
        context.injectMouseButtonDown(CEGUI::LeftButton);
        context.injectMouseButtonUp(CEGUI::LeftButton);
    }

    // The game window's picture after two frames, kept beside the build under the name.
    Ogre::Image screenshot(const std::string& name)
    {
        engine->Root().renderOneFrame(0.01f);
        engine->Root().renderOneFrame(0.01f);
        const std::string file = QOR_INSTALL_ROOT "/" + name;
        engine->GetWindow().writeContentsToFile(file);
        return readPicture(file);
    }
    static Ogre::Image readPicture(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.empty()) {
            throw std::runtime_error("no picture " + file);
        }
        Ogre::DataStreamPtr stream(new Ogre::MemoryDataStream(bytes.data(), bytes.size(), false, true));
        Ogre::Image image;
        image.load(stream, "png");
        return image;
    }

    std::unique_ptr<LoginStandIn> login;
    std::unique_ptr<QorTools::ServerScript> script;
};

} // namespace MainScreenTest
