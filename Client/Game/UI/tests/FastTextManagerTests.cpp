// Rising texts on the real skin's number fonts, on a clock the test turns, placed through a
// real camera of a scene of the test's own.
#include "UITestSupport.h"

#include "FastTextManager.h"

#include <OgreCamera.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>

#include <cmath>

using namespace UITest;

namespace {

class RiseTextTest : public UIFixture {
protected:
    RiseTextTest()
    {
        scene = f.engine->Root().createSceneManager();
        camera = scene->createCamera("RiseTextCamera");
        node = scene->getRootSceneNode()->createChildSceneNode();
        node->attachObject(camera);
        node->setPosition(0, 0, 500);
        camera->setNearClipDistance(1);
        camera->setAspectRatio(800.0f / 600.0f);
        // The screen pixel of a world point through the camera's view and projection: what
        // the game's view does with its own camera.
        FastTextManager::setProjection(
            {[this] { return camera; },
             [](Ogre::Camera& c, const Ogre::Vector3& world) {
                 const Ogre::Vector3 ndc = c.getProjectionMatrix() * (c.getViewMatrix() * world);
                 return Ogre::Vector2((ndc.x + 1.0f) * 400.0f, (1.0f - ndc.y) * 300.0f);
             }});
        manager = std::make_unique<FastTextManager>([this] { return clock; });
    }
    ~RiseTextTest() override
    {
        manager.reset();
        FastTextManager::setProjection({});
        f.engine->Root().destroySceneManager(scene);
    }

    // One frame at the given time since the start.
    void at(std::int64_t ms)
    {
        clock = start + ms;
        manager->frameRenderingQueued(Ogre::FrameEvent{});
    }
    const FastTextManager::RiseText* text(CEGUI::Window* window) const
    {
        const auto found = manager->getTexts().find(window);
        return found == manager->getTexts().end() ? nullptr : &found->second;
    }
    static float width(const char* font, const char* text, float scale)
    {
        return CEGUI::FontManager::getSingleton().get(font).getTextExtent(text, scale);
    }
    static float height(const char* font, float scale)
    {
        return CEGUI::FontManager::getSingleton().get(font).getFontHeight(scale);
    }
    CEGUI::Window* add(const char* value, float base, float peak,
                       const CEGUI::Colour& colour = CEGUI::Colour(1, 0, 0))
    {
        const int before = FastTextManager::riseTextCounter;
        manager->addRiseText(Ogre::Vector3(0, 0, 0), Kest::AString(value), base, CEGUI::ColourRect(colour),
                             peak, "QOR_Num18");
        return window("RiseText/" + std::to_string(before + 1));
    }

    Ogre::SceneManager* scene = nullptr;
    Ogre::Camera* camera = nullptr;
    Ogre::SceneNode* node = nullptr;
    std::int64_t start = 5000000;
    std::int64_t clock = start;
    std::unique_ptr<FastTextManager> manager;
};

TEST_F(RiseTextTest, ATextPopsRisesAndFadesOverItsLife)
{
    CEGUI::Window* w = add("1234", 1.3f, 3.0f);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isMousePassThroughEnabled());
    EXPECT_EQ(w->getParent(), sheet);

    // The window is as large as the peak of the pop from the start, centred on the point
    // (the origin shows at the middle of the 800 x 600 window).
    const float e = width("QOR_Num18", "1234", 1.3f);
    const float h = height("QOR_Num18", 1.3f);
    const float windowW = (e + 10) * 3.0f;
    const float windowH = (h + 10) * 3.0f;
    EXPECT_NEAR(w->getSize().d_width.d_offset, windowW, 0.01);
    EXPECT_NEAR(w->getSize().d_height.d_offset, windowH, 0.01);
    EXPECT_NEAR(w->getXPosition().d_offset, 400 - windowW / 2, 0.01);
    const float left = w->getXPosition().d_offset;
    const float top = text(w)->screenPosition.d_y.d_offset;

    struct Step {
        std::int64_t ms;
        float scale;
        float alpha;
    };
    const Step steps[] = {
        {0, 1.3f, 1.0f},     {62, 1.3f + 1.7f * 62 / 125, 1.0f},
        {125, 3.0f, 1.0f},   {200, 1.3f + 1.7f * 50 / 125, 1.0f},
        {250, 1.3f, 1.0f},   {500, 1.3f, 1.0f},
        {501, 1.3f, 0.799f}, {900, 1.3f, 0.4f},
        {1300, 1.3f, 0.0f},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.ms);
        at(s.ms);
        const FastTextManager::RiseText* r = text(w);
        ASSERT_NE(r, nullptr);
        EXPECT_NEAR(r->scale, s.scale, 1e-4);
        // Centred in the fixed window at the scale it is drawn.
        EXPECT_NEAR(r->textOffset.d_x, (windowW - width("QOR_Num18", "1234", r->scale)) / 2, 0.01);
        EXPECT_NEAR(r->textOffset.d_y, (windowH - height("QOR_Num18", r->scale)) / 2, 0.01);
        EXPECT_NEAR(r->colours.d_top_left.getAlpha(), s.alpha, 1e-4);
        EXPECT_NEAR(r->colours.d_bottom_right.getAlpha(), s.alpha, 1e-4);
        EXPECT_GT(w->getGeometryBuffer().getVertexCount(), 0u);
        // 200 pixels up over the life, straight in time; x stays.
        EXPECT_NEAR(w->getYPosition().d_offset, top - 200.0f * s.ms / 1300, 1e-3);
        EXPECT_FLOAT_EQ(w->getXPosition().d_offset, left);
    }
    // Gone in the first frame after its life.
    at(1301);
    EXPECT_EQ(text(w), nullptr);
    EXPECT_TRUE(manager->getTexts().empty());
    EXPECT_EQ(window("RiseText/" + std::to_string(FastTextManager::riseTextCounter)), nullptr);
}

