// The login background on the real engine under the display: its overlays and their
// layout at each window size, the animation clock and its tables, the clouds' hand-over,
// what the screen shows, and a second login screen of the same run.
#include "UITestSupport.h"

#include "LoginBack.h"
#include "LoginBackTestSupport.h"

#include <OgreLogManager.h>
#include <OgreMaterialManager.h>
#include <OgreOverlay.h>
#include <OgreOverlayContainer.h>
#include <OgreOverlayManager.h>
#include <OgrePanelOverlayElement.h>
#include <OgrePass.h>
#include <OgreResourceGroupManager.h>
#include <OgreTechnique.h>
#include <OgreTextureUnitState.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace UITest;

namespace {

Ogre::OverlayElement* element(const std::string& name)
{
    return Ogre::OverlayManager::getSingleton().getOverlayElement("QORLoginOverlays/" + name);
}

Ogre::Overlay* overlay(const std::string& name)
{
    return Ogre::OverlayManager::getSingleton().getByName("QORLoginOverlays/" + name);
}

// The rendering library's log lines that report an error, as long as this lives.
class ErrorLines : public Ogre::LogListener {
public:
    ErrorLines() { Ogre::LogManager::getSingleton().getDefaultLog()->addListener(this); }
    ~ErrorLines() override { Ogre::LogManager::getSingleton().getDefaultLog()->removeListener(this); }
    void messageLogged(const Ogre::String& message, Ogre::LogMessageLevel, bool, const Ogre::String&,
                       bool&) override
    {
        if (message.find("Error") != std::string::npos) {
            lines.push_back(message);
        }
    }
    std::vector<std::string> lines;
};

class LoginBackTest : public UIFixture {
protected:
    LoginBackTest() : UIFixture("ENG", 1024, 768) { addLoginBackResources(); }
    // One frame of the given length, as the rendering library reports it.
    static void frame(LoginBack& back, float seconds)
    {
        Ogre::FrameEvent evt{seconds, seconds};
        back.frameRenderingQueued(evt);
    }
    // A frame that brings exactly n whole ticks, leaving a tenth of one pending.
    static void ticks(LoginBack& back, int n)
    {
        frame(back, (static_cast<float>(n) + 0.1f) * LoginBack::kTick - back.getPendingTime());
    }
};

TEST_F(LoginBackTest, OverlaysComeFromTheScriptsWithTheirOrderAndElements)
{
    LoginBack back;
    back.init();
    const std::pair<const char*, unsigned short> zOrders[] = {
        {"LoginOverlay", 200},       {"LoginCloud1Overlay", 201},   {"LoginCloud2Overlay", 202},
        {"LoginCloud3Overlay", 203}, {"LoginLogoBackOverlay", 247}, {"LoginShipOverlay", 210},
    };
    for (const auto& [name, z] : zOrders) {
        ASSERT_NE(overlay(name), nullptr) << name;
        EXPECT_EQ(overlay(name)->getZOrder(), z) << name;
        EXPECT_TRUE(overlay(name)->isVisible()) << name;
    }
    struct Panel {
        const char* name;
        const char* parent;
        const char* material;
        Ogre::Real u1, v1, u2, v2;
    };
    const Panel panels[] = {
        {"BG00Panel", "BGPanel", "Login/login_background00", 0, 0, 1, 1},
        {"BG11Panel", "BGPanel", "Login/login_background11", 0, 0, 0.875f, 0.6875f},
        {"Cloud14Panel", "Cloud1Panel", "Login/login_cloud2", 0.615234375f, 0.0107421875f, 0.9990234375f,
         0.2138671875f},
        {"Cloud24PanelCopy", "Cloud2PanelCopy", "Login/login_cloud3", 0.0009765625f, 0.298828125f,
         0.6826171875f, 0.560546875f},
        {"Cloud33Panel", "Cloud3Panel", "Login/login_cloud1", 0.009765625f, 0.3974609375f, 0.9736328125f,
         0.98828125f},
        {"ShipWindContainer", "ShipContainer", "Login/login_wind", 0, 0, 0.837890625f, 0.833984375f},
        {"LogoBackPanel", "", "Login/login_logo_back", 0, 0, 1, 1},
    };
    for (const Panel& p : panels) {
        auto* panel = dynamic_cast<Ogre::PanelOverlayElement*>(element(p.name));
        ASSERT_NE(panel, nullptr) << p.name;
        EXPECT_EQ(panel->getMaterialName(), p.material) << p.name;
        Ogre::Real u1, v1, u2, v2;
        panel->getUV(u1, v1, u2, v2);
        EXPECT_FLOAT_EQ(u1, p.u1) << p.name;
        EXPECT_FLOAT_EQ(v1, p.v1) << p.name;
        EXPECT_FLOAT_EQ(u2, p.u2) << p.name;
        EXPECT_FLOAT_EQ(v2, p.v2) << p.name;
        const std::string parent = panel->getParent() ? panel->getParent()->getName() : "";
        EXPECT_EQ(parent, *p.parent ? "QORLoginOverlays/" + std::string(p.parent) : "") << p.name;
    }
    // The ship's panel is laid out as fractions of the window.
    EXPECT_EQ(element("ShipPanel")->getMetricsMode(), Ogre::GMM_RELATIVE);
    EXPECT_EQ(element("ShipContainer")->getMetricsMode(), Ogre::GMM_PIXELS);
}

TEST_F(LoginBackTest, EveryWindowSizeGetsItsScaleAndPlaces)
{
    struct Case {
        float width, height;
        float scale;
        float rootLeft, rootTop, rootWidth, rootHeight;
        int logoX, logoY, logoWidth, logoHeight;
    };
    const Case cases[] = {
        {1920, 1200, 1.0f, 0, 0, 1920, 1200, 1263, 24, 1024, 512},
        // Wider than 16:10: the design fills the width and is cut at the top and bottom.
        {1920, 1080, 1.0f, 0, -60, 1920, 1200, 1263, 21, 1024, 512},
        // Narrower: it fills the height and is cut at both sides.
        {1024, 768, 1.5625f, -102.4f, 0, 1228.8f, 768, 607, 15, 655, 327},
        // Higher than the design and narrower: empty bands above and below.
        {1200, 1600, 1.6f, 0, 425, 1200, 750, 789, 32, 640, 320},
        {2560, 1440, 0.75f, 0, -80, 2560, 1600, 1684, 29, 1365, 682},
    };
    LoginBack back;
    back.init();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.width)) + "x" +
                     std::to_string(static_cast<int>(c.height)));
        back.layout(c.width, c.height);
        EXPECT_FLOAT_EQ(back.getScale(), c.scale);
        Ogre::OverlayElement* root = element("RootPanel");
        EXPECT_NEAR(root->getLeft(), c.rootLeft, 0.01);
        EXPECT_NEAR(root->getTop(), c.rootTop, 0.01);
        EXPECT_NEAR(root->getWidth(), c.rootWidth, 0.01);
        EXPECT_NEAR(root->getHeight(), c.rootHeight, 0.01);
        Ogre::OverlayElement* logo = element("LogoBackPanel");
        EXPECT_EQ(logo->getLeft(), c.logoX);
        EXPECT_EQ(logo->getTop(), c.logoY);
        EXPECT_EQ(logo->getWidth(), c.logoWidth);
        EXPECT_EQ(logo->getHeight(), c.logoHeight);
        // The tiles meet at 1024 design pixels without overlap.
        Ogre::OverlayElement* tile = element("BG11Panel");
        EXPECT_NEAR(tile->getLeft(), 1024 / c.scale, 0.01);
        EXPECT_NEAR(tile->getTop(), 1024 / c.scale, 0.01);
        EXPECT_NEAR(tile->getWidth(), 896 / c.scale, 0.01);
        EXPECT_NEAR(tile->getHeight(), 176 / c.scale, 0.01);
        // The ship follows the window: its left edge 74/974 of its width outside.
        Ogre::OverlayElement* ship = element("ShipPanel");
        EXPECT_NEAR(ship->getLeft() * c.width, -0.07597536 * c.width, 0.01);
        EXPECT_NEAR(ship->getTop() * c.height, 0.28583333 * c.height, 0.01);
        EXPECT_NEAR(ship->getWidth() * c.width, 974 / c.scale, 0.01);
        EXPECT_NEAR(element("ShipDriverContainer")->getLeft(), 206 / c.scale, 0.01);
        EXPECT_NEAR(element("ShipWindContainer")->getWidth(), 858 / c.scale, 0.01);
        EXPECT_NEAR(element("Cloud3PanelCopy")->getTop(), -1320 / c.scale, 0.01);
        EXPECT_NEAR(element("Cloud24PanelCopy")->getLeft(), 2170 / c.scale, 0.01);
        EXPECT_NEAR(element("Cloud33Panel")->getHeight(), 608 / c.scale, 0.01);
    }
    EXPECT_NEAR(element("ShipPanel")->getLeft() * 2560, -194.5, 0.1);

    // A minimised window keeps the last layout.
    back.layout(0, 768);
    back.layout(1024, 0);
    EXPECT_FLOAT_EQ(back.getScale(), 0.75f);
    EXPECT_NEAR(element("RootPanel")->getWidth(), 2560, 0.01);
}

