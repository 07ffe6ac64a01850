// The message and input boxes on the real skin: prefixes, styles, the order of the
// caller's and the box's own handlers, keys injected through the GUI context, and what the
// box looks like with a Chinese title.
#include "UITestSupport.h"

#include "DynamicProperty.h"
#include "InputBox.h"
#include "LayoutLoader.h"
#include "MsgBox.h"

using namespace UITest;

namespace {

// Adds one visibility check to the fixture; the sheet, skin and texts come from UIFixture.
class BoxTest : public UIFixture {
protected:
    // False both for a window that does not exist and for one that is hidden, so a button a style
    // leaves out may be either.
    static bool shown(const std::string& name)
    {
        CEGUI::Window* w = window(name);
        return w && w->isEffectiveVisible();
    }
};

// Records the answers of input boxes.
struct Answers : SafeSubscriber {
    explicit Answers(const std::string& ok, const std::string& cancel)
    {
        subscribeEvent(ok, &Answers::onAnswer);
        // One name for both events is subscribed once, or each answer would be recorded twice.
        if (cancel != ok) {
            subscribeEvent(cancel, &Answers::onAnswer);
        }
    }
    int onAnswer(const std::string& name, const DynamicProperty& args)
    {
        // An answer without an "input" argument is written as "-", which keeps a cancel
        // ("UI_Test_Cancel:-") apart from an empty text that was confirmed ("UI_Test_Input:").
        got.push_back(name + ":" +
                      (args.isExist("input") ? args.get("input").getString() : std::string("-")));
        return 0;
    }
    std::vector<std::string> got;
};

} // namespace

// Opens one box of each style without closing any, so that the prefixes and the boxes'
// independence can be checked afterwards.
TEST_F(BoxTest, MessageBoxesCountTheirPrefixesAndShowTheirStyles)
{
    struct Case {
        int style;
        bool ok, no, cancel, closeButton;
        const char* okText;
    };
    // The columns are the style, whether OK, No, Cancel and the frame's close button are there,
    // and the OK button's text. Style 3 offers no way to answer, and 7 is expected to look like 2.
    const Case cases[] = {
        {0, true, false, false, true, "OK"}, {1, true, true, false, false, "Yes"},
        {2, true, true, true, true, "Yes"},  {3, false, false, false, false, "OK"},
        {7, true, true, true, true, "Yes"},
    };
    std::vector<std::string> prefixes;
    for (const Case& c : cases) {
        auto* box = new MsgBox(Kest::AString("Title"), Kest::AString("Text"), c.style);
        prefixes.push_back(box->prefix);
        // The prefix keeps the window names of several open boxes apart, so each lookup below has
        // to begin with it.
        const std::string p = box->prefix;
        SCOPED_TRACE("style " + std::to_string(c.style));
        EXPECT_EQ(box->root->getParent(), sheet);
        EXPECT_TRUE(box->root->getModalState());
        EXPECT_EQ(str(box->frame->getText()), "Title");
        EXPECT_EQ(str(window(p + "MessageBox/txtMessage")->getText()), "Text");
        EXPECT_EQ(shown(p + "MessageBox/btnOK"), c.ok);
        EXPECT_EQ(shown(p + "MessageBox/btnNo"), c.no);
        EXPECT_EQ(shown(p + "MessageBox/btnCancel"), c.cancel);
        EXPECT_EQ(static_cast<CEGUI::FrameWindow*>(box->frame)->isCloseButtonEnabled(), c.closeButton);
        EXPECT_EQ(str(box->okButton->getText()), c.okText);
        // With a single button, OK is expected in the place that Cancel has in the layout.
        if (c.style == 0) {
            EXPECT_EQ(box->okButton->getXPosition(), box->cancelButton->getXPosition());
        }
    }
    // One counter for all boxes of the process, in order; every box is still there.
    ASSERT_EQ(prefixes.size(), 5u);
    // stoi stops at the underscore, so "7_" reads as 7. Counting starts from the first prefix
    // found here, because earlier tests of the same process may already have used up numbers.
    const int first = std::stoi(prefixes[0]);
    for (std::size_t i = 0; i < prefixes.size(); ++i) {
        EXPECT_EQ(prefixes[i], std::to_string(first + static_cast<int>(i)) + "_");
        EXPECT_TRUE(shown(prefixes[i] + "MessageBox"));
    }
    // Answering the last one leaves the others alone (style 3 boxes stay: only quitting ends them).
    CEGUI::Window* ok = window(prefixes.back() + "MessageBox/btnOK");
    // The click is fired as an event on the button, so the test depends neither on the mouse nor
    // on which box is on top.
    CEGUI::WindowEventArgs click(ok);
    ok->fireEvent(CEGUI::PushButton::EventClicked, click, CEGUI::PushButton::EventNamespace);
    // The name must be free as soon as the click is handled, without a frame in between.
    EXPECT_EQ(window(prefixes.back() + "MessageBox"), nullptr);
    EXPECT_TRUE(shown(prefixes[0] + "MessageBox/btnOK"));
}

