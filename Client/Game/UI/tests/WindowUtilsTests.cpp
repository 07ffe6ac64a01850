// The shared window helpers on real windows of the skin, the time and number texts, and
// image textures under the GL render system.
#include "UITestSupport.h"

#include "QorTestSupport.h"

#include <OgreTextureManager.h>

#include <clocale>
#include <locale>

using namespace UITest;

namespace {

// Dialogs built here write their names into the closed member from their close handler, and the
// tests set the shared closeWindowStack by hand, call closeTopWindow, then compare both lists in
// order. The stack's last entry is its top.
class WindowUtilsTest : public UIFixture {
protected:
    // A dialog that closes itself (hides) on its close event, recording the order.
    CEGUI::Window* dialog(const std::string& name, bool visible)
    {
        CEGUI::Window* w =
            CEGUI::WindowManager::getSingleton().createWindow("Skined/FrameWindow", utf8(name));
        sheet->addChild(w);
        w->setVisible(visible);
        w->subscribeEvent(CEGUI::FrameWindow::EventCloseClicked,
                          CEGUI::Event::Subscriber([this, w](const CEGUI::EventArgs& args) {
                              // The cast is unchecked, so the close event has to arrive with key
                              // arguments, as closeTopWindow sends it. A key other than Escape
                              // adds "?" to the recorded name, and the list comparison then fails.
                              const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
                              closed.push_back(str(w->getName()) +
                                               (key.scancode == CEGUI::Key::Escape ? "" : "?"));
                              w->hide();
                              return true;
                          }));
        return w;
    }
    static std::vector<std::string> stack()
    {
        std::vector<std::string> names;
        for (const CEGUI::String& name : closeWindowStack) {
            names.push_back(str(name));
        }
        return names;
    }
    CEGUI::Window* plain(const std::string& name, CEGUI::Window* parent)
    {
        CEGUI::Window* w = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", utf8(name));
        parent->addChild(w);
        return w;
    }
    // Nothing clears this within a test, so each later expectation repeats the earlier names:
    // {"C"}, then {"C", "A"}, then {"C", "A", "A"}.
    std::vector<std::string> closed;
};

} // namespace

TEST_F(WindowUtilsTest, EscapeClosesTheTopVisibleDialogAndDropsHiddenOrGoneEntries)
{
    closeTopWindow(); // nothing to close
    dialog("A", true);
    dialog("B", false);
    dialog("C", true);
    closeWindowStack = {"A", "B", "C"};
    // One call closes C and also drops the hidden B beneath it without sending B a close event,
    // which leaves only A on the stack.
    closeTopWindow();
    EXPECT_EQ(closed, (std::vector<std::string>{"C"}));
    EXPECT_EQ(stack(), (std::vector<std::string>{"A"}));
    closeTopWindow();
    EXPECT_EQ(closed, (std::vector<std::string>{"C", "A"}));
    EXPECT_TRUE(closeWindowStack.empty());

    // A dialog shown three times and closed by its own button, above one still open and a
    // name whose window is gone.
    CEGUI::Window* a = window("A");
    // A's own close handler hid it above, and a hidden window would be skipped instead of closed.
    a->show();
    CEGUI::Window* x = dialog("X", false);
    closeWindowStack = {"A", "Gone", "X", "X", "X"};
    // A single call has to pass three entries of the hidden X and one name without a window before
    // it reaches A. X must not show up among the closed names.
    closeTopWindow();
    EXPECT_EQ(closed, (std::vector<std::string>{"C", "A", "A"}));
    EXPECT_TRUE(closeWindowStack.empty());
    EXPECT_FALSE(x->isVisible());
}