TEST_F(LoginBackTest, TheTablesHoldTheirValuesAndRepeatTheCycle)
{
    LoginBack::AnimationTables t{};
    LoginBack::fillTables(t);
    struct Alpha {
        int tick;
        float reflect1, reflect2;
    };
    const Alpha alphas[] = {
        {0, 1.0f, 1.0f},     {20, 1.0f, 0.9f},   {45, 0.89f, 0.9f},  {50, 0.89f, 0.9f},   {51, 0.86f, 0.9f},
        {54, 0.86f, 1.0f},   {96, 0.69f, 1.0f},  {109, 0.69f, 0.9f}, {151, 0.69f, 0.71f}, {152, 0.89f, 0.71f},
        {205, 0.86f, 0.71f}, {221, 1.0f, 0.71f}, {226, 1.0f, 0.9f},  {262, 1.0f, 1.0f},   {299, 1.0f, 0.86f},
    };
    for (const Alpha& a : alphas) {
        EXPECT_EQ(t.reflect1Alpha[static_cast<std::size_t>(a.tick)], a.reflect1) << a.tick;
        EXPECT_EQ(t.reflect2Alpha[static_cast<std::size_t>(a.tick)], a.reflect2) << a.tick;
    }
    struct Point {
        int tick;
        float windW, windH, shipX, shipY;
    };
    const Point points[] = {
        {0, 0, 0, 0, 0},           {35, 7.5f, 0, 4, -6},
        {55, 8.5f, -1.25f, 7, -5}, {75, 9.5f, -2.5f, 10, -4},
        {111, 7, -0.55f, 8, 2},    {149, 7.0f / 39, -0.55f / 39, 8.0f / 39, 2.0f / 39},
    };
    for (const Point& p : points) {
        for (int cycle : {0, 150}) {
            const auto i = static_cast<std::size_t>(p.tick + cycle);
            EXPECT_NEAR(t.windGrowth[i].x, p.windW, 1e-4) << i;
            EXPECT_NEAR(t.windGrowth[i].y, p.windH, 1e-4) << i;
            EXPECT_NEAR(t.shipOffset[i].x, p.shipX, 1e-4) << i;
            EXPECT_NEAR(t.shipOffset[i].y, p.shipY, 1e-4) << i;
        }
    }
    for (std::size_t i = 0; i < 150; ++i) {
        EXPECT_EQ(t.shipOffset[i], t.shipOffset[i + 150]) << i;
        EXPECT_EQ(t.windGrowth[i], t.windGrowth[i + 150]) << i;
    }
}