TEST_F(BoxTest, EnterRunsTheCallersHandlerWhileTheBoxExistsThenTheBoxIsGone)
{
    auto* box = new MsgBox(Kest::AString("LNG(UI_BTN_YES)?"), Kest::AString("Go on"), 1);
    // A user string is read from the live window, so finding "42" in the handler shows that the
    // frame had not been destroyed yet.
    box->frame->setUserString("msgbox_id", "42");
    const std::string p = box->prefix;
    std::vector<std::string> seen;
    // Stands for the code that opened the box. It lives on the test's stack and is subscribed by
    // address, so it has to outlive the box's OK event.
    struct Caller {
        std::vector<std::string>* seen;
        MsgBox* box;
        bool onOK(const CEGUI::EventArgs&)
        {
            // The box's windows are still there while the caller's handler runs.
            seen->push_back(str(box->frame->getUserString("msgbox_id")));
            seen->push_back(str(box->frame->getText()));
            return true;
        }
    } caller{&seen, box};
    box->subscribeOK(CEGUI::Event::Subscriber(&Caller::onOK, &caller));
    render(1);

    // Return is injected through the GUI context as real input would be, and true means that
    // something handled it.
    EXPECT_TRUE(Kest::GUICompat::context().injectKeyDown(CEGUI::Key::Return));
    // Two entries and no more: the handler ran exactly once, and the title's reference had been
    // replaced while the "?" after it stayed.
    EXPECT_EQ(seen, (std::vector<std::string>{"42", "Yes?"}));
    EXPECT_EQ(window(p + "MessageBox"), nullptr);
    EXPECT_EQ(window(p + "MessageBox/btnOK"), nullptr);
    // A modal window left behind here would go on taking the input meant for other windows.
    EXPECT_EQ(Kest::GUICompat::context().getModalWindow(), nullptr);
    // The windows are freed after the key has been handled, with the next frame.
    render(1);
    EXPECT_EQ(sheet->getChildCount(), 0u);
    // The numeric keypad's Enter is not the box's key.
    auto* second = new MsgBox(Kest::AString("T"), Kest::AString("M"), 0);
    // The keypad's key has a scancode of its own. The box has to survive it and then close on
    // Return, which shows that it was still listening.
    Kest::GUICompat::context().injectKeyDown(CEGUI::Key::NumpadEnter);
    EXPECT_NE(window(second->prefix + "MessageBox"), nullptr);
    Kest::GUICompat::context().injectKeyDown(CEGUI::Key::Return);
    EXPECT_EQ(sheet->getChildCount(), 0u);
}

TEST_F(BoxTest, ABoxGoesToTheWindowTheLoadingScreenNamesOnlyWhileThatWindowLives)
{
    CEGUI::Window* target = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Target");
    sheet->addChild(target);
    // The user string carries a window's address as a decimal number, and this writes it in that
    // form.
    const auto address = [](const CEGUI::Window* w) {
        return std::to_string(reinterpret_cast<std::uintptr_t>(w));
    };
    struct Case {
        std::string loadingTarget;
        CEGUI::Window* parent;
    };
    // Only the address of a living window is taken. Zero, a number with letters behind it, numbers
    // that are no window's address (the sheet's with a 0 appended is ten times too large) and an
    // empty text must all lead to the sheet instead of being followed as a pointer.
    const std::vector<Case> cases = {
        {address(target), target},     {"0", sheet}, {"12abc", sheet}, {"99999", sheet},
        {address(sheet) + "0", sheet}, {"", sheet},
    };
    for (const Case& c : cases) {
        sheet->setUserString("LoadingTarget", utf8(c.loadingTarget));
        auto* box = new MsgBox(Kest::AString("T"), Kest::AString("M"), 0);
        EXPECT_EQ(box->root->getParent(), c.parent) << c.loadingTarget;
        // Closes the box, so that the next case does not open on top of a modal one.
        box->onButtonClicked(CEGUI::EventArgs());
    }
}

