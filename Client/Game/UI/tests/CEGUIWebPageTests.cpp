// Screen points become page points measured from the showing window's corner, through
// the window's parents, so the engine hands the page only what lands inside it.
#include "UITestSupport.h"

#include "CEGUIWebPage.h"

using namespace UITest;

namespace {

class WebPageWidgetTest : public UIFixture {};

TEST_F(WebPageWidgetTest, ScreenPointsAreMeasuredFromTheShowingWindow)
{
    CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
    CEGUI::Window* frame = windows.createWindow("DefaultWindow", "Frame");
    frame->setArea(
        CEGUI::URect(CEGUI::UDim(0, 100), CEGUI::UDim(0, 50), CEGUI::UDim(0, 500), CEGUI::UDim(0, 450)));
    CEGUI::Window* image = windows.createWindow("DefaultWindow", "Image");
    // A two-pixel margin and a relative part, as the browser's tab pages have.
    image->setArea(
        CEGUI::URect(CEGUI::UDim(0.25f, 2), CEGUI::UDim(0, 2), CEGUI::UDim(1, -4), CEGUI::UDim(1, -4)));
    frame->addChild(image);
    sheet->addChild(frame);

    CEGUIWebPage page("widget_page", image);
    EXPECT_EQ(page.width(), 256u);
    EXPECT_EQ(page.height(), 256u);
    EXPECT_EQ(page.getDisplayWindow(), image);

    // The image window's corner on the screen: 100 + 0.25 * 400 + 2, 50 + 2.
    struct Case {
        int screenX, screenY, pageX, pageY;
        bool inside;
    };
    const Case cases[] = {
        {202, 52, 0, 0, true},   {458, 308, 256, 256, true}, {201, 52, -1, 0, false},
        {202, 51, 0, -1, false}, {459, 52, 257, 0, false},   {300, 400, 98, 348, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.screenX) + "," + std::to_string(c.screenY));
        const int x = page.convertScreenXToPage(c.screenX);
        const int y = page.convertScreenYToPage(c.screenY);
        EXPECT_EQ(x, c.pageX);
        EXPECT_EQ(y, c.pageY);
        EXPECT_EQ(page.CoordInPage(x, y), c.inside);
    }

    // The page follows its window when the window moves.
    frame->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0)));
    EXPECT_EQ(page.convertScreenXToPage(102), 0);
    EXPECT_EQ(page.convertScreenYToPage(2), 0);
}

} // namespace