TEST_F(LoginBackTest, FramesTurnIntoTicksThatMoveShipCloudsAndReflections)
{
    LoginBack back;
    back.init();
    back.layout(1920, 1200);
    LoginBack::AnimationTables t{};
    LoginBack::fillTables(t);
    const auto reflect1 = [] {
        return Ogre::MaterialManager::getSingleton()
            .getByName("Login/login_reflect1")
            ->getTechnique(0)
            ->getPass(0)
            ->getTextureUnitState(0)
            ->getAlphaBlendMode();
    };

    // A tenth of a second is two ticks, with the rest kept for the next frame.
    frame(back, 0.1f);
    EXPECT_EQ(back.getTickIndex(), 2);
    EXPECT_NEAR(back.getPendingTime(), 0.1f - 2 * LoginBack::kTick, 1e-6);
    const double speeds[][2] = {{0.17452194, 0.05}, {0.64689967, 0.2}, {2.17352116, 0.8}};
    const char* strips[] = {"Cloud1Panel", "Cloud2Panel", "Cloud3Panel"};
    const float tops[] = {0, 150, 100};
    for (int layer = 0; layer < 3; ++layer) {
        EXPECT_NEAR(element(strips[layer])->getLeft(), -2 * speeds[layer][0], 1e-4) << strips[layer];
        EXPECT_NEAR(element(strips[layer])->getTop(), tops[layer] + 2 * speeds[layer][1], 1e-4)
            << strips[layer];
    }
    EXPECT_NEAR(element("ShipContainer")->getLeft(), t.shipOffset[2].x, 1e-4);
    EXPECT_NEAR(element("ShipWindContainer")->getWidth(), 858 + t.windGrowth[2].x, 1e-4);
    EXPECT_EQ(reflect1().operation, Ogre::LBX_MODULATE);
    EXPECT_EQ(reflect1().source2, Ogre::LBS_MANUAL);
    EXPECT_FLOAT_EQ(reflect1().alphaArg2, 1.0f);

    // Up to tick 96, where the first reflection dims.
    ticks(back, 94);
    EXPECT_EQ(back.getTickIndex(), 96);
    EXPECT_FLOAT_EQ(reflect1().alphaArg2, 0.69f);
    EXPECT_NEAR(element("ShipContainer")->getTop(), t.shipOffset[96].y, 1e-4);

    // From 299, two ticks wrap to 1 and nothing moves in that frame.
    ticks(back, 203);
    ASSERT_EQ(back.getTickIndex(), 299);
    const Ogre::Real cloudLeft = element("Cloud2Panel")->getLeft();
    const Ogre::Real shipLeft = element("ShipContainer")->getLeft();
    ticks(back, 2);
    EXPECT_EQ(back.getTickIndex(), 1);
    EXPECT_EQ(element("Cloud2Panel")->getLeft(), cloudLeft);
    EXPECT_EQ(element("ShipContainer")->getLeft(), shipLeft);
    // The next frame without a whole tick shows tick 1 and leaves the clouds.
    frame(back, 0.001f);
    EXPECT_EQ(back.getTickIndex(), 1);
    EXPECT_NEAR(element("ShipContainer")->getLeft(), t.shipOffset[1].x, 1e-4);
    EXPECT_EQ(element("Cloud2Panel")->getLeft(), cloudLeft);

    // A resize puts the clouds back where the scripts have them, and keeps the clock.
    back.layout(1024, 768);
    EXPECT_EQ(element("Cloud2Panel")->getLeft(), 0);
    EXPECT_EQ(back.getTickIndex(), 1);
}

