// The item tooltip, the word-wrapping list row, the tree row and named image sets on the
// real skin.
#include "UITestSupport.h"

#include "ItemTooltip.h"
#include "ListItems.h"

#include <CEGUI/LeftAlignedRenderedString.h>
#include <CEGUI/RenderedStringWordWrapper.h>
#include <CEGUI/RendererModules/Ogre/Texture.h>

#include <string>
#include <vector>

using namespace UITest;

namespace {

using WidgetTest = UIFixture;

// The texts of a rendered string's lines, read through pointers to its protected members.
struct LineTexts : CEGUI::RenderedString {
    static std::vector<std::string> of(const CEGUI::RenderedString& text)
    {
        const auto& parts = text.*(&LineTexts::d_components);
        const auto& lines = text.*(&LineTexts::d_lines);
        std::vector<std::string> out;
        for (const auto& line : lines) {
            std::string joined;
            for (std::size_t i = line.first; i < line.first + line.second; ++i) {
                if (const auto* piece = dynamic_cast<const CEGUI::RenderedStringTextComponent*>(parts[i])) {
                    joined += piece->getText().c_str();
                }
            }
            out.push_back(joined);
        }
        return out;
    }
};

std::string withoutBlanks(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c != ' ') {
            out += c;
        }
    }
    return out;
}

} // namespace

TEST(ItemTooltipPlacement, OpensBesideTheCursorAndFlipsAtTheDisplayEdges)
{
    const CEGUI::Sizef display(800, 600);
    const CEGUI::Sizef cursor(12, 20);
    const CEGUI::Sizef size(200, 100);
    struct Case {
        CEGUI::Vector2f mouse;
        CEGUI::Vector2f expected;
    };
    const Case cases[] = {
        {{100, 100}, {112, 120}},           // below right of the cursor image
        {{700, 100}, {700 - 200 - 5, 120}}, // near the right edge: left of the cursor
        {{100, 550}, {112, 550 - 100 - 5}}, // near the bottom: above it
        {{700, 550}, {495, 445}},           // both
        {{150, 50}, {162, 70}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ItemTooltip::placement(c.mouse, cursor, size, display), c.expected)
            << c.mouse.d_x << "," << c.mouse.d_y;
    }
    // Taller or wider than the display: clamped to x = 0 and y = 10.
    EXPECT_EQ(ItemTooltip::placement({100, 300}, cursor, CEGUI::Sizef(900, 700), display),
              CEGUI::Vector2f(0, 10));
}