TEST_F(BoxTest, BoxTextsFillTitleAndMessageOnlyAndOtherTextsAreLocalisedButNotTooltips)
{
    // The title holds a reference of its own, so the cases also show that the caller's text is
    // localised when it is filled in.
    BoxTexts texts(Kest::AString("The LNG(UI_BTN_NO) title"), Kest::AString("A text"));
    struct Case {
        const char* name;
        const char* value;
        const char* expected;
    };
    // "TITLE" has to match whole, as "TITLE2" stays as it is, while "MSG_2" takes the message as
    // "MSG" does. References are replaced in the Text property alone; both spellings of the
    // tooltip property, and Font, keep theirs.
    const Case cases[] = {
        {"Text", "TITLE", "The No title"},
        {"Text", "MSG", "A text"},
        {"Text", "MSG_2", "A text"},
        {"Text", "LNG(UI_BTN_CANCEL)", "Cancel"},
        {"Text", "TITLE2", "TITLE2"},
        {"Tooltip", "TITLE", "TITLE"},
        {"Tooltip", "MSG", "MSG"},
        {"Tooltip", "LNG(UI_BTN_OK)!", "LNG(UI_BTN_OK)!"},
        {"TooltipText", "LNG(UI_BTN_OK)", "LNG(UI_BTN_OK)"},
        {"Font", "LNG(UI_BTN_OK)", "LNG(UI_BTN_OK)"},
    };
    for (const Case& c : cases) {
        // The callback changes name and value in place, so each case gets copies of its own.
        CEGUI::String name(c.name);
        CEGUI::String value(c.value);
        // True tells the layout reader to go on and set the property, which is wanted even where
        // the value was left alone.
        EXPECT_TRUE(localiseBoxLayoutProperty(nullptr, name, value, &texts));
        EXPECT_EQ(str(value), c.expected) << c.name << "=" << c.value;
    }
}

// The same through the GUI library's own layout reader, which hands the callback the
// current library's property names: the tooltips keep their references, the texts do not.
TEST_F(BoxTest, ABoxLayoutsTooltipsStayAsWrittenWhileItsTextsAreFilled)
{
    const CEGUI::String layout = "<?xml version='1.0' ?><GUILayout version='4'>"
                                 "<Window type='Skined/FrameWindow' name='TipBox'>"
                                 "<Property name='Text' value='TITLE' />"
                                 "<Property name='TooltipText' value='LNG(UI_BTN_NO)' />"
                                 "<Window type='Skined/StaticText' name='txtMessage'>"
                                 "<Property name='Text' value='MSG' />"
                                 "<Property name='TooltipText' value='See LNG(UI_BTN_OK)' />"
                                 "</Window>"
                                 "<Window type='Skined/Button' name='btnOK'>"
                                 "<Property name='Text' value='LNG(UI_BTN_CANCEL)' />"
                                 "<Property name='TooltipText' value='LNG(UI_BTN_CANCEL)' />"
                                 "</Window></Window></GUILayout>";
    BoxTexts texts(Kest::AString("A title"), Kest::AString("A text"));
    // The reader calls the callback for each property it meets and hands it the address of texts
    // as user data, so texts has to live until the load returns.
    CEGUI::Window* root =
        CEGUI::WindowManager::getSingleton().loadLayoutFromString(layout, &localiseBoxLayoutProperty, &texts);
    ASSERT_NE(root, nullptr);
    CEGUI::Window* message = root->getChild("txtMessage");
    CEGUI::Window* button = root->getChild("btnOK");
    EXPECT_EQ(str(root->getText()), "A title");
    EXPECT_EQ(str(message->getText()), "A text");
    EXPECT_EQ(str(button->getText()), "Cancel");
    // The same reference that the button's text had replaced must still stand word for word in the
    // tooltips.
    EXPECT_EQ(str(root->getTooltipText()), "LNG(UI_BTN_NO)");
    EXPECT_EQ(str(message->getTooltipText()), "See LNG(UI_BTN_OK)");
    EXPECT_EQ(str(button->getTooltipText()), "LNG(UI_BTN_CANCEL)");
    // The root was never added to the sheet, so the test destroys it itself.
    CEGUI::WindowManager::getSingleton().destroyWindow(root);
}