TEST_F(LoginBackTest, ANewWindowSizeIsLaidOutAsTheFrameStartsBeforeItIsDrawn)
{
    LoginBack back;
    back.init();
    ASSERT_FLOAT_EQ(back.getScale(), 1.5625f);
    // The window takes a new size that only the game window's own listeners hear of.
    Ogre::RenderWindow& window = f.engine->GetWindow();
    window.resize(1280, 800);
    for (int i = 0; i < 200 && window.getWidth() != 1280; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        window.windowMovedOrResized();
    }
    ASSERT_EQ(window.getWidth(), 1280u);
    ASSERT_EQ(window.getHeight(), 800u);
    const Ogre::FrameEvent evt{0.0f, 0.0f};
    EXPECT_TRUE(back.frameStarted(evt));
    EXPECT_FLOAT_EQ(back.getScale(), 1.5f);
    EXPECT_NEAR(element("BG11Panel")->getLeft(), 1024 / 1.5f, 0.01);
}

TEST_F(LoginBackTest, EachCloudLayerHandsOverToItsCopyWithoutEnd)
{
    LoginBack back;
    back.init();
    back.layout(1024, 768);
    const float scale = back.getScale();
    const float sizes[][2] = {{3103, 889}, {2869, 887}, {3858, 1420}};
    for (int layer = 0; layer < 3; ++layer) {
        const std::string n = std::to_string(layer + 1);
        Ogre::OverlayElement* strip = element("Cloud" + n + "Panel");
        Ogre::OverlayElement* copy = element("Cloud" + n + "PanelCopy");
        const float w = sizes[layer][0] / scale;
        const float h = sizes[layer][1] / scale;
        bool handedOver = false;
        bool handedBack = false;
        // Frames of 100 ticks: two of every three move, the third wraps the clock.
        for (int i = 0; i < 3000 && !handedBack; ++i) {
            ticks(back, 100);
            if (!handedOver && strip->getLeft() <= 1024 - w) {
                handedOver = true;
                // The copy sits right behind the strip from this frame on.
                EXPECT_NEAR(copy->getLeft(), strip->getLeft() + w, 0.01) << n;
                EXPECT_NEAR(copy->getTop(), strip->getTop() - h, 0.01) << n;
            }
            if (handedOver && copy->getLeft() <= 1024 - w) {
                handedBack = true;
                EXPECT_NEAR(strip->getLeft(), copy->getLeft() + w, 0.01) << n;
                EXPECT_NEAR(strip->getTop(), copy->getTop() - h, 0.01) << n;
            }
        }
        EXPECT_TRUE(handedBack) << "layer " << n;
        // Whichever leads, the window is never left without clouds on its right.
        EXPECT_GT(std::max(strip->getLeft(), copy->getLeft()) + w, 1024 - 1) << n;
    }
}