TEST_F(WidgetTest, TheTooltipSizesItsPanesToTheirTextsAndLiesOnTheMainScreen)
{
    ItemTooltip tooltip;
    EXPECT_EQ(tooltip.root->getParent(), sheet);
    EXPECT_FALSE(tooltip.root->isVisible());
    EXPECT_TRUE(tooltip.root->isMousePassThroughEnabled());
    EXPECT_TRUE(tooltip.right->isMousePassThroughEnabled());
    EXPECT_TRUE(tooltip.root->isAlwaysOnTop());
    CEGUI::Window* slot = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Slot");
    sheet->addChild(slot);

    Kest::GUICompat::context().getMouseCursor().setPosition(CEGUI::Vector2f(100, 100));
    tooltip.show(slot, "Iron Sword\n[colour='FFFF0000']Attack 12", "");
    const CEGUI::Sizef left = ItemTooltip::measureText(tooltip.left);
    EXPECT_GT(left.d_height, 2 * 10.0f + 20.0f);
    EXPECT_NEAR(tooltip.root->getPixelSize().d_width, left.d_width, 1.0f);
    EXPECT_NEAR(tooltip.root->getPixelSize().d_height, left.d_height, 1.0f);
    EXPECT_FALSE(tooltip.right->isVisible());
    EXPECT_TRUE(tooltip.root->isVisible());
    EXPECT_EQ(tooltip.target, slot);
    const CEGUI::Rectf at = tooltip.root->getUnclippedOuterRect().get();
    EXPECT_GE(at.d_min.d_x, 100.0f);
    EXPECT_GE(at.d_min.d_y, 100.0f);
    // The text sits 10 pixels in from the pane's left and top edges.
    Kest::GUICompat::context().getMouseCursor().hide();
    render(2);
    const Ogre::Image shot = screenshot();
    float textLeft = at.d_max.d_x;
    float textTop = at.d_max.d_y;
    // The light edge's line along the rim is not text.
    const float rim = 3.0f;
    for (float y = at.d_min.d_y + rim; y < at.d_max.d_y - rim; ++y) {
        for (float x = at.d_min.d_x + rim; x < at.d_max.d_x - rim; ++x) {
            const Ogre::ColourValue c = shot.getColourAt(static_cast<size_t>(x), static_cast<size_t>(y), 0);
            if (c.r + c.g + c.b > 1.5f) {
                textLeft = std::min(textLeft, x);
                textTop = std::min(textTop, y);
            }
        }
    }
    EXPECT_GE(textLeft, at.d_min.d_x + 9);
    EXPECT_LE(textLeft, at.d_min.d_x + 13);
    EXPECT_GE(textTop, at.d_min.d_y + 9);

    // Two panes side by side, as high as the taller; near the right edge it opens leftwards.
    Kest::GUICompat::context().getMouseCursor().setPosition(CEGUI::Vector2f(780, 100));
    tooltip.show(slot, "Left", "Right pane\nline 2\nline 3");
    const CEGUI::Sizef l = tooltip.left->getPixelSize();
    const CEGUI::Sizef r = tooltip.right->getPixelSize();
    EXPECT_TRUE(tooltip.right->isVisible());
    EXPECT_EQ(tooltip.right->getPosition().d_x, CEGUI::UDim(0, l.d_width));
    EXPECT_EQ(tooltip.root->getPixelSize(),
              CEGUI::Sizef(l.d_width + r.d_width, std::max(l.d_height, r.d_height)));
    EXPECT_EQ(tooltip.root->getPosition().d_x, CEGUI::UDim(0, 780 - (l.d_width + r.d_width) - 5));
}

TEST_F(WidgetTest, TheTooltipHidesTheSlotsUnderIt)
{
    ItemTooltip tooltip;
    // A white slot under the whole tooltip: any of it that shows through lightens the ground.
    CEGUI::Window* slot =
        CEGUI::WindowManager::getSingleton().createWindow("Skined/StaticImage", "WhiteSlot");
    slot->setProperty("Image", "QorLook/White");
    slot->setProperty("FrameEnabled", "False");
    slot->setArea(
        CEGUI::URect(CEGUI::UDim(0, 50), CEGUI::UDim(0, 50), CEGUI::UDim(0, 500), CEGUI::UDim(0, 400)));
    sheet->addChild(slot);
    tooltip.root->moveToFront();
    Kest::GUICompat::context().getMouseCursor().setPosition(CEGUI::Vector2f(100, 100));
    tooltip.show(slot, "Jade Ring\nA ring of green jade.", "");
    Kest::GUICompat::context().getMouseCursor().hide();
    render(2);
    const Ogre::Image shot = screenshot();
    const CEGUI::Rectf at = tooltip.root->getUnclippedOuterRect().get();
    // Below the text, inside the edge: the ground's own shade, from 202A38 at the top to
    // 161C26 at the bottom.
    int checked = 0;
    for (float y = at.d_max.d_y - 8; y < at.d_max.d_y - 5; ++y) {
        const float f = (y - at.d_min.d_y) / at.getHeight();
        const float r = (0x20 + (0x16 - 0x20) * f) / 255.0f;
        const float g = (0x2A + (0x1C - 0x2A) * f) / 255.0f;
        const float b = (0x38 + (0x26 - 0x38) * f) / 255.0f;
        for (float x = at.d_min.d_x + 8; x < at.d_max.d_x - 8; ++x) {
            const Ogre::ColourValue c = shot.getColourAt(static_cast<size_t>(x), static_cast<size_t>(y), 0);
            EXPECT_NEAR(c.r, r, 6 / 255.0f) << x << ", " << y;
            EXPECT_NEAR(c.g, g, 6 / 255.0f) << x << ", " << y;
            EXPECT_NEAR(c.b, b, 6 / 255.0f) << x << ", " << y;
            ++checked;
        }
    }
    EXPECT_GT(checked, 100);
    CEGUI::WindowManager::getSingleton().destroyWindow(slot);
}