// Five boxes one after another: confirmed with typed text, cancelled without and then with a
// cancel event, closed by the frame's button, and confirmed empty. Answers collects what they
// fire.
TEST_F(BoxTest, InputBoxAnswersWithItsTextOrCancelsAndCountsItsOwnPrefixes)
{
    Answers answers("UI_Test_Input", "UI_Test_Cancel");
    auto* first = new InputBox(Kest::AString("Name"), Kest::AString("Who?"), Kest::AString("Old name"));
    first->setEventName("UI_Test_Input");
    const std::string p1 = first->prefix;
    auto* editbox = static_cast<CEGUI::Editbox*>(first->input);
    EXPECT_EQ(str(editbox->getText()), "Old name");
    // All 8 characters of "Old name" are selected, which is why the first key typed below replaces
    // the whole text.
    EXPECT_EQ(editbox->getSelectionStartIndex(), 0u);
    EXPECT_EQ(editbox->getSelectionLength(), 8u);
    EXPECT_EQ(str(window(p1 + "InputBox")->getText()), "Name");
    EXPECT_EQ(str(window(p1 + "InputBox/txtPrompt")->getText()), "Who?");
    render(1);

    // Typing replaces the selected initial text; editing keys reach the field.
    CEGUI::GUIContext& context = Kest::GUICompat::context();
    for (const char c : std::string("Li Si")) {
        context.injectChar(static_cast<CEGUI::utf32>(c));
    }
    // Backspace takes the "i" off "Li Si", and the next character then makes it "Li S" plus one
    // Chinese character, whose UTF-8 form is the three bytes expected below.
    context.injectKeyDown(CEGUI::Key::Backspace);
    context.injectChar(0x56db); // 四
    EXPECT_EQ(str(editbox->getText()), "Li S\xE5\x9B\x9B");
    context.injectKeyDown(CEGUI::Key::Return);
    EXPECT_EQ(answers.got, (std::vector<std::string>{"UI_Test_Input:Li S\xE5\x9B\x9B"}));
    EXPECT_EQ(window(p1 + "InputBox"), nullptr);

    // Escape fires the cancel event only when there is one; the close button fires nothing.
    auto* second = new InputBox(Kest::AString("T"), Kest::AString("M"), Kest::AString(""));
    second->setEventName("UI_Test_Input");
    const std::string p2 = second->prefix;
    // The first box is closed by now, yet its number is not used again.
    EXPECT_EQ(std::stoi(p2), std::stoi(p1) + 1);
    // This box has no cancel event. It must still close, and the final list shows that it sent
    // nothing.
    context.injectKeyDown(CEGUI::Key::Escape);
    EXPECT_EQ(window(p2 + "InputBox"), nullptr);
    auto* third = new InputBox(Kest::AString("T"), Kest::AString("M"), Kest::AString("x"));
    third->setEventName("UI_Test_Input");
    third->setCancelEventName("UI_Test_Cancel");
    context.injectKeyDown(CEGUI::Key::Escape);
    auto* fourth = new InputBox(Kest::AString("T"), Kest::AString("M"), Kest::AString("x"));
    fourth->setEventName("UI_Test_Input");
    fourth->setCancelEventName("UI_Test_Cancel");
    // The close button's event goes straight to the root window. The box has a cancel event set,
    // so an entry from it would show up in the list below.
    CEGUI::WindowEventArgs close(fourth->root);
    fourth->root->fireEvent(CEGUI::FrameWindow::EventCloseClicked, close, "");
    // An empty field answers with an empty text.
    auto* fifth = new InputBox(Kest::AString("T"), Kest::AString("M"), Kest::AString("x"));
    fifth->setEventName("UI_Test_Input");
    // One Backspace empties the field, as its initial text is a single character.
    context.injectKeyDown(CEGUI::Key::Backspace);
    context.injectKeyDown(CEGUI::Key::Return);
    // Three entries for five boxes: the first, third and fifth answered, while the second and
    // fourth left nothing.
    EXPECT_EQ(answers.got, (std::vector<std::string>{"UI_Test_Input:Li S\xE5\x9B\x9B", "UI_Test_Cancel:-",
                                                     "UI_Test_Input:"}));
    render(1);
    EXPECT_EQ(sheet->getChildCount(), 0u);
}