// True when the screen's pixel is the colour, give or take a little filtering.
::testing::AssertionResult shows(const Ogre::Image& shot, int x, int y, QorContent::Login::Rgb c)
{
    const Ogre::ColourValue p =
        shot.getColourAt(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 0);
    const int r = static_cast<int>(p.r * 255 + 0.5f);
    const int g = static_cast<int>(p.g * 255 + 0.5f);
    const int b = static_cast<int>(p.b * 255 + 0.5f);
    if (std::abs(r - c.r) <= 12 && std::abs(g - c.g) <= 12 && std::abs(b - c.b) <= 12) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "(" << x << "," << y << ") is " << r << "," << g << "," << b
                                         << " instead of " << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

QorContent::Login::Rgb colourOf(const char* picture)
{
    for (const QorContent::Login::Picture& p : QorContent::Login::PICTURES) {
        if (std::string(p.name) == picture) {
            return p.colour;
        }
    }
    ADD_FAILURE() << picture;
    return {};
}

TEST_F(LoginBackTest, TheMaterialsReadWithoutErrorsAndOnlySkyAndSeaAreUnblended)
{
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    groups.clearResourceGroup("Login");
    ErrorLines errors;
    groups.initialiseResourceGroup("Login");
    EXPECT_TRUE(errors.lines.empty()) << errors.lines.front();

    std::size_t materials = 0;
    for (const auto& entry : Ogre::MaterialManager::getSingleton().getResourceIterator()) {
        const Ogre::MaterialPtr material = Ogre::static_pointer_cast<Ogre::Material>(entry.second);
        if (material->getGroup() != "Login") {
            continue;
        }
        ++materials;
        const Ogre::Pass* pass = material->getTechnique(0)->getPass(0);
        const bool opaque = material->getName().rfind("Login/login_background", 0) == 0;
        EXPECT_EQ(pass->getSourceBlendFactor(), opaque ? Ogre::SBF_ONE : Ogre::SBF_SOURCE_ALPHA)
            << material->getName();
        EXPECT_EQ(pass->getDestBlendFactor(), opaque ? Ogre::SBF_ZERO : Ogre::SBF_ONE_MINUS_SOURCE_ALPHA)
            << material->getName();
    }
    EXPECT_GT(materials, 2u);
}

TEST_F(LoginBackTest, TheScreenShowsSkySeaCloudsShipAndLogoBacking)
{
    LoginBack back;
    back.init();
    EXPECT_FLOAT_EQ(back.getScale(), 1.5625f);
    // The picture of the scene as laid out: no frame time moves it while it is taken.
    Ogre::Root::getSingleton().removeFrameListener(&back);
    render(2);
    const Ogre::Image shot = screenshot("login-back.png");
    ASSERT_EQ(shot.getWidth(), 1024u);
    // Points in window pixels at this size, chosen where one layer alone is on top: the
    // sky, the sea, clouds of three pictures, the hull, the helmsman's coat, the pennant,
    // the sails, a shield and a stroke of the name's first letter.
    struct Sample {
        int x, y;
        const char* picture;
    };
    const Sample samples[] = {
        {90, 64, "login_background00"}, {600, 740, "login_background11"}, {620, 400, "login_cloud3"},
        {490, 764, "login_cloud1"},     {800, 680, "login_cloud2"},       {250, 540, "login_ship"},
        {207, 460, "login_driver"},     {480, 305, "login_reflect1"},     {150, 330, "login_wind"},
        {255, 489, "login_reflect2"},   {672, 185, "login_logo_back"},
    };
    for (const Sample& s : samples) {
        EXPECT_TRUE(shows(shot, s.x, s.y, colourOf(s.picture))) << s.picture;
    }
}

TEST_F(LoginBackTest, ALaterLoginScreenReusesTheOverlaysAndShowsThemAgain)
{
    Ogre::Overlay* first = nullptr;
    {
        LoginBack back;
        back.init();
        back.init();
        first = overlay("LoginOverlay");
        back.layout(1920, 1080);
        ticks(back, 10);
    }
    // Gone with its screen: hidden, kept, and no longer driven by the window or the frames.
    ASSERT_EQ(overlay("LoginOverlay"), first);
    for (const char* name : {"LoginOverlay", "LoginShipOverlay", "LoginCloud1Overlay", "LoginCloud2Overlay",
                             "LoginCloud3Overlay", "LoginLogoBackOverlay"}) {
        EXPECT_FALSE(overlay(name)->isVisible()) << name;
    }
    render(1);

    LoginBack again;
    EXPECT_NO_THROW(again.init());
    EXPECT_EQ(overlay("LoginOverlay"), first);
    EXPECT_TRUE(first->isVisible());
    // Laid out anew for this window, the clouds back at their start.
    EXPECT_FLOAT_EQ(again.getScale(), 1.5625f);
    EXPECT_NEAR(element("RootPanel")->getLeft(), -102.4, 0.01);
    EXPECT_EQ(element("Cloud1Panel")->getLeft(), 0);
}

} // namespace