TEST_F(WindowUtilsTest, RowsFittedLabelsPassThroughComboboxesAndGeneratedChildren)
{
    // A row from x = 10 with a gap of 4; relative widths do not count.
    std::vector<CEGUI::Window*> row;
    // Only the pixel offsets move the next window: 10, then 10 + 50 + 4 = 64, then 64 + 20 + 4 =
    // 88. The 0.5 scale of the second width adds nothing.
    const CEGUI::UDim widths[] = {{0, 50}, {0.5f, 20}, {0, 30}};
    for (int i = 0; i < 3; ++i) {
        CEGUI::Window* w = plain("R" + std::to_string(i), sheet);
        // Starting with a scale and a y offset shows that the layout overwrites the whole
        // position, since both are expected to be zero afterwards.
        w->setPosition(CEGUI::UVector2(CEGUI::UDim(0.1f, 5), CEGUI::UDim(0.5f, 7)));
        w->setWidth(widths[i]);
        row.push_back(w);
    }
    layoutWindowsInRow(row, 4, 10);
    const float expectedX[] = {10, 64, 88};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(row[i]->getPosition(), CEGUI::UVector2(CEGUI::UDim(0, expectedX[i]), CEGUI::UDim(0, 0)))
            << i;
    }
    // An empty row has to be accepted; getting past this call is the check.
    layoutWindowsInRow({}, 4, 10);

    // A label as wide as its first line plus one pixel.
    CEGUI::Window* label = CEGUI::WindowManager::getSingleton().createWindow("Skined/TinyLabel", "Label");
    sheet->addChild(label);
    // The second line is the longer one, so fitting to the widest line instead of the first would
    // fail the width check.
    setTextAndFitWidth(label, "Gold: 12345\nsecond line that is longer");
    const float firstLine = label->getRenderedString().getPixelSize(label, 0).d_width;
    EXPECT_GT(firstLine, 40.0f);
    EXPECT_EQ(label->getWidth(), CEGUI::UDim(0, firstLine + 1));

    // Pass-through for every descendant, not the window itself.
    CEGUI::Window* panel = plain("Panel", sheet);
    CEGUI::Window* child = plain("Child", panel);
    CEGUI::Window* grandchild = plain("Grandchild", child);
    setMousePassThroughRecursive(panel, true);
    EXPECT_FALSE(panel->isMousePassThroughEnabled());
    EXPECT_TRUE(child->isMousePassThroughEnabled());
    EXPECT_TRUE(grandchild->isMousePassThroughEnabled());
    setMousePassThroughRecursive(panel, false);
    EXPECT_FALSE(grandchild->isMousePassThroughEnabled());

    // The combobox item whose text is the box's text; 0 when none is.
    auto* combo = static_cast<CEGUI::Combobox*>(
        CEGUI::WindowManager::getSingleton().createWindow("Skined/Combobox", "Combo"));
    sheet->addChild(combo);
    // An empty box gives 0 too, so a result of 0 does not tell a match on the first item from no
    // match at all.
    EXPECT_EQ(findComboboxItemIndex(combo), 0u);
    for (const char* text : {"Sword", "Shield", "Bow"}) {
        combo->addItem(new CEGUI::ListboxTextItem(text));
    }
    combo->setText("Bow");
    EXPECT_EQ(findComboboxItemIndex(combo), 2u);
    // The comparison minds case: "bow" does not find "Bow" at index 2 and falls back to 0.
    combo->setText("bow");
    EXPECT_EQ(findComboboxItemIndex(combo), 0u);

    // Generated children by full name; only direct children are tested.
    CEGUI::Window* host = plain("Host", sheet);
    for (const char* name : {"Host/KestFormated/Label/1", "Host/KestFormated/Select/1", "Host/Keep"}) {
        Kest::GUICompat::createWindow("DefaultWindow", name, host);
    }
    CEGUI::Window* keep = window("Host/Keep");
    Kest::GUICompat::createWindow("DefaultWindow", "Host/Keep/KestFormated/Label/1", keep);
    // The star has to match across a slash, as in "Label/1". "Host/Keep" does not fit the pattern
    // and stays, along with its own generated child.
    destroyChildrenMatching(host, "Host/KestFormated/*");
    EXPECT_EQ(window("Host/KestFormated/Label/1"), nullptr);
    EXPECT_EQ(window("Host/KestFormated/Select/1"), nullptr);
    EXPECT_EQ(host->getChildCount(), 1u);
    EXPECT_NE(window("Host/Keep/KestFormated/Label/1"), nullptr);
}

TEST_F(WindowUtilsTest, TimeSpansShowTheirTwoLargestUnits)
{
    // 90061 is 86400 + 3600 + 61, so the minute and the second are cut off, not rounded. A zero
    // second unit is still written, as in "1d 0h", while zero and negative spans give an empty
    // text.
    const std::pair<std::int64_t, const char*> cases[] = {
        {90061, "1d 1h"}, {86400, "1d 0h"}, {3600, "1h 0min"}, {3661, "1h 1min"},         {61, "1min 1s"},
        {59, "59s"},      {0, ""},          {-5, ""},          {2000000000, "23148d 3h"},
    };
    for (const auto& [seconds, expected] : cases) {
        EXPECT_EQ(formatTimeSpan(seconds).toUtf8(), expected) << seconds;
    }
    languages->setLanguage("CHS");
    EXPECT_EQ(formatTimeSpan(90061).toUtf8(), "1\xE5\xA4\xA9 1\xE5\xB0\x8F\xE6\x97\xB6"); // 1天 1小时
}