TEST_F(WidgetTest, AChatRowWrapsToItsListAndDrawsItsLines)
{
    auto* list = static_cast<CEGUI::Listbox*>(
        CEGUI::WindowManager::getSingleton().createWindow("Skined/Listbox", "Chat"));
    list->setArea(
        CEGUI::URect(CEGUI::UDim(0, 10), CEGUI::UDim(0, 10), CEGUI::UDim(0, 230), CEGUI::UDim(0, 300)));
    sheet->addChild(list);
    auto* shortRow = new CEGUI::ListboxWordWrapItem("Hi");
    auto* longRow = new CEGUI::ListboxWordWrapItem("[colour='FFFFCC00']Li Si:[colour='FFFFFFFF'] a chat line "
                                                   "that is much longer than the list is wide, so it wraps");
    list->addItem(shortRow);
    list->addItem(longRow);
    const float width = list->getListRenderArea().getWidth();
    const CEGUI::Sizef one = shortRow->getPixelSize();
    const CEGUI::Sizef many = longRow->getPixelSize();
    EXPECT_GT(one.d_height, 5.0f);
    EXPECT_LE(many.d_width, width - 4 + 0.5f);
    // Several lines of the first row's height, less the 2 pixels the row gives back.
    const float lineHeight = one.d_height + 2;
    EXPECT_GE(many.d_height + 2, 3 * lineHeight - 0.5f);
    EXPECT_NEAR(std::fmod(many.d_height + 2, lineHeight), 0.0f, 0.5f);
    // Without a list or a font there is nothing to measure.
    CEGUI::ListboxWordWrapItem alone("x");
    EXPECT_EQ(alone.getPixelSize(), CEGUI::Sizef(0, 0));
    render(2);

    // Tree rows draw themselves at any depth, 10 pixels off the tree's left edge.
    f.engine->GetWindow().getViewport(0)->setBackgroundColour(Ogre::ColourValue(0, 0, 0, 1));
    auto* tree = static_cast<CEGUI::Tree*>(
        CEGUI::WindowManager::getSingleton().createWindow("Skined/Tree", "Recipes"));
    tree->setArea(
        CEGUI::URect(CEGUI::UDim(0, 300), CEGUI::UDim(0, 10), CEGUI::UDim(0, 500), CEGUI::UDim(0, 300)));
    sheet->addChild(tree);
    auto* top = new CEGUI::QorTreeItem("Weapons");
    auto* child = new CEGUI::QorTreeItem("Swords");
    tree->addItem(top);
    top->addItem(child);
    top->toggleIsOpen();
    render(2);
    EXPECT_TRUE(top->getIsOpen());
    // The child's row, below the top row and its expand button: where its text begins.
    const Ogre::Image shot = screenshot();
    const CEGUI::Rectf treeRect = tree->getUnclippedOuterRect().get();
    const float rowHeight = top->getPixelSize().d_height;
    float textStart = treeRect.d_max.d_x;
    for (float y = treeRect.d_min.d_y + rowHeight + 4; y < treeRect.d_min.d_y + 2 * rowHeight; ++y) {
        for (float x = treeRect.d_min.d_x + 4; x < treeRect.d_max.d_x - 8; ++x) {
            const Ogre::ColourValue c = shot.getColourAt(static_cast<size_t>(x), static_cast<size_t>(y), 0);
            if (c.r + c.g + c.b > 1.5f) {
                textStart = std::min(textStart, x);
                break;
            }
        }
    }
    EXPECT_GE(textStart, treeRect.d_min.d_x + 9);
    EXPECT_LE(textStart, treeRect.d_min.d_x + 13);
}

