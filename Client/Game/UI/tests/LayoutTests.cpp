// Layout loading with localised texts, and the conversions between the engine's string and
// CEGUI's, on the real skin and the built language tables.
#include "UITestSupport.h"

#include "InputBox.h"
#include "ItemTooltip.h"
#include "LayoutLoader.h"
#include "MsgBox.h"
#include "WholeNumberSpinner.h"

using namespace UITest;

namespace {

using LayoutTest = UIFixture;

std::string localised(const char* name, const std::string& value)
{
    CEGUI::String n(name);
    CEGUI::String v = utf8(value);
    EXPECT_TRUE(localiseLayoutProperty(nullptr, n, v, nullptr));
    return str(v);
}

} // namespace

TEST_F(LayoutTest, TextAndTooltipReferencesAreLocalisedAndNothingElse)
{
    struct Case {
        const char* name;
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {"Text", "LNG(UI_BTN_YES)", "Yes"},
        {"Text", "[LNG(UI_BTN_YES)] or LNG(UI_BTN_NO).", "[Yes] or No."},
        {"Tooltip", "LNG(UI_BTN_CANCEL)", "Cancel"},
        {"TooltipText", "LNG(UI_BTN_CANCEL)", "Cancel"},
        {"text", "LNG(UI_BTN_YES)", "LNG(UI_BTN_YES)"},
        {"Font", "LNG(UI_BTN_YES)", "LNG(UI_BTN_YES)"},
        {"Text", "LNG(NO_SUCH_TEXT_ID)", "{ERROR_NO_TEXT}"},
        {"Text", "LNG(UI_BTN_OK) and LNG(UI_BTN_NO", "OK and LNG(UI_BTN_NO"},
        {"Text", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(localised(c.name, c.value), c.expected) << c.name << "=" << c.value;
    }
    languages->setLanguage("CHS");
    EXPECT_EQ(localised("Text", "LNG(UI_BTN_YES)!"), "\xE6\x98\xAF!");
    // Without a language library the references stay as written.
    languages.reset();
    EXPECT_EQ(localised("Text", "LNG(UI_BTN_YES)"), "LNG(UI_BTN_YES)");
}

TEST_F(LayoutTest, EachLayoutLoadsUnderTwoPrefixesAtOnceWithEveryNameItsUsersNeed)
{
    struct Case {
        const char* file;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {MsgBox::kLayout,
         {"MessageBox", "MessageBox/btnOK", "MessageBox/btnNo", "MessageBox/btnCancel",
          "MessageBox/txtMessage"}},
        {InputBox::kLayout,
         {"InputBox", "InputBox/txtInput", "InputBox/btnOK", "InputBox/btnCancel", "InputBox/txtPrompt"}},
        {ItemTooltip::kLayout, {"ItemTooltip", "ItemTooltip/Left", "ItemTooltip/Right"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CEGUI::Window* first = loadLayout(c.file, "7_");
        CEGUI::Window* second = loadLayout(c.file, "8_");
        sheet->addChild(first);
        sheet->addChild(second);
        for (const std::string& name : c.names) {
            CEGUI::Window* a = window("7_" + name);
            CEGUI::Window* b = window("8_" + name);
            ASSERT_NE(a, nullptr) << name;
            ASSERT_NE(b, nullptr) << name;
            EXPECT_NE(a, b);
            EXPECT_TRUE(first == a || a->isAncestor(first));
            EXPECT_TRUE(second == b || b->isAncestor(second));
        }
        // The buttons' texts were localised while the layout was read.
        if (CEGUI::Window* ok = window(std::string("7_") + c.names[0] + "/btnOK")) {
            EXPECT_EQ(str(ok->getText()), "OK");
        }
        CEGUI::WindowManager::getSingleton().destroyWindow(first);
        CEGUI::WindowManager::getSingleton().destroyWindow(second);
        EXPECT_EQ(window("7_" + c.names[0]), nullptr);
    }
    // A second copy under a prefix in use cannot join the first one's parent.
    CEGUI::Window* copy = loadLayout(MsgBox::kLayout, "7_");
    sheet->addChild(copy);
    CEGUI::Window* again = loadLayout(MsgBox::kLayout, "7_");
    EXPECT_THROW(sheet->addChild(again), CEGUI::AlreadyExistsException);
    CEGUI::WindowManager::getSingleton().destroyWindow(again);
    // A missing layout is CEGUI's error, for the caller.
    EXPECT_ANY_THROW(loadLayout("NoSuch.layout", "1_"));
}

TEST_F(LayoutTest, WindowsKnownByNamesTheirPathsDoNotGiveAreFoundOnceTheirLayoutsLoad)
{
    // Scripts, guides and the server address these windows by full names that their places
    // in the layouts do not give: a tab control's pages sit in a pane of their own, and
    // windows sit in clipping areas their names leave out.
    struct Case {
        const char* file;
        std::vector<std::string> names;
    };
    std::vector<std::string> materials;
    for (int slot = 1; slot <= 6; ++slot) {
        materials.push_back("ForgeDialog/Page/Tab 1/ForgeItemFrame/imgMaterial" + std::to_string(slot));
    }
    const std::vector<Case> cases = {
        {"LoadingScreen.layout", {"LoadingScreen/LoadingImg", "LoadingScreenRoot/BackgroundImage"}},
        {"BigMap.layout", {"BigMapRoot/Map", "BigMapRoot/Container/MoveLogoMap"}},
        {"GameMain.layout", {"GameMainRoot/Title/ExpBar", "GameMainRoot/Title/ExpBar/imgExpBarStrip"}},
        {"AuctionDialog.layout", {"AuctionDialog/SearchBar/btSearch", "AuctionDialog/SearchBar/textSearch"}},
        {"ForgeDialog.layout", materials},
    };
    // The forge's counts are the toolkit's spinner, whose type its users register first.
    WholeNumberSpinner::registerType();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CEGUI::Window* root = loadLayout(c.file);
        sheet->addChild(root);
        for (const std::string& name : c.names) {
            CEGUI::Window* found = window(name);
            ASSERT_NE(found, nullptr) << name;
            // The window of that name in this layout, not another one's.
            EXPECT_TRUE(found->isAncestor(root)) << name;
            EXPECT_EQ(str(found->getName()), name.substr(name.rfind('/') + 1));
        }
        CEGUI::WindowManager::getSingleton().destroyWindow(root);
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
        for (const std::string& name : c.names) {
            EXPECT_EQ(window(name), nullptr) << name;
        }
    }
}

TEST_F(LayoutTest, TextsComeBackUnchangedThroughCEGUIStrings)
{
    const std::string texts[] = {"", "plain", "\xE4\xB8\xAD\xE6\x96\x87 caf\xC3\xA9", "\xF0\x9F\x98\x80!"};
    for (const std::string& text : texts) {
        const Kest::AString original(text);
        const CEGUI::String gui = toCEGUIString(original);
        const Kest::AString back = toAString(gui);
        EXPECT_TRUE(back.isWideCurrent());
        EXPECT_FALSE(back.isNarrowCurrent());
        EXPECT_EQ(back.toUtf8(), text);
        CEGUI::String target("old");
        EXPECT_EQ(str(assignToCEGUIString(original, target)), text);
    }
    // A character beyond the 16-bit range is one CEGUI character and a surrogate pair here.
    EXPECT_EQ(toCEGUIString(Kest::AString("\xF0\x9F\x98\x80")).length(), 1u);
    EXPECT_EQ(toAString(utf8("\xF0\x9F\x98\x80")).getWString().size(), 2u);
}