class ChineseBoxTest : public BoxTest {
protected:
    ChineseBoxTest() = default;
    // Runs after the fixture is constructed and before the test body, so the boxes a test opens
    // find the Chinese texts already chosen.
    void SetUp() override { languages->setLanguage("CHS"); }
};

TEST_F(ChineseBoxTest, ABoxWithAChineseTitleShowsItsFrameAndGlyphs)
{
    // Black around the box lets the brightness checks tell the frame's imagery from the empty
    // screen.
    f.engine->GetWindow().getViewport(0)->setBackgroundColour(Ogre::ColourValue(0, 0, 0, 1));
    auto* box = new MsgBox(Kest::AString("\xE7\xB3\xBB\xE7\xBB\x9F\xE6\x8F\x90\xE7\xA4\xBA"), // 系统提示
                           Kest::AString("LNG(UI_MSGBOX_AREUSURE)"), 1);
    // The button's text comes from the language table, unlike the title, which is passed in as
    // finished UTF-8.
    EXPECT_EQ(str(box->okButton->getText()), "\xE6\x98\xAF"); // 是
    render(3);
    const Ogre::Image shot = screenshot();
    // These rectangles are in screen pixels, so they can be used directly as positions in the
    // screenshot.
    const CEGUI::Rectf frame = box->frame->getUnclippedOuterRect().get();
    const CEGUI::Rectf title =
        static_cast<CEGUI::FrameWindow*>(box->frame)->getTitlebar()->getUnclippedOuterRect().get();
    ASSERT_GT(frame.getWidth(), 300.0f);
    // Outside the frame: the black background. Inside: the frame's imagery.
    const auto brightness = [&](float x, float y) {
        const Ogre::ColourValue c = shot.getColourAt(static_cast<size_t>(x), static_cast<size_t>(y), 0);
        return c.r + c.g + c.b;
    };
    // A point 20 pixels up and left of the frame's corner has to be background, and the frame's
    // middle clearly brighter.
    EXPECT_LT(brightness(frame.d_min.d_x - 20, frame.d_min.d_y - 20), 0.05f);
    EXPECT_GT(brightness(frame.d_min.d_x + frame.getWidth() / 2, frame.d_min.d_y + frame.getHeight() / 2),
              0.1f);
    // The title's glyphs: the title bar's left part, where the text is, holds more distinct
    // colours than its plain right part.
    const auto distinctColours = [&](float x0, float x1) {
        std::set<std::uint32_t> colours;
        for (float x = x0; x < x1; ++x) {
            for (float y = title.d_min.d_y + 2; y < title.d_max.d_y - 2; ++y) {
                colours.insert(
                    shot.getColourAt(static_cast<size_t>(x), static_cast<size_t>(y), 0).getAsRGBA());
            }
        }
        return colours.size();
    };
    const float textStart = title.d_min.d_x + 4;
    // Both strips are 60 pixels wide, so their counts compare fairly. In a title bar 300 pixels
    // wide they cover 4 to 64 and 170 to 230 and do not overlap.
    EXPECT_GT(distinctColours(textStart, textStart + 60),
              2 * distinctColours(title.d_max.d_x - 130, title.d_max.d_x - 70));
    // The font has the glyphs of the Chinese texts and of Latin ones ("OK").
    const CEGUI::Font* font = box->frame->getFont();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(str(font->getName()), "DroidSansFallback12");
    // The characters of the title, then the one on the OK button, then "O" and "K". A null pointer
    // means that the font has no glyph for the code point.
    for (const CEGUI::utf32 c : {0x7CFBu, 0x7EDFu, 0x63D0u, 0x793Au, 0x662Fu, 0x4Fu, 0x4Bu}) {
        EXPECT_NE(font->getGlyphData(c), nullptr) << std::hex << c;
    }
    box->onButtonClicked(CEGUI::EventArgs());
}