TEST_F(WidgetTest, AMarkedRowShowsAnEmptyTagAsWrittenAndReadsTheRestAsMarkup)
{
    auto* list = static_cast<CEGUI::Listbox*>(
        CEGUI::WindowManager::getSingleton().createWindow("Skined/Listbox", "Marked"));
    list->setArea(
        CEGUI::URect(CEGUI::UDim(0, 10), CEGUI::UDim(0, 10), CEGUI::UDim(0, 330), CEGUI::UDim(0, 200)));
    sheet->addChild(list);
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"[]Soldier    Ann(LV21)", "[]Soldier    Ann(LV21)"},
        {"a[]b[][]", "a[]b[][]"},
        {"[colour='FFFF0000'][]red", "[]red"},
        {"\\[]escaped", "[]escaped"},
        {"\\[colour='FFFF0000']", "[colour='FFFF0000']"},
        {"[unknown]gone[", "gone"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        auto* row = new CEGUI::ListboxMarkedTextItem(c.text);
        list->addItem(row);
        const std::vector<std::string> lines = LineTexts::of(row->getRenderedText());
        ASSERT_EQ(lines.size(), 1u) << c.text;
        EXPECT_EQ(lines[0], c.shown) << c.text;
        // Measured as it is drawn: the mark takes its room.
        CEGUI::ListboxTextItem plain(c.shown);
        plain.setOwnerWindow(list);
        plain.setTextParsingEnabled(false);
        EXPECT_NEAR(row->getPixelSize().d_width, plain.getPixelSize().d_width, 0.5f) << c.text;
    }
    // A new text is parsed again.
    auto* row = static_cast<CEGUI::ListboxMarkedTextItem*>(list->getListboxItemFromIndex(0));
    row->setText("Soldier    Ann(LV21)");
    EXPECT_EQ(LineTexts::of(row->getRenderedText()), std::vector<std::string>{"Soldier    Ann(LV21)"});
    render(2);
}