TEST_F(WindowUtilsTest, NumbersAreGroupedOnlyByALocaleThatGroups)
{
    EXPECT_EQ(Display::intToString(1234567), "1234567");
    EXPECT_EQ(Display::intToString(0), "0");
    // A fresh system has only C and C.UTF-8: the test makes a grouping locale of its own.
    QorTest::TempDir locales;
    const std::string command =
        "localedef -i en_US -f UTF-8 '" + locales.path() + "/en_US.UTF-8' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << "localedef could not build en_US.UTF-8";
    // The C library looks for locales under this path, so it must be set before the locale is
    // constructed; std::locale throws when the name cannot be found.
    QorTest::ScopedEnv path("LOCPATH", locales.path().c_str());
    const std::locale grouping("en_US.UTF-8");
    // The number text follows the global locale, so the grouped texts are taken between this line
    // and the restore, and compared only once the old locale is back.
    const std::locale previous = std::locale::global(grouping);
    const std::string grouped = Display::intToString(1234567);
    // The largest 32-bit unsigned value; handled as a signed int it would come out as -1.
    const std::string max = Display::intToString(4294967295u);
    std::locale::global(previous);
    // std::locale::global resets the C library's locale only if the given locale has a name, so it
    // is set explicitly as well.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(grouped, "1,234,567");
    EXPECT_EQ(max, "4,294,967,295");
    EXPECT_EQ(Display::intToString(1234567), "1234567");
}

TEST_F(WindowUtilsTest, WideImagesBecomeSquareTexturesOfTheLimit)
{
    QorTest::TempDir folder;
    const auto write = [&](const std::string& name, std::uint32_t width, std::uint32_t height) {
        Ogre::Image image(Ogre::PF_A8R8G8B8, width, height);
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                // Red is 1 in the left half and 0 in the right, with blue full throughout, so the
                // red channel alone tells the halves apart.
                image.setColourAt(Ogre::ColourValue(x < width / 2 ? 1.0f : 0.0f, 0, 1, 1), x, y, 0);
            }
        }
        image.save(folder.path() + "/" + name);
    };
    write("wide.png", 2048, 64);
    write("small.png", 64, 32);
    f.engine->AddGameResourcePath(Kest::AString(folder.path()), Kest::AString("FileSystem"),
                                  Kest::AString("General"), false);

    // 2048 is over the limit of 1024, so both sides become 1024: the width is halved and the
    // height of 64 is stretched, without keeping the proportions.
    Ogre::TexturePtr wide = loadImageTexture(Kest::AString("wide.png"), 1024);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->getName(), "wide.png_resized");
    EXPECT_EQ(wide->getWidth(), 1024u);
    EXPECT_EQ(wide->getHeight(), 1024u);
    EXPECT_EQ(wide->getNumMipmaps(), 0u);
    EXPECT_EQ(loadImageTexture(Kest::AString("wide.png"), 1024), wide);
    // The picture was scaled, not cut: its left half is still red, its right half blue.
    Ogre::Image back;
    wide->convertToImage(back);
    EXPECT_GT(back.getColourAt(100, 500, 0).r, 0.9f);
    // Had the picture been cut to its first 1024 columns, column 900 would still be red, as the
    // source turns blue only at column 1024.
    EXPECT_LT(back.getColourAt(900, 500, 0).r, 0.1f);

    Ogre::TexturePtr small = loadImageTexture(Kest::AString("small.png"));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->getName(), "small.png");
    EXPECT_EQ(small->getWidth(), 64u);
    EXPECT_EQ(loadImageTexture(Kest::AString("small.png")), small);
    // The real limit of the render system takes a 2048-pixel picture as it is.
    ASSERT_GE(f.engine->GetMaxTextureWidth(), 2048);
    // The full-size texture does not clash with the scaled one made earlier, because that one
    // carries the "_resized" name.
    EXPECT_EQ(loadImageTexture(Kest::AString("wide.png"))->getWidth(), 2048u);
    EXPECT_ANY_THROW(loadImageTexture(Kest::AString("missing.png")));
    // The manager keeps its own reference, so letting go of the local pointers alone would leave
    // these textures registered under their names.
    Ogre::TextureManager::getSingleton().remove(wide);
    Ogre::TextureManager::getSingleton().remove(small);
}
