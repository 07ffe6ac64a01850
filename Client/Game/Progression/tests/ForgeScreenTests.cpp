// The forge dialog as the player sees it: a screenshot of the recipe tab with the sword plan
// shown, read back at the icons' centres.
#include "ForgeTestSupport.h"

using namespace ForgeTest;

namespace {

class ForgeScreenTest : public ForgeFixture {
protected:
    static CEGUI::Vector2f centre(CEGUI::Window* w)
    {
        const CEGUI::Rectf r = w->getUnclippedOuterRect().get();
        return CEGUI::Vector2f(r.d_min.d_x + r.getWidth() / 2, r.d_min.d_y + r.getHeight() / 2);
    }
    static Ogre::ColourValue pixel(const Ogre::Image& shot, const CEGUI::Vector2f& at)
    {
        return shot.getColourAt(static_cast<uint32_t>(at.d_x), static_cast<uint32_t>(at.d_y), 0);
    }
};

void expectColour(const Ogre::ColourValue& pixel, int r, int g, int b)
{
    EXPECT_NEAR(pixel.r, r / 255.0, 0.06);
    EXPECT_NEAR(pixel.g, g / 255.0, 0.06);
    EXPECT_NEAR(pixel.b, b / 255.0, 0.06);
}

} // namespace

TEST_F(ForgeScreenTest, TheRecipeTabShowsItsIconsAndMarkers)
{
    ASSERT_NO_FATAL_FAILURE(loadForge());
    open();
    render(3);
    const Ogre::Image shot = screenshot("forge.png");
    // The item made (the sword's bar), the plan in slot 1, the ore in slot 2 and the herb in
    // slot 3, each at the centre of its icon.
    expectColour(pixel(shot, centre(panel("ItemIcon/EquipIcon"))), 200, 200, 210);
    expectColour(pixel(shot, centre(panel("imgMaterial1/imgM1Icon"))), 90, 150, 230);
    expectColour(pixel(shot, centre(panel("imgMaterial2/imgM2Icon"))), 150, 120, 100);
    expectColour(pixel(shot, centre(panel("imgMaterial3/imgM3Icon"))), 80, 190, 80);
    // The first branch's open marker: its box's minus bar is white, the plate is not.
    CEGUI::Tree* tree = dialog().getTree();
    const CEGUI::Rectf area = tree->getUnclippedOuterRect().get();
    int white = 0;
    int rim = 0;
    for (int y = static_cast<int>(area.d_min.d_y); y < static_cast<int>(area.d_min.d_y) + 40; ++y) {
        for (int x = static_cast<int>(area.d_min.d_x); x < static_cast<int>(area.d_min.d_x) + 130; ++x) {
            const Ogre::ColourValue c =
                shot.getColourAt(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0);
            white += c.r > 0.95 && c.g > 0.95 && c.b > 0.95;
            rim += std::abs(c.r - 200 / 255.0) < 0.05 && std::abs(c.g - 160 / 255.0) < 0.05 &&
                   std::abs(c.b - 80 / 255.0) < 0.05;
        }
    }
    EXPECT_GT(white, 10);
    EXPECT_GT(rim, 50);
}

// A branch's name stands on its bar, right of the bar's box and within the bar's height, not
// beside the bar.
TEST_F(ForgeScreenTest, EachBranchNameStandsOnItsBar)
{
    ASSERT_NO_FATAL_FAILURE(loadForge());
    open();
    render(3);
    const Ogre::Image shot = screenshot("forge-branches.png");
    CEGUI::Tree* tree = dialog().getTree();
    const CEGUI::Rectf area = tree->getUnclippedOuterRect().get();
    // The rows start at the tree's top, the first branch's first.
    CEGUI::TreeItem* first = dialog().getCategoryItems().front();
    const float rowHeight = first->getPixelSize().d_height;
    ASSERT_GE(rowHeight, 28.0f);
    // The bar runs from 5 pixels left of the row's start to 122 past it, the box over its
    // first 30 pixels; the name's light pixels are counted on the bar past the box, and beside
    // the bar.
    const int left = static_cast<int>(area.d_min.d_x) + 10 - 5;
    const int top = static_cast<int>(area.d_min.d_y) + 1;
    auto light = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = std::max(y0, 0); y < y1; ++y) {
            for (int x = std::max(x0, 0); x < x1; ++x) {
                const Ogre::ColourValue c =
                    shot.getColourAt(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0);
                n += c.r > 0.7 && c.g > 0.7 && c.b > 0.7;
            }
        }
        return n;
    };
    const int rowBottom = top + static_cast<int>(rowHeight);
    EXPECT_GT(light(left + 34, top + 2, left + 120, rowBottom - 2), 20)
        << "no name on the first branch's bar";
    EXPECT_EQ(0, light(left + 128, top, left + 230, rowBottom)) << "a name beside its bar";
}