TEST_F(RiseTextTest, EqualScalesDoNotPopAndEmptyTextsMakeNoWindow)
{
    CEGUI::Window* miss = add("MISS", 1.0f, 1.0f);
    ASSERT_NE(miss, nullptr);
    for (std::int64_t ms : {0, 60, 125, 249}) {
        at(ms);
        EXPECT_FLOAT_EQ(text(miss)->scale, 1.0f);
    }
    const int counter = FastTextManager::riseTextCounter;
    manager->addRiseText(Ogre::Vector3::ZERO, Kest::AString(""), 1.0f, CEGUI::ColourRect(), 1.0f,
                         "QOR_Num14");
    EXPECT_EQ(FastTextManager::riseTextCounter, counter);
    EXPECT_EQ(manager->getTexts().size(), 1u);
    // Two in one frame are numbered one after the other.
    CEGUI::Window* a = add("+5", 1.0f, 1.0f);
    CEGUI::Window* b = add("-7", 1.0f, 1.0f);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(manager->getTexts().size(), 3u);
    // Removing a window that holds no text does nothing.
    manager->removeRiseText(sheet);
    EXPECT_EQ(manager->getTexts().size(), 3u);
}

TEST_F(RiseTextTest, ACameraChangeMovesEveryTextKeepingItsRise)
{
    CEGUI::Window* a = add("10", 1.0f, 1.0f);
    at(300);
    CEGUI::Window* b = add("20", 1.0f, 1.0f);
    at(650);
    const float ax = a->getXPosition().d_offset;
    const float bx = b->getXPosition().d_offset;

    // The camera moves 100 units to the left: the texts' point goes right on the screen.
    node->setPosition(-100, 0, 500);
    camera->getViewMatrix();
    EventManager::getSingleton().fireEvent("MainCameraChanged", DynamicProperty());
    const Ogre::Vector3 ndc = camera->getProjectionMatrix() * (camera->getViewMatrix() * Ogre::Vector3::ZERO);
    const float pointX = (ndc.x + 1.0f) * 400.0f;
    EXPECT_GT(pointX, 450.0f);
    for (CEGUI::Window* w : {a, b}) {
        const FastTextManager::RiseText* r = text(w);
        const float elapsed = w == a ? 650.0f : 350.0f;
        EXPECT_NEAR(w->getXPosition().d_offset, pointX - r->clip.getWidth() / 2, 0.01);
        EXPECT_NEAR(w->getYPosition().d_offset, r->screenPosition.d_y.d_offset - 200.0f * elapsed / 1300,
                    1e-3);
    }
    EXPECT_GT(a->getXPosition().d_offset, ax);
    EXPECT_GT(b->getXPosition().d_offset, bx);
}

TEST_F(RiseTextTest, TheScreenShowsTheTextAtItsScale)
{
    // Held at the peak of the pop: every frame draws it again at 3.0.
    CEGUI::Window* w = add("88", 1.3f, 3.0f, CEGUI::Colour(1, 0, 0));
    clock = start + 125;
    render(3);
    const Ogre::Image shot = screenshot("rise-text.png");
    const CEGUI::Rectf r = w->getUnclippedOuterRect().get();
    int left = 100000;
    int right = -1;
    for (int y = static_cast<int>(r.d_min.d_y); y < static_cast<int>(r.d_max.d_y); ++y) {
        for (int x = static_cast<int>(r.d_min.d_x); x < static_cast<int>(r.d_max.d_x); ++x) {
            const Ogre::ColourValue c = shot.getColourAt(x, y, 0);
            if (c.r > 0.6f && c.g < 0.3f && c.b < 0.3f) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    ASSERT_GE(right, left) << "no red text in the window";
    // Wider than the text at its base scale: drawn at the peak.
    EXPECT_GT(right - left + 1, width("QOR_Num18", "88", 1.3f) * 1.5f);
    EXPECT_LE(right - left + 1, width("QOR_Num18", "88", 3.0f) + 2);
}

// The GUI redraws a window of its own accord (here the whole sheet, as a change of the sheet
// or rendering switched back on does), which empties its geometry: the frame it draws then
// still shows the text.
TEST_F(RiseTextTest, ATextStaysOnTheScreenWhenTheGUIRedrawsItsWindow)
{
    CEGUI::Window* w = add("88", 1.3f, 1.3f, CEGUI::Colour(1, 0, 0));
    clock = start + 300;
    render(2);
    const auto redPixels = [&] {
        const Ogre::Image shot = screenshot("rise-text-redrawn.png");
        const CEGUI::Rectf r = w->getUnclippedOuterRect().get();
        int red = 0;
        for (int y = static_cast<int>(r.d_min.d_y); y < static_cast<int>(r.d_max.d_y); ++y) {
            for (int x = static_cast<int>(r.d_min.d_x); x < static_cast<int>(r.d_max.d_x); ++x) {
                const Ogre::ColourValue c = shot.getColourAt(x, y, 0);
                red += c.r > 0.6f && c.g < 0.3f && c.b < 0.3f;
            }
        }
        return red;
    };
    ASSERT_GT(redPixels(), 20) << "no red text before the redraw";
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        sheet->invalidate(true);
        render(1);
        EXPECT_GT(redPixels(), 20) << "the text vanished in the frame that redrew its window";
    }
}

} // namespace