TEST_F(WidgetTest, AChatRowWrapsInTimeLinearInItsLength)
{
    auto* list = static_cast<CEGUI::Listbox*>(
        CEGUI::WindowManager::getSingleton().createWindow("Skined/Listbox", "Chat"));
    list->setArea(
        CEGUI::URect(CEGUI::UDim(0, 10), CEGUI::UDim(0, 10), CEGUI::UDim(0, 230), CEGUI::UDim(0, 300)));
    sheet->addChild(list);
    const float width = list->getListRenderArea().getWidth() - 4;

    // Hostile lines of 100 KB: words, one word without a blank, and words in a new colour
    // each (a part of the rendered string each). CEGUI's own wrapper measured the whole rest
    // of the line again for every line it broke off.
    std::string words;
    while (words.size() < 100000) {
        words += "spam and eggs ";
    }
    std::string coloured;
    while (coloured.size() < 100000) {
        coloured += "[colour='FFFFFF00']yellow [colour='FFFFFFFF']white ";
    }
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"words", words},
        {"one word", std::string(100000, 'x')},
        {"a colour a word", coloured},
    };
    for (const auto& c : cases) {
        std::string shown = c.text;
        if (c.text == coloured) {
            shown.clear();
            for (std::size_t at = 0; at < coloured.size();) {
                const std::size_t tag = coloured.find('[', at);
                shown += coloured.substr(at, tag == std::string::npos ? std::string::npos : tag - at);
                at = tag == std::string::npos ? coloured.size() : coloured.find(']', tag) + 1;
            }
        }
        auto* row = new CEGUI::ListboxWordWrapItem(c.text);
        list->addItem(row);
        const CEGUI::Sizef size = row->getPixelSize();
        const CEGUI::LinearWordWrapper& wrapper = row->getWrapper();
        // Each character is handed to the font a few times at most, whatever the line holds:
        // the work grows with the line, not with its square.
        EXPECT_LE(wrapper.getMeasuredCharacters(), 4 * shown.size()) << c.what;
        // The characters shown, the tags left out: at most about 40 of them fit on a line.
        EXPECT_GT(wrapper.getLineCount(), shown.size() / 100) << c.what;
        // Every line fits the list; nothing but the blanks at the breaks is lost.
        std::string kept;
        const std::vector<std::string> lines = LineTexts::of(wrapper.getLines());
        ASSERT_EQ(lines.size(), wrapper.getLineCount()) << c.what;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_LE(wrapper.getLines().getPixelSize(list, i).d_width, width + 0.5f)
                << c.what << " line " << i;
            kept += lines[i];
        }
        EXPECT_EQ(withoutBlanks(kept), withoutBlanks(shown)) << c.what;
        EXPECT_NEAR(size.d_width, wrapper.getExtent().d_width, 0.01f) << c.what;
        list->removeItem(row);
    }

    // A line of words breaks where CEGUI's own wrapper breaks it.
    auto* row = new CEGUI::ListboxWordWrapItem(words.substr(0, 700));
    list->addItem(row);
    row->getPixelSize();
    CEGUI::BasicRenderedStringParser parser;
    const CEGUI::RenderedString parsed = parser.parse(words.substr(0, 700), list->getFont(), nullptr);
    CEGUI::RenderedStringWordWrapper<CEGUI::LeftAlignedRenderedString> cegui(parsed);
    cegui.format(list, CEGUI::Sizef(width, 1000));
    EXPECT_EQ(row->getWrapper().getLineCount(), cegui.getFormattedLineCount());
    EXPECT_NEAR(row->getWrapper().getExtent().d_height, cegui.getVerticalExtent(list), 0.5f);
    render(2);
}

TEST_F(WidgetTest, NamedImageSetsOverATextureAreMadeRetexturedAndDestroyed)
{
    auto& renderer = *Kest::GUIManager::getSingleton().getRenderer();
    CEGUI::Texture& first = renderer.createTexture("FirstPicture", CEGUI::Sizef(64, 32));
    CEGUI::Texture& second = renderer.createTexture("SecondPicture", CEGUI::Sizef(128, 128));
    EXPECT_FALSE(Kest::GUICompat::isImagesetDefined("Portrait_1"));
    Kest::GUICompat::defineImage("Portrait_1", "Face", first, CEGUI::Rectf(0, 0, 64, 32));
    EXPECT_TRUE(Kest::GUICompat::isImagesetDefined("Portrait_1"));
    CEGUI::Window* image = CEGUI::WindowManager::getSingleton().createWindow("Skined/StaticImage", "Face");
    sheet->addChild(image);
    Kest::GUICompat::setProperty(image, "Image", "set:Portrait_1 image:Face");
    const auto* shown = dynamic_cast<const CEGUI::BasicImage*>(image->getProperty<CEGUI::Image*>("Image"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->getRenderedSize(), CEGUI::Sizef(64, 32));
    // The same image now shows the whole of the other texture.
    Kest::GUICompat::retextureImageset("Portrait_1", second);
    EXPECT_EQ(shown->getRenderedSize(), CEGUI::Sizef(128, 128));
    image->setProperty("Image", "");
    Kest::GUICompat::destroyImageset("Portrait_1");
    EXPECT_FALSE(CEGUI::ImageManager::getSingleton().isDefined("Portrait_1/Face"));
    Kest::GUICompat::destroyImageset("Portrait_1");
    renderer.destroyTexture(first);
    renderer.destroyTexture(second);
}
