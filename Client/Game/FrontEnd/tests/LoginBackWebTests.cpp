// The login background's logo page on a running browser with the game's own pages: it takes
// its backing picture's place once loaded and shows the game's name.
#include "UITestSupport.h"

#include "Chrome.h"
#include "GlobalDefine.h"
#include "LoginBack.h"
#include "LoginBackTestSupport.h"
#include "QorTestSupport.h"

#include <OgreOverlay.h>
#include <OgreOverlayManager.h>
#include <OgrePanelOverlayElement.h>
#include <OgrePass.h>
#include <OgreTechnique.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace UITest;

namespace {

class LoginBackWebTest : public UIFixture {
protected:
    LoginBackWebTest()
    {
        std::filesystem::create_directories(scratch.path() + "/cache/web");
        chrome().init("QorGame", "en-US", scratch.path() + "/cache/web/", Kest::AString());
    }
    void SetUp() override
    {
        if (!chrome()._getCore()->isRunning()) {
            GTEST_SKIP() << "no browser: " << chrome()._getCore()->failureReason();
        }
    }
    static Kest::Chrome& chrome() { return Kest::Chrome::getSingleton(); }
    template <typename Pred> bool runUntil(Pred done, int ms = 15000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            chrome().Update();
            f.engine->Root().renderOneFrame();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    QorTest::TempDir scratch{"qor-login-back-web"};
    QorTest::ScopedEnv engine{"QOR_WEBENGINE", QOR_WEBENGINE_PATH};
    GlobalDefine global{Kest::AString(scratch.path())};
};

TEST_F(LoginBackWebTest, TheLoginLogoPageTakesItsBackingsPlaceOnceLoaded)
{
    addLoginBackResources();
    LoginBack back;
    back.init();
    Kest::OverlayerWebPage* page = back.getLogoPage();
    ASSERT_NE(page, nullptr);
    Ogre::OverlayElement* backing =
        Ogre::OverlayManager::getSingleton().getOverlayElement("QORLoginOverlays/LogoBackPanel");
    EXPECT_TRUE(backing->isVisible());
    ASSERT_TRUE(runUntil([&] { return back.isLogoReady(); }));
    EXPECT_FALSE(backing->isVisible());
    ASSERT_NE(page->getOverlay(), nullptr);
    EXPECT_EQ(page->getOverlay()->getZOrder(), 250);
    // At 800 x 600 the design is scaled by 2 and the logo ends 2.03 % from the right edge.
    EXPECT_EQ(page->getPanel()->getLeft(), 474);
    EXPECT_EQ(page->getPanel()->getTop(), 12);
    EXPECT_EQ(page->getPanel()->getWidth(), 512);
    EXPECT_EQ(page->getPanel()->getHeight(), 256);
    // The page is drawn over its backing picture, which it gets once.
    Ogre::Pass* pass = page->getMaterial()->getTechnique(0)->getPass(0);
    ASSERT_EQ(pass->getNumTextureUnitStates(), 2);
    EXPECT_EQ(pass->getTextureUnitState(1)->getTextureName(), QorContent::Login::LOGO_BACK_TEXTURE);

    // Where the logo is, the page's night-blue banner with the name's letters on it, in the
    // colour the scene's own picture of the name has.
    const QorContent::Login::Rgb gold = QorContent::Login::PICTURES[12].colour;
    int letters = 0;
    int banner = 0;
    const auto named = [&] {
        Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
        f.engine->GetWindow().writeContentsToFile("login-logo.png");
        Ogre::Image shot;
        std::ifstream in("login-logo.png", std::ios::binary);
        Ogre::DataStreamPtr stream(new Ogre::FileStreamDataStream(&in, false));
        shot.load(stream, "png");
        letters = 0;
        banner = 0;
        for (std::uint32_t y = 12; y < 268; y += 2) {
            for (std::uint32_t x = 474; x < 800; x += 2) {
                const Ogre::ColourValue c = shot.getColourAt(x, y, 0);
                letters += std::abs(c.r * 255 - gold.r) < 40 && std::abs(c.g * 255 - gold.g) < 40 &&
                           std::abs(c.b * 255 - gold.b) < 40;
                banner += c.r < 0.2f && c.g < 0.25f && c.b > c.r + 0.1f && c.b < 0.5f;
            }
        }
        return letters > 600 && banner > 3000;
    };
    EXPECT_TRUE(runUntil(named, 10000))
        << letters << " pixels of the name's letters, " << banner << " of the banner round them";

    // Later layouts move the page and leave the hidden backing where it was.
    const Ogre::Real backingLeft = backing->getLeft();
    back.layout(1024, 768);
    EXPECT_EQ(page->getPanel()->getLeft(), 607);
    EXPECT_EQ(page->getPanel()->getWidth(), 655);
    EXPECT_EQ(backing->getLeft(), backingLeft);
}

} // namespace
