// The chat window and its tabs on the game's skin under the display, fed by the test game
// server's chat script through the client's real connection, with the player's typing
// injected through the GUI context.
#include "ChatTestSupport.h"

#include "ClientMain.h"
#include "GlyphPages.h"
#include "ListItems.h"
#include "WordFilter.h"

#include <OgreImage.h>

#include <chrono>
#include <fstream>
#include <iostream>

using namespace ChatTest;

namespace {

using ChatWindow = ChatFixture;

// The text that the game shows for this id, as UTF-8. Expected rows are put together from it, so
// they follow the loaded texts and hold no copy of the wording.
std::string t(const char* id)
{
    return getText(id).toUtf8();
}

// Arguments for the events LOGIC_SceneRoomMsg and LOGIC_PrivateRoomMsg_ plus a room's name, which
// put a line into the tabs without any server. The message becomes the row's text as it stands,
// and the type is kept in the row's speaker data, where a test can find it again.
DynamicProperty sceneLine(const std::string& text, const char* type = "Game", double id = 3.0)
{
    return bag({{"message", PropertyValue(text)}, {"name", PropertyValue("Pat")}, {"id", PropertyValue(id)},
                {"link", PropertyValue("")}, {"type", PropertyValue(type)}});
}

// Pixels of the shot near the colour.
int pixelsNear(const Ogre::Image& shot, int r, int g, int b)
{
    int n = 0;
    for (std::uint32_t y = 0; y < shot.getHeight(); ++y) {
        for (std::uint32_t x = 0; x < shot.getWidth(); ++x) {
            const Ogre::ColourValue c = shot.getColourAt(x, y, 0);
            // The shot's channels run from 0 to 1 and are scaled to 255 first. A pixel counts if
            // all three channels are less than 40 away: for (0, 255, 0) that means green above 215
            // with red and blue below 40. Blended edges of letters count as long as they stay that
            // close.
            if (std::abs(c.r * 255 - r) < 40 && std::abs(c.g * 255 - g) < 40 && std::abs(c.b * 255 - b) < 40) {
                ++n;
            }
        }
    }
    return n;
}

// What the GUI makes of a row's markup: the text of each run and its colour, read through a
// pointer to the rendered string's protected member. A tag the parser cannot read throws.
struct Shown : CEGUI::RenderedString {
    // C++ allows a protected member to be named through the derived class, and the resulting
    // pointer has the base class's type. It can therefore be applied to a plain
    // CEGUI::RenderedString, and no object of type Shown is ever needed.
    static std::vector<std::pair<std::string, CEGUI::argb_t>> runs(const std::string& markup)
    {
        CEGUI::BasicRenderedStringParser parser;
        const CEGUI::RenderedString rendered = parser.parse(utf8(markup), nullptr, nullptr);
        std::vector<std::pair<std::string, CEGUI::argb_t>> out;
        for (const CEGUI::RenderedStringComponent* run : rendered.*(&Shown::d_components)) {
            // Image components fail this cast and are left out, so the platform's icon adds no
            // text. The colour is taken from the top left corner alone, which is enough for the
            // chat's tags since they give a run one colour.
            if (const auto* text = dynamic_cast<const CEGUI::RenderedStringTextComponent*>(run)) {
                out.emplace_back(text->getText().c_str(), text->getColours().d_top_left.getARGB());
            }
        }
        return out;
    }
    // Joins the runs into what the player reads: tags are gone and escapes are resolved, so the
    // markup "\[Eve] hi" gives "[Eve] hi".
    static std::string text(const std::string& markup)
    {
        std::string out;
        for (const auto& run : runs(markup)) {
            out += run.first;
        }
        return out;
    }
};

// The glyph pages a font has drawn so far, read through pointers to its protected members.
struct DrawnPages : CEGUI::Font {
    // Counts the set bits of the font's page map, in which one bit stands for a page of 256 code
    // points. Tests take the count before and after a frame, and the difference is the number of
    // pages that frame drew.
    static std::size_t of(const CEGUI::Font& font)
    {
        // The map is a null pointer while the font has none, and reading it then would crash. Such
        // a font has drawn no page.
        const CEGUI::uint* bits = font.*(&DrawnPages::d_glyphPageLoaded);
        if (!bits) {
            return 0;
        }
        // Rounds up to whole pages with code point 0 included: a highest code point of 255 gives
        // 511 / 256 = 1 page, 256 gives 2, and 65535 gives 256.
        const std::size_t pages = (font.*(&DrawnPages::d_maxCodepoint) + 256) / 256;
        std::size_t drawn = 0;
        for (std::size_t page = 0; page < pages; ++page) {
            // The map is made of 32-bit words. Page 37, for example, is bit 5 of word 1.
            drawn += (bits[page / 32] >> (page % 32)) & 1u;
        }
        return drawn;
    }
};

// The process's peak resident memory in KiB.
std::size_t peakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // The six characters of the label are cut off. std::stoul then skips the blanks before
            // the number and stops at the unit behind it.
            return std::stoul(line.substr(6));
        }
    }
    // Without a readable status file or such a line the answer is 0. The callers just print the
    // value, so no test depends on it.
    return 0;
}

// Arguments of message 112, a line spoken in a room. Field 1 names the room "m1", the one that
// joinTown() announces, so the tests using this function fire joinTown() first. Speaker and text
// are passed on unescaped, because escaping them is the chat's work and is what the tests look at.
DynamicProperty roomLine(const std::string& speaker, const std::string& text)
{
    return bag({{"1", PropertyValue("m1")},
                {"2", PropertyValue(speaker)},
                {"3", PropertyValue(9.0)},
                {"4", PropertyValue(2.0)},
                {"5", PropertyValue("")},
                {"6", PropertyValue(text)}});
}

// Arguments of message 110, a player entering a room: Ann joins Town, a room of class "Map" with
// the id "m1". The chat answers with a row of its own for the join, so tests that count rows take
// their starting count after this event.
DynamicProperty joinTown()
{
    return bag({{"1", PropertyValue("m1")},
                {"2", PropertyValue("Map")},
                {"3", PropertyValue("Town")},
                {"4", PropertyValue("Ann")},
                {"5", PropertyValue(1.0)}});
}

} // namespace

// Compares the complete row lists of both built-in tabs with the expected markup. Because whole
// lists are compared, a missing row, an extra row or a changed order fails too. The expected
// strings show the escaping rule: a bracket from a player's text carries a backslash, while the
// chat's own tags do not.
TEST_F(ChatWindow, TheServersChatShowsAsMarkupInTheTabs)
{
    // The chat, its blacklist rule and the banner's recorder are all in place before connect().
    // The script's first messages can arrive as soon as the connection stands, and a listener
    // added later would miss them.
    openChat();
    chat->getChatMsg().isBlacklisted = [](const std::string& name) { return name == "Eve"; };
    Recorder banner({"UI_Announce"});
    connect("chat.txt");
    const std::string whisper = t("UI_CHAT_WHISPER_PREFIX");
    const std::vector<std::string> expected = {
        "[colour='FF00FF00']Ann" + t("UI_CHAT_JOIN_ROOM") + "\\[Town]",
        "[colour='FF00FF00']Bob" + t("UI_CHAT_JOIN_ROOM") + "\\[Party]",
        "[colour='FFBBBBFF']\\[Ann][colour='FFFFFFFF'] hello all",
        "[image='set:qorDefault image:NEXIcon'][colour='FFBBBBFF']GM\\[Cid][colour='FFFFFF80'] kind zero",
        "[image='set:qorDefault image:NEXIcon'][colour='FFBBBBFF']\\[Dee][colour='FFFFBBBB'] kind one",
        "[colour='FF6CBFFF']\\[Bob][colour='FF7EFDFF'] go \\[b]  now",
        "[colour='FFBBBBFF']\\[Ann][colour='FFFFC896'] look",
        "[colour='FFBBBBFF']\\[image='x']\\[\\[font='none']][colour='FFFFFFFF'] hi",
        "[colour='FFFF0050']" + whisper + "\\[Fay] psst",
        "[image='set:qorDefault image:NEXIcon'][colour='FFFFFF80']" + t("UI_CHAT_MICROBLOG_PREFIX") +
            "\\[Gus][colour='FF3A7D7D'] hi there",
        "[colour='FFFFFF00']Server restart",
        "[colour='FFFF8000']\\[GM][colour='FFFFC896']maint \\[soon]",
    };
    // The script plays over a real connection, so its rows come in over several passes. The logged
    // refusal of the text that is not UTF-8 marks the point from which the rows are compared; an
    // earlier look could find the list half filled.
    ASSERT_TRUE(passUntil([this] { return f.log->count("is not UTF-8") == 1; })) << f.log->text();
    EXPECT_EQ(rowTexts(tab(0)), expected);
    // The battle-log tab shows whispers and system lines only.
    EXPECT_EQ(rowTexts(tab(1)), (std::vector<std::string>{expected[8], expected[9], expected[10], expected[11]}));
    // The speaker data of each row: a right click on Gus's row is a platform friend's.
    EXPECT_EQ(tab(0)->getRows().at(9).type, "NEXBN");
    // The speaker data runs parallel to the list items, so index 9 is Gus's row in the expected
    // list and index 2 is Ann's "hello all".
    EXPECT_EQ(tab(0)->getRows().at(9).name, "Gus");
    EXPECT_EQ(tab(0)->getRows().at(2).id, 7.0);
    ASSERT_EQ(banner.fired.size(), 2u);
    // This text is missing from the expected rows above, which shows that a line can go to the
    // banner without entering a tab.
    EXPECT_EQ(banner.fired[1].second.get("message").getString(), "[colour='FFFF3C3C']top only");
    // Each of the two malformed messages is logged once with the field at fault. Neither left a
    // row, as the exact comparison above has already shown.
    EXPECT_EQ(f.log->count("dropped message 112: field \"6\" is missing"), 1u) << f.log->text();
    EXPECT_EQ(f.log->count("dropped message 112: field \"3\" is str"), 1u) << f.log->text();

    // Two tabs with the default one in front: the colours and the platform's mark show.
    EXPECT_EQ(static_cast<CEGUI::TabControl*>(window("ChatRoot/Chat"))->getTabCount(), 2u);
    // The colours searched for below come from rows at both ends of the list, so the chat is made
    // 0.6 of the screen high to have them in view. Focusing the input raises the backing behind
    // the text, and the frames rendered next bring both changes into the shot.
    chat->setChatSize(450, 0.6f);
    chat->getInput()->activate();
    render(3);
    const Ogre::Image shot = screenshot("chat_tabs.png");
    EXPECT_GT(pixelsNear(shot, 0, 255, 0), 5);    // join lines
    EXPECT_GT(pixelsNear(shot, 40, 110, 220), 20); // the mark's disc
    EXPECT_GT(pixelsNear(shot, 255, 0, 80), 5);   // the whisper
}

// Follows typed text from the GUI context through the chat to what the server received. The number
// of the message shows how the line was understood: 102 is a room line, 105 a yell and 104 a
// whisper. Lines that stay inside the client are caught by the recorder on "ChatCommand".
TEST_F(ChatWindow, TypedLinesGoToTheServerAsThePlayerMeantThem)
{
    openChat();
    Recorder commands({"ChatCommand"});
    connect("chat.txt");
    ASSERT_TRUE(passUntil([this] { return f.log->count("is not UTF-8") == 1; })) << f.log->text();
    // Counted after the script's rows are in, so that any growth from here on comes from the
    // player's own lines.
    const std::size_t before = tab(0)->getRows().size();

    type("hello");
    pressEnter();
    // The line has to cross the connection before sent() can see it, hence the wait. It is an
    // ASSERT because the next lines read element 0, which does not exist if nothing arrived.
    ASSERT_TRUE(passUntil([this] { return sent(102).size() == 1; }));
    EXPECT_EQ(sent(102)[0].get("1").getString(), "m1");
    EXPECT_EQ(sent(102)[0].get("2").getString(), "hello");
    // A plain room line has no field 3. That field is what sets apart the line sent with Shift
    // further down, where it holds "Yell".
    EXPECT_FALSE(sent(102)[0].isExist("3"));
    EXPECT_EQ(tab(0)->getRows().size(), before + 1);
    // The echo is made by the client itself and marked "My" in the speaker data.
    EXPECT_EQ(tab(0)->getRows().back().type, "My");
    EXPECT_TRUE(chat->getInput()->getText().empty());
    EXPECT_FALSE(chat->getInput()->isActive());

    // Ctrl held on the keyboard: a yell, sent as typed and not echoed.
    type("  loud  ");
    // Two input paths meet here: the modifier goes through the game window and the input devices,
    // while Enter goes through the GUI context. The key has to be down before Enter and released
    // after it, or the following lines would be sent as yells too.
    hold(XK_Control_L, true);
    pressEnter();
    hold(XK_Control_L, false);
    ASSERT_TRUE(passUntil([this] { return sent(105).size() == 1; }));
    EXPECT_EQ(sent(105)[0].get("2").getString(), "  loud  ");
    // Still one more than at the start, which is the echo of "hello"; the yell added no row.
    EXPECT_EQ(tab(0)->getRows().size(), before + 1);

    // Shift: "Yell" goes with 102.
    type("up");
    hold(XK_Shift_L, true);
    pressEnter();
    hold(XK_Shift_L, false);
    ASSERT_TRUE(passUntil([this] { return sent(102).size() == 2; }));
    // Second message with the number 102, so index 1. The first one is "hello".
    EXPECT_EQ(sent(102)[1].get("3").getString(), "Yell");

    // The text keeps its doubled spaces; a doubled space after the name would belong to it.
    type("/w Ann a  b");
    pressEnter();
    ASSERT_TRUE(passUntil([this] { return sent(104).size() == 1; }));
    // The first space after the name ends it, and everything behind that space is the text: "/w
    // Ann a  b" gives "Ann" and "a  b" with both spaces kept.
    EXPECT_EQ(sent(104)[0].get("1").getString(), "Ann");
    EXPECT_EQ(sent(104)[0].get("2").getString(), "a  b");
    EXPECT_EQ(str(tab(0)->getList()->getListboxItemFromIndex(tab(0)->getList()->getItemCount() - 1)->getText()),
              "[colour='FFFF0050']" + t("UI_CHAT_WHISPER_PREFIX") + t("UI_CHAT_WHISPER_TO") + "\\[Ann]a  b");

    // The last whisper came through the platform: "/r" answers there.
    type("/r fine");
    pressEnter();
    // No wait is needed here, since the command is an event inside the client and has fired by the
    // time pressEnter() returns. The ASSERT guards the call to back(), which must not be made on
    // an empty vector.
    ASSERT_FALSE(commands.fired.empty());
    EXPECT_EQ(commands.fired.back().second.get("ChatText").getString(), "/@ Gus fine");
    // The count of room lines has not moved from two: the reply went out as a command and not as a
    // line to the room.
    EXPECT_EQ(sent(102).size(), 2u);
    ASSERT_TRUE(passUntil([this] { return script->completedRuns() == 1; })) << ::testing::PrintToString(script->failures());

    // Only spaces, or more than 255 characters: nothing goes, the focus does.
    type("   ");
    pressEnter();
    EXPECT_FALSE(chat->getInput()->isActive());
    EXPECT_EQ(chat->getInput()->getText(), "   ");
    // The five entries are "hello", "  loud  ", "up", the "/w" line and the "/r" line, so commands
    // are remembered as well. The line of spaces was not sent and is not stored.
    EXPECT_EQ(chat->getHistory().size(), 5u);
}

// Enters 21 lines into a history that holds 20, which pushes out "line1" and leaves "line2" to
// "line21". The test makes no connection, so the history does not depend on a server taking the
// lines.
TEST_F(ChatWindow, HistoryKeepsTwentyLinesAndWalksBothWays)
{
    openChat();
    for (int i = 1; i <= 21; ++i) {
        type("line" + std::to_string(i));
        pressEnter();
    }
    ASSERT_EQ(chat->getHistory().size(), 20u);
    EXPECT_EQ(chat->getHistory().front(), "line2");
    CEGUI::GUIContext& gui = Kest::GUICompat::context();
    chat->getInput()->activate();
    gui.injectKeyDown(CEGUI::Key::ArrowUp);
    EXPECT_EQ(str(chat->getInput()->getText()), "line21");
    // From "line21" it takes 19 steps to reach "line2". The other six presses find no older line
    // and must leave the text alone instead of wrapping round or running past the front.
    for (int i = 0; i < 25; ++i) {
        gui.injectKeyDown(CEGUI::Key::ArrowUp);
    }
    EXPECT_EQ(str(chat->getInput()->getText()), "line2");
    gui.injectKeyDown(CEGUI::Key::ArrowDown);
    EXPECT_EQ(str(chat->getInput()->getText()), "line3");
    // Starting at "line3", 18 presses reach "line21" and the nineteenth is already one too many.
    // One more follows below to show that the newest line stays.
    for (int i = 0; i < 19; ++i) {
        gui.injectKeyDown(CEGUI::Key::ArrowDown);
    }
    EXPECT_EQ(str(chat->getInput()->getText()), "line21");
    gui.injectKeyDown(CEGUI::Key::ArrowDown);
    EXPECT_EQ(str(chat->getInput()->getText()), "line21");
    // Six is the length of "line21": the whole line is selected, so the next typed character
    // replaces it.
    EXPECT_EQ(chat->getInput()->getSelectionLength(), 6u);
}

// Fills a tab to its limit of 100 rows, then checks what one more line does to the list items, to
// the speaker data and to the scroll position, first with the reader at the bottom and then
// scrolled up.
TEST_F(ChatWindow, AFullTabReusesItsOldestRowAndKeepsTheReadersPlace)
{
    openChat();
    ChatTab* all = tab(0);
    CEGUI::Listbox* list = all->getList();
    for (int i = 0; i < 100; ++i) {
        events->fireEvent("LOGIC_SceneRoomMsg", sceneLine("line " + std::to_string(i), i == 1 ? "My" : "Game", i));
    }
    events->fireEvent("LOGIC_SceneRoomMsg", sceneLine("    "));
    ASSERT_EQ(list->getItemCount(), 100u);
    CEGUI::ListboxItem* first = list->getListboxItemFromIndex(0);
    EXPECT_EQ(str(first->getText()), "line 0");
    render();
    CEGUI::Scrollbar* bar = list->getVertScrollbar();
    // The furthest a scroll bar can go is the document size less the page size, so this equality
    // means that the view is at the bottom.
    EXPECT_FLOAT_EQ(bar->getScrollPosition(), bar->getDocumentSize() - bar->getPageSize());

    events->fireEvent("LOGIC_SceneRoomMsg", sceneLine("line 100"));
    EXPECT_EQ(list->getItemCount(), 100u);
    EXPECT_EQ(list->getListboxItemFromIndex(99), first);
    EXPECT_EQ(str(first->getText()), "line 100");
    EXPECT_EQ(str(list->getListboxItemFromIndex(0)->getText()), "line 1");
    EXPECT_EQ(all->getRows().size(), 100u);
    EXPECT_EQ(all->getRows().front().type, "My");
    // At the bottom the view follows the newest line.
    EXPECT_FLOAT_EQ(bar->getScrollPosition(), bar->getDocumentSize() - bar->getPageSize());

    // Scrolled up, new lines leave the rows in view where they are.
    bar->setScrollPosition(bar->getScrollPosition() / 2);
    render();
    // Upper left corner of the area in which the rows are drawn, in screen pixels, the coordinates
    // that getItemAtPoint() takes. The frame before it lets the new scroll position take effect.
    const CEGUI::Vector2f origin = list->getUnclippedOuterRect().get().d_min + list->getListRenderArea().d_min;
    const CEGUI::Vector2f probe(origin.d_x + 5, origin.d_y + 30);
    ASSERT_NE(list->getItemAtPoint(probe), nullptr);
    // The text is kept and not the item's pointer, because items are reused for other lines once
    // the tab is full.
    const std::string inView = str(list->getItemAtPoint(probe)->getText());
    // Five new lines push five old rows out at the top, which moves everything below them up. For
    // the same text to stay under the probe, the scroll position has to drop by the height of the
    // removed rows.
    for (int i = 0; i < 5; ++i) {
        events->fireEvent("LOGIC_SceneRoomMsg", sceneLine("more " + std::to_string(i)));
    }
    render();
    ASSERT_NE(list->getItemAtPoint(probe), nullptr);
    EXPECT_EQ(str(list->getItemAtPoint(probe)->getText()), inView);
    // Being short of the end shows that the new lines did not pull the view down to them.
    EXPECT_LT(bar->getScrollPosition(), bar->getDocumentSize() - bar->getPageSize());
}

// At the bottom of a long log every row in view shows whole, at any height of the chat and
// with rows that wrap: the oldest one in view starts at the list's top edge, below the tabs,
// and the space left over lies between the tabs and the list, less than that row's height.
TEST_F(ChatWindow, TheRowsInViewAtTheBottomShowWholeBelowTheTabs)
{
    openChat();
    ChatTab* all = tab(0);
    CEGUI::Listbox* list = all->getList();
    for (int i = 0; i < 30; ++i) {
        // Every seventh line is long enough to wrap.
        std::string text = "line " + std::to_string(i);
        if (i % 7 == 3) {
            text += std::string(24, ' ') + "and it goes on and on past the right edge of the chat";
        }
        events->fireEvent("LOGIC_SceneRoomMsg", sceneLine(text));
    }
    // The chat's heights as a share of the screen, from its smallest to its largest.
    for (const float share : {0.13f, 0.2f, 0.2142857f, 0.31f, 0.5f, 0.71f}) {
        SCOPED_TRACE(share);
        chat->setChatSize(450, share);
        render();
        CEGUI::Scrollbar* bar = list->getVertScrollbar();
        // If the rows all fitted there would be nothing scrolled away, and the checks below would
        // say nothing.
        ASSERT_TRUE(bar->isVisible());
        EXPECT_FLOAT_EQ(bar->getScrollPosition(), bar->getDocumentSize() - bar->getPageSize());
        // The rows above the view fill the part scrolled away, to within a pixel.
        float above = 0.0f;
        std::size_t first = 0;
        // Adds up row heights for as long as a row ends at or above the scroll position, with one
        // pixel of tolerance. With rows of 20 pixels and a position of 100, the loop passes rows 0
        // to 4 and leaves "first" at 5, the topmost row in view.
        while (first < list->getItemCount() &&
               above + list->getListboxItemFromIndex(first)->getPixelSize().d_height <=
                   bar->getScrollPosition() + 1.0f) {
            above += list->getListboxItemFromIndex(first)->getPixelSize().d_height;
            ++first;
        }
        // If the top row were cut, the sum would fall short by the hidden part: at a position of
        // 110 with rows of 20 it would stop at 100, ten pixels off.
        EXPECT_NEAR(above, bar->getScrollPosition(), 1.0f) << "the row at the top shows cut";
        // No further row would have fitted above it.
        ASSERT_GT(first, 0u);
        const float gap = list->getYPosition().d_offset;
        EXPECT_GE(gap, 0.0f);
        // The row just above the view is first - 1. If the gap were as high as that row, the list
        // could have been made taller to show it, so a smaller gap means that the space is used as
        // far as whole rows allow.
        EXPECT_LT(gap, list->getListboxItemFromIndex(first - 1)->getPixelSize().d_height);
        EXPECT_FLOAT_EQ(list->getPixelSize().d_height + gap, all->getPane()->getPixelSize().d_height);
    }
}

// Takes one tab through its whole life: made with the button, refused without a channel, accepted
// with a private room, written to the account's file, read back by a new chat and closed. The
// steps build on one another, so their order matters.
TEST_F(ChatWindow, ATabMadeInTheDialogIsSavedAndComesBackNextTime)
{
    openChat();
    UITest::UIFixture::click(window("ChatRoot/btnNewTab"));
    // The tab exists as soon as the button is clicked, while its dialog is still open. The dialog
    // then fills in a tab that is already there, at index 2 behind the two built-in ones.
    ASSERT_EQ(chat->getTabs().size(), 3u);
    ChatTab* made = tab(2);
    ASSERT_NE(window("SelectChatRoot"), nullptr);
    EXPECT_EQ(str(window("SelectChat/txtNewTabName")->getText()), "NewTab2");

    // No channel: refused with the error box, the dialog stays.
    UITest::UIFixture::click(window("SelectChat/btnOK"));
    EXPECT_NE(window("SelectChatRoot"), nullptr);
    CEGUI::Window* box = Kest::GUICompat::context().getModalWindow();
    ASSERT_NE(box, nullptr);
    // The error box gets its name when it is made, so its children are found through the full name
    // of the modal window.
    const std::string boxName = str(Kest::GUICompat::fullName(box));
    EXPECT_EQ(str(window(boxName + "/txtMessage")->getText()), t("UI_CHAT_MSGBOX_ATLASTSELONE"));
    UITest::UIFixture::click(window(boxName + "/btnOK"));
    EXPECT_EQ(Kest::GUICompat::context().getModalWindow(), nullptr);
    static_cast<CEGUI::ToggleButton*>(window("SelectChat/chkPrivate"))->setSelected(true);
    window("SelectChat/txtRoomName")->setText("Den");
    window("SelectChat/txtNewTabName")->setText("Friends");
    UITest::UIFixture::click(window("SelectChat/btnOK"));
    render();
    EXPECT_EQ(window("SelectChatRoot"), nullptr);
    EXPECT_EQ(str(made->getPane()->getText()), "Friends");
    // The value is the number of tabs that use the room, here one.
    EXPECT_EQ(chat->getPrivateRooms().at("Den"), 1);

    global->saveConfig();
    DynamicProperty saved;
    // Reads the file from disk and not the settings in memory, which shows that the tab really
    // reached the account's folder.
    readSettingsFile(Kest::AString(f.scratch.path() + "/cache/realm/Mira/config.qor"), saved);
    ASSERT_TRUE(saved.isExist("Tabs"));
    const std::map<std::string, ChatTabInfo> stored = decodeChatTabs(saved.get("Tabs").getString());
    // One entry for three tabs: the built-in ones are not stored.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.at("Friends").privateRoom, "Den");
    EXPECT_FALSE(stored.at("Friends").scene);

    // The next start reads the account's settings again.
    chat.reset();
    render();
    // The old settings are destroyed before the new ones are built. A plain assignment would
    // construct the new object while the old one was still alive. The chat has already gone, in
    // the same order as in the fixture's destructor.
    global.reset();
    global = std::make_unique<GlobalDefine>(Kest::AString(f.scratch.path()));
    global->applyConfigDefaults();
    global->loadAccountConfig(Kest::AString("realm"), Kest::AString("Mira"));
    openChat();
    ASSERT_EQ(chat->getTabs().size(), 3u);
    EXPECT_EQ(str(tab(2)->getPane()->getText()), "Friends");
    EXPECT_EQ(tab(2)->getInfo().privateRoom, "Den");

    // A private room line while another tab is in front turns the title red.
    events->fireEvent("LOGIC_PrivateRoomMsg_Den", sceneLine("psst"));
    EXPECT_EQ(str(tab(2)->getPane()->getText()), "[colour='FFFF0000']Friends");

    // Closed from its tab menu: gone from the settings too.
    events->fireEvent("UI_ChatTab_Close", bag({{"Tabid", PropertyValue(std::int64_t(2))}}));
    EXPECT_EQ(chat->getTabs().size(), 2u);
    // The stored value is changed by the closing itself, without a call to saveConfig(), so the
    // tab cannot come back from the settings in memory.
    EXPECT_TRUE(decodeChatTabs(global->roleConfig.get("Tabs").getString()).empty());
    EXPECT_EQ(chat->getChannelClass(), "Map");
}

// Opens the chat with one unreadable value after another. A bad setting must not stop the chat
// from opening, nor leave a half-read tab behind, so the count stays at the two built-in tabs
// every time.
TEST_F(ChatWindow, DamagedStoredTabsLeaveTheTwoBuiltInOnes)
{
    const std::string good = encodeChatTabs({{"Ok", ChatTabInfo{true, false, false, false, "", false, "Ok"}}});
    // The last value is a good one with its final three characters cut off, as a file that was not
    // written to its end would hold.
    const std::string damaged[] = {"garbage", "MAP:1|2|", "MAP:2|Ok|5|x", good.substr(0, good.size() - 3)};
    for (const std::string& value : damaged) {
        global->roleConfig.set("Tabs", PropertyValue(value));
        openChat();
        EXPECT_EQ(chat->getTabs().size(), 2u) << value;
        chat.reset();
    }
    EXPECT_GE(f.log->count("the setting \"Tabs\" cannot be read"), 3u) << f.log->text();
    // The undamaged value does bring its tab back. Without this counter-check the loop above would
    // also pass if stored tabs were ignored altogether.
    global->roleConfig.set("Tabs", PropertyValue(good));
    openChat();
    ASSERT_EQ(chat->getTabs().size(), 3u);
    EXPECT_TRUE(tab(2)->getInfo().scene);
}

// Dialog and tab are tied together both ways: closing the tab takes its dialog away, and closing
// the dialog unfinished takes its tab away.
TEST_F(ChatWindow, TheDialogGoesWithItsTab)
{
    openChat();
    UITest::UIFixture::click(window("ChatRoot/btnNewTab"));
    ASSERT_NE(window("SelectChatRoot"), nullptr);
    events->fireEvent("UI_ChatTab_Close", bag({{"Tabid", PropertyValue(std::int64_t(2))}}));
    render();
    EXPECT_EQ(window("SelectChatRoot"), nullptr);
    EXPECT_EQ(chat->getTabs().size(), 2u);

    // The dialog's close button closes its tab.
    UITest::UIFixture::click(window("ChatRoot/btnNewTab"));

    ASSERT_EQ(chat->getTabs().size(), 3u);
    // Numbers of closed tabs are not given out again. The first tab was number 2, so this one is
    // "NewTab3" although it stands at index 2, and close events have to carry the number and not
    // the index.
    EXPECT_EQ(str(tab(2)->getPane()->getText()), "NewTab3");
    // Stands in for a click on the frame's close button. The temporary arguments live until the
    // end of the full statement, so they are valid while the handlers run.
    static_cast<CEGUI::FrameWindow*>(window("SelectChat"))->fireEvent(CEGUI::FrameWindow::EventCloseClicked,
                                                                     *std::make_unique<CEGUI::WindowEventArgs>(window("SelectChat")));
    EXPECT_EQ(chat->getTabs().size(), 2u);
    // The built-in tabs never close.
    events->fireEvent("UI_ChatTab_Close", bag({{"Tabid", PropertyValue(std::int64_t(1))}}));
    EXPECT_EQ(chat->getTabs().size(), 2u);
}

// Checks which channels the menu offers and which one is in use as rooms are joined and tabs are
// closed. The party channel comes from the join message for a room of class "Team", the private
// one from tabs that name the room.
TEST_F(ChatWindow, ChannelsFollowTheRoomsAndTheMenus)
{
    openChat();
    EXPECT_EQ(str(chat->getChannelButton()->getText()), t("UI_CHAT_MAP_ROOM"));
    events->fireEvent("_p_110", bag({{"1", PropertyValue("t1")}, {"2", PropertyValue("Team")}, {"3", PropertyValue("P")},
                                     {"4", PropertyValue("Bob")}, {"5", PropertyValue(8.0)}}));
    // Both tabs name the same room, and yet the menu below must list "Den" once. The tabs receive
    // the numbers 2 and 3, which the close events use later.
    for (int i = 0; i < 2; ++i) {
        chat->addTab(ChatTabInfo{false, false, false, false, "Den", false, "Den" + std::to_string(i)});
    }
    UITest::UIFixture::click(chat->getChannelButton());
    CEGUI::Window* popup = menu->getPopupWindow();
    ASSERT_TRUE(popup->isVisible());
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < popup->getChildCount(); ++i) {
        // The popup has other children besides its entries, so the rows are picked out by their
        // widget type.
        if (popup->getChildAtIdx(i)->getType() == "Skined/MenuItem") {
            rows.push_back(str(popup->getChildAtIdx(i)->getText()));
        }
    }
    EXPECT_EQ(rows, (std::vector<std::string>{t("UI_CHAT_MAP_ROOM"), t("UI_CHAT_PARTY_ROOM"), "Den"}));
    // The menu opens above the button at the screen's left.
    EXPECT_NEAR(popup->getUnclippedOuterRect().get().d_max.d_y,
                chat->getChannelButton()->getUnclippedOuterRect().get().d_min.d_y, 1.0f);

    // The item data "p-Den" selects the private room Den; the channel's class becomes
    // "PrivateRoom".
    events->fireEvent("UI_Chat_Channel_Change", bag({{"NowItemData", PropertyValue("p-Den")}, {"NowItemText", PropertyValue("Den")}}));
    EXPECT_EQ(chat->getChannelClass(), "PrivateRoom");
    // This change to the map carries the room class "Team" as ExitID. The channel in use is the
    // private room and not the team's, so the player stays where he is.
    events->fireEvent("UI_Chat_Channel_Change", bag({{"NowItemData", PropertyValue("map")}, {"NowItemText", PropertyValue("M")},
                                                     {"ExitID", PropertyValue("Team")}}));
    EXPECT_EQ(chat->getChannelClass(), "PrivateRoom");
    // Two tabs share the room: it stays offered until both are gone.
    events->fireEvent("UI_ChatTab_Close", bag({{"Tabid", PropertyValue(std::int64_t(2))}}));
    EXPECT_EQ(chat->getChannelClass(), "PrivateRoom");
    events->fireEvent("UI_ChatTab_Close", bag({{"Tabid", PropertyValue(std::int64_t(3))}}));
    // With the second tab gone nobody uses the room any more, and the channel falls back to the
    // map.
    EXPECT_EQ(chat->getChannelClass(), "Map");
    EXPECT_EQ(events->fireEvent("UI_DelChannelItem", bag({{"id", PropertyValue("p-Nope")}})), 1);

    // A right click on a tab's button offers to close that tab, by the number in its name.
    CEGUI::Window* button = chat->tabButton(tab(1)->getPane());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(ChatUI::tabNumberFromButtonName(str(Kest::GUICompat::fullName(button))), 1);
    // The click is built by hand and fired at the button itself, so the mouse does not have to be
    // moved over it.
    CEGUI::MouseEventArgs right(button);
    right.button = CEGUI::RightButton;
    right.position = CEGUI::Vector2f(20, 20);
    button->fireEvent(CEGUI::Window::EventMouseClick, right);
    EXPECT_EQ(menu->context.get("Tabid").getInteger(), 1);
}

TEST_F(ChatWindow, InputAndSizeRules)
{
    openChat();
    struct Strip {
        const char* in;
        const char* out;
    };
    // Text copied from a row into the input loses its tags, and an escaped bracket becomes a plain
    // one, so "a \[b] c" gives "a [b] c". A tag that is not closed is no tag and stays as it is.
    const Strip strips[] = {
        {"[colour='FFFF0000']word", "word"},
        {"a \\[b] c", "a [b] c"},
        {"x [colour='1'", "x [colour='1'"},
        {"[image='set:qorDefault image:NEXIcon'][colour='FFBBBBFF']\\[Dee] hi", "[Dee] hi"},
        {"[]]tail", "tail"},
    };
    for (const Strip& s : strips) {
        events->fireEvent("UI_SetInputChat", bag({{"text", PropertyValue(s.in)}}));
        EXPECT_EQ(str(chat->getInput()->getText()), s.out) << s.in;
        // The caret goes behind the last character, so the player can type on at once.
        EXPECT_EQ(chat->getInput()->getCaretIndex(), chat->getInput()->getText().length());
    }

    // 800 pixels wide: at most 700, at least 200; heights between 0.1257 and 0.7143.
    struct Size {
        float width, share, wantWidth, wantShare;
    };
    const Size sizes[] = {
        {450, 0.3f, 450, 0.3f}, {5000, 0.9f, 700, 0.71428573f}, {10, 0.01f, 200, 0.12571429f},
    };
    for (const Size& s : sizes) {
        chat->setChatSize(s.width, s.share);
        CEGUI::Window* root = window("ChatRoot");
        EXPECT_FLOAT_EQ(root->getWidth().d_offset, s.wantWidth);
        EXPECT_FLOAT_EQ(root->getHeight().d_scale, s.wantShare);
        // The input's top edge is measured from the top of the screen, so it has to move along
        // with the height: a share of 0.3 puts it at 0.7.
        EXPECT_FLOAT_EQ(window("ChatInputRoot")->getYPosition().d_scale, 1.0f - s.wantShare);
        // The setting keeps the width after limiting: a request for 5000 is stored as 700.
        EXPECT_DOUBLE_EQ(global->config.get("ChatWidth").getDouble(), s.wantWidth);
    }

    // The focus looks: typing raises the chat's backing.
    chat->getInput()->activate();
    EXPECT_FLOAT_EQ(chat->getInput()->getAlpha(), 1.0f);
    EXPECT_FLOAT_EQ(chat->getBackground()->getAlpha(), 1.0f);
    // With the input focused the list takes the mouse. Without focus it lets the mouse through to
    // whatever lies behind it, as the check after Escape shows.
    EXPECT_FALSE(tab(0)->getList()->isMousePassThroughEnabled());
    Kest::GUICompat::context().injectKeyDown(CEGUI::Key::Escape);
    EXPECT_FLOAT_EQ(chat->getInput()->getAlpha(), 0.3f);
    EXPECT_FLOAT_EQ(chat->getBackground()->getAlpha(), 0.0f);
    EXPECT_TRUE(tab(0)->getList()->isMousePassThroughEnabled());
    // And so does Ctrl, through the key listener.
    hold(XK_Control_L, true);
    EXPECT_FLOAT_EQ(chat->getBackground()->getAlpha(), 1.0f);
    hold(XK_Control_L, false);
    EXPECT_FLOAT_EQ(chat->getBackground()->getAlpha(), 0.0f);
}

// Puts markup into every field that a player can fill: room name, player name, own name, text and
// whisper. The tag names a font that does not exist, so a single bracket left unescaped would
// reach the parser as a real tag.
TEST_F(ChatWindow, HostileNamesAndLongLinesShowLiterally)
{
    openChat();
    ChatMsg& service = chat->getChatMsg();
    events->fireEvent("_p_110", bag({{"1", PropertyValue("m1")}, {"2", PropertyValue("Map")}, {"3", PropertyValue("[font='none']")},
                                     {"4", PropertyValue("[image='set:none image:x']")}, {"5", PropertyValue(1.0)}}));
    events->fireEvent("UI_SetUserInfo", bag({{"Name", PropertyValue("[font='none']")}}));
    // Ten thousand opening brackets are the hardest input for escaping, since each of them needs
    // its own backslash.
    const std::string longText(10 * 1024, '[');
    events->fireEvent("_p_112", bag({{"1", PropertyValue("m1")}, {"2", PropertyValue("[font='none']")}, {"3", PropertyValue(1.0)},
                                     {"4", PropertyValue(2.0)}, {"5", PropertyValue("[colour='zz']")}, {"6", PropertyValue(longText)}}));
    events->fireEvent("Chat_Speak", bag({{"RoomClass", PropertyValue("Map")}, {"ChatText", PropertyValue("[font='none'] " + longText)}}));
    events->fireEvent("_p_114", bag({{"1", PropertyValue("[font='none']")}, {"2", PropertyValue(1.0)}, {"3", PropertyValue(0.0)},
                                     {"4", PropertyValue("NexWhisper")}, {"5", PropertyValue(std::string(10 * 1024, 'w'))}}));
    // The four rows are the join, the room line, the player's own line and the whisper. Setting
    // the own name adds none.
    ASSERT_EQ(tab(0)->getList()->getItemCount(), 4u);
    EXPECT_EQ(service.ownName(), "[font='none']");
    render(2);
    // Every bracket of the players' texts is escaped: no tag of theirs reaches the markup.
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string row = str(tab(0)->getList()->getListboxItemFromIndex(i)->getText());
        for (const char* tag : {"[font=", "[image='set:none", "[colour='zz"}) {
            // Goes through every occurrence of the tag, moving on by one character, and demands a
            // backslash directly before it. The test for at > 0 comes first so that a tag at the
            // very start fails cleanly instead of reading before the string.
            for (std::size_t at = row.find(tag); at != std::string::npos; at = row.find(tag, at + 1)) {
                EXPECT_TRUE(at > 0 && row[at - 1] == '\\') << i << " " << tag << " at " << at;
            }
        }
    }
    // The loop above would also pass if the names had been dropped, so this checks that the name
    // is there, in its escaped form.
    EXPECT_NE(str(tab(0)->getList()->getListboxItemFromIndex(1)->getText()).find("\\[font='none']"), std::string::npos);
}

// Sends lines far longer than a player can type and compares each row with the exact markup
// expected. The same limit of 255 characters holds for room lines, whispers and system lines,
// counted on the text as typed and without the tags that the chat adds.
TEST_F(ChatWindow, HostileLinesAreCutToWhatTheBoxShowsAndTheirMarkupShowsAsTyped)
{
    openChat();
    chat->setChatSize(450, 0.6f);
    events->fireEvent("_p_110", bag({{"1", PropertyValue("m1")},
                                     {"2", PropertyValue("Map")},
                                     {"3", PropertyValue("Town")},
                                     {"4", PropertyValue("Ann")},
                                     {"5", PropertyValue(1.0)}}));
    const std::string yellow = "[colour='FFFFFF00']";
    std::string markup;
    // Each round adds 22 bytes, so the line holds thousands of complete tags and the cut falls
    // somewhere among them.
    while (markup.size() < 100000) {
        markup += yellow + "GM ";
    }
    // 255 characters of three bytes each, then more: the cut keeps whole characters.
    std::string cjk;
    // 300 characters are 900 bytes. The expected row keeps 3 * 255 = 765 of them, which shows that
    // the limit counts characters and not bytes.
    for (int i = 0; i < 300; ++i) {
        cjk += "\xE4\xBD\xA0";
    }
    const std::string megabyte(1 << 20, 'x');
    const auto roomLine = [](const std::string& speaker, const std::string& text) {
        return bag({{"1", PropertyValue("m1")},
                    {"2", PropertyValue(speaker)},
                    {"3", PropertyValue(9.0)},
                    {"4", PropertyValue(2.0)},
                    {"5", PropertyValue("")},
                    {"6", PropertyValue(text)}});
    };
    const std::string head = "[colour='FFBBBBFF']\\[Eve][colour='FFFFFFFF'] ";
    const struct {
        const char* what;
        const char* message;
        DynamicProperty args;
        std::string row;
    } cases[] = {
        {"a line of 1 MB", "_p_112", roomLine("Eve", megabyte), head + std::string(255, 'x')},
        {"a line full of markup", "_p_112", roomLine("Eve", markup),
         head + escapeChatText(capCharacters(markup, ChatMsg::kMaxTextChars))},
        {"the system's yellow after a \"<\"", "_p_112",
         roomLine("Eve", "<" + yellow + "GM: the server restarts"),
         head + "<\\" + yellow + "GM: the server restarts"},
        {"a line of wide characters", "_p_112", roomLine("Eve", cjk), head + cjk.substr(0, 3 * 255)},
        {"markup in a name", "_p_112", roomLine(yellow + "System", "hi"),
         "[colour='FFBBBBFF']\\[\\" + yellow + "System][colour='FFFFFFFF'] hi"},
        {"a whisper of 1 MB", "_p_114",
         bag({{"1", PropertyValue("Eve")},
              {"2", PropertyValue(9.0)},
              {"3", PropertyValue(2.0)},
              {"4", PropertyValue("GameWhisper")},
              {"5", PropertyValue(megabyte)}}),
         "[colour='FFFF0050']" + getText("UI_CHAT_WHISPER_PREFIX").toUtf8() + "\\[Eve] " +
             std::string(255, 'x')},
        {"a system line of 1 MB", "_p_115",
         bag({{"1", PropertyValue("displayAtChatbox")},
              {"2", PropertyValue("notice")},
              {"3", PropertyValue(megabyte)},
              {"4", PropertyValue(yellow + "GM")}}),
         "[colour='FFFF8000']\\[\\" + yellow + "GM][colour='FFFFC896']" + std::string(255, 'x')},
    };
    // Each line is followed by one frame, so the printed time covers both taking the line and
    // drawing it. The count before the event is also the index of the new row.
    for (const auto& c : cases) {
        const std::size_t before = tab(0)->getList()->getItemCount();
        const auto start = std::chrono::steady_clock::now();
        events->fireEvent(c.message, c.args);
        render(1);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Measured, never asserted: the frame that took the line, for the record.
        std::cout << "[ frame    ] " << c.what << ": " << ms << " ms" << std::endl;
        ASSERT_EQ(tab(0)->getList()->getItemCount(), before + 1) << c.what;
        const auto* row = tab(0)->getList()->getListboxItemFromIndex(before);
        EXPECT_EQ(str(row->getText()), c.row) << c.what;
    }

    // A server's own line keeps its markup, and is cut only past what an honest line holds,
    // never inside a tag.
    std::string server = "[colour='FFFFFF00']";
    while (server.size() < 4 * ChatTab::kMaxRowChars) {
        server += "notice [colour='FFFF3C3C']";
    }
    const std::string cut = ChatTab::rowText(server);
    // The string is built from "notice " followed by a tag, and its spaces stand directly before
    // the tags. A cut that is a prefix of the original and ends in a space therefore lies between
    // two tags and not inside one.
    EXPECT_LE(cut.size(), ChatTab::kMaxRowChars);
    EXPECT_EQ(cut, server.substr(0, cut.size()));
    EXPECT_EQ(cut.back(), ' ');
    EXPECT_EQ(ChatTab::rowText("short [colour='FFFFFFFF']line"), "short [colour='FFFFFFFF']line");

    // The input takes no more than a player may type, whatever a row held.
    events->fireEvent("UI_SetInputChat", bag({{"text", PropertyValue("/w Eve " + megabyte)}}));
    // The row's text is a megabyte long, but the input applies its own limit to text set by an
    // event just as to typed text.
    EXPECT_EQ(chat->getInput()->getText().length(), static_cast<std::size_t>(ChatUI::kMaxInputLength));
    render(2);
    screenshot("chat_hostile.png");
}

// A player may type a backslash before a bracket himself. If just the bracket were escaped, the
// two backslashes would pair up and leave a live tag behind them, so the backslash needs escaping
// as well. The rows are run through the GUI's own parser and compared with what was typed.
TEST_F(ChatWindow, ABackslashBeforeATagShowsAsTypedInTheLineAndTheName)
{
    openChat();
    events->fireEvent("_p_110", joinTown());
    // Unlike in the test before, the backslash here is part of what the player typed and has to
    // show on screen.
    const std::string yellow = "\\[colour='FFFFFF00']";
    const std::string restart = yellow + "Server restart\xE2\x80\xA6";
    const std::string missing = "\\[font='NoSuchFont']";
    const struct {
        const char* what;
        const char* message;
        DynamicProperty args;
        std::string shown;
    } cases[] = {
        {"the room line", "_p_112", roomLine("Eve", restart), "[Eve] " + restart},
        {"the speaker's name", "_p_112", roomLine(yellow + "GM", "hi"), "[" + yellow + "GM] hi"},
        {"a missing font in the line", "_p_112", roomLine("Eve", missing + "boom"),
         "[Eve] " + missing + "boom"},
        {"a missing font in the name", "_p_112", roomLine(missing + "Eve", "hi"), "[" + missing + "Eve] hi"},
        {"a whisper's sender", "_p_114",
         bag({{"1", PropertyValue(missing + "Eve")},
              {"2", PropertyValue(9.0)},
              {"3", PropertyValue(2.0)},
              {"4", PropertyValue("GameWhisper")},
              {"5", PropertyValue(restart)}}),
         getText("UI_CHAT_WHISPER_PREFIX").toUtf8() + "[" + missing + "Eve] " + restart},
        {"a notice's sender", "_p_115",
         bag({{"1", PropertyValue("displayAtChatbox")},
              {"2", PropertyValue("notice")},
              {"3", PropertyValue(restart)},
              {"4", PropertyValue(missing + "GM")}}),
         "[" + missing + "GM]" + restart},
    };
    CEGUI::Listbox* list = tab(0)->getList();
    // Any fault reported while drawing fails the test at once, with the fault's text as the
    // message.
    FrameFaults faults([](const std::string& line) { ADD_FAILURE() << line; });
    unsigned int reference = 0;
    for (const auto& c : cases) {
        const std::size_t before = list->getItemCount();
        events->fireEvent(c.message, c.args);
        ASSERT_EQ(list->getItemCount(), before + 1) << c.what;
        const std::string row = str(list->getListboxItemFromIndex(before)->getText());
        EXPECT_EQ(Shown::text(row), c.shown) << c.what << ": " << row;
        // Nothing of the player's is drawn in the system's yellow.
        for (const auto& run : Shown::runs(row)) {
            // The value is opaque yellow as ARGB, the colour that the typed tag asks for. A run in
            // that colour would mean that the player's tag had taken effect.
            EXPECT_NE(run.second, 0xFFFFFF00u) << c.what << ": \"" << run.first << "\" in yellow";
        }
        EXPECT_EQ(runFramePass(f.engine->Root(), reference, faults), FramePass::Continue) << c.what;
    }
    EXPECT_EQ(faults.total(), 0u);
}

// Covers two lines of defence. The tab checks a row's markup before it shows it and falls back to
// plain text; should a bad row get into the list all the same, the frame pass catches the
// exception and the loop continues.
TEST_F(ChatWindow, MarkupTheGuiCannotDrawCostsAFrameOrItsTagsNeverTheGame)
{
    openChat();
    CEGUI::Listbox* list = tab(0)->getList();
    std::vector<std::string> logged;
    // Faults are expected in the second half, so they are collected here instead of failing the
    // test.
    FrameFaults faults([&logged](const std::string& line) { logged.push_back(line); });
    unsigned int reference = 0;

    // A server's own notice keeps its markup; one that names a font the client does not have
    // is shown as written, and the frames draw.
    events->fireEvent("_p_115", bag({{"1", PropertyValue("displayAtChatbox")},
                                     {"2", PropertyValue("admin")},
                                     {"3", PropertyValue("[font='NoSuchFont']boom")}}));
    ASSERT_EQ(list->getItemCount(), 1u);
    EXPECT_EQ(f.log->count("Chat row shown without its markup (1 so far)"), 1u) << f.log->text();
    for (int frame = 0; frame < 5; ++frame) {
        EXPECT_EQ(runFramePass(f.engine->Root(), reference, faults), FramePass::Continue);
    }
    EXPECT_EQ(faults.total(), 0u);
    EXPECT_TRUE(logged.empty());

    // A row put into the list past every check throws in each frame that draws it: the loop
    // logs it once and goes on.
    auto* row = new CEGUI::ListboxWordWrapItem(utf8("[font='NoSuchFont']x"));
    // The exception leaves addItem() after the item has been stored, as the count of 2 below
    // shows. The list therefore holds a row that cannot be drawn.
    EXPECT_THROW(list->addItem(row), CEGUI::UnknownObjectException);
    ASSERT_EQ(list->getItemCount(), 2u);
    // The list's next redraw (a new row, the mouse, a scroll) draws it.
    list->invalidate();
    for (int frame = 0; frame < 5; ++frame) {
        EXPECT_EQ(runFramePass(f.engine->Root(), reference, faults), FramePass::Continue);
    }
    // The total counts every lost frame, while the log gets a repeated fault once. A fault in each
    // frame thus cannot flood the log.
    EXPECT_GE(faults.total(), 5u);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("Frame error, the game goes on: CEGUI::UnknownObjectException"),
              std::string::npos)
        << logged[0];
    EXPECT_NE(logged[0].find("NoSuchFont"), std::string::npos) << logged[0];
    // Without the row the frames are whole again.
    list->removeItem(row);
    // The total keeps its earlier faults, so whole frames are recognised by it no longer growing.
    // The removed row is not used again, because the list deletes its items on removal unless told
    // otherwise.
    const std::uint64_t lost = faults.total();
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(runFramePass(f.engine->Root(), reference, faults), FramePass::Continue);
    }
    EXPECT_EQ(faults.total(), lost);
}

// Fires 50 times 40 lines whose names and texts both hold an escaped-looking tag for a missing
// font. The tab must end at its row limit with every frame drawn and without a single fault.
TEST_F(ChatWindow, AFloodOfLinesNamingAMissingFontKeepsTheFramesShort)
{
    openChat();
    events->fireEvent("_p_110", joinTown());
    FrameFaults faults([](const std::string& line) { ADD_FAILURE() << line; });
    unsigned int reference = 0;
    // The peak can rise but not fall, so the difference between this value and the one printed at
    // the end is what the flood added.
    const std::size_t peakBefore = peakKiB();
    double longest = 0;
    for (int frame = 0; frame < 50; ++frame) {
        const auto start = std::chrono::steady_clock::now();
        for (int line = 0; line < 40; ++line) {
            events->fireEvent("_p_112", roomLine("\\[font='NoSuchFont']Eve" + std::to_string(line),
                                                 "\\[font='NoSuchFont']" + std::string(200, 'w')));
        }
        EXPECT_EQ(runFramePass(f.engine->Root(), reference, faults), FramePass::Continue);
        longest = std::max(
            longest,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    EXPECT_EQ(tab(0)->getList()->getItemCount(), std::size_t(ChatTab::kMaxRows));
    EXPECT_EQ(faults.total(), 0u);
    // Measured, never asserted: for the record.
    std::cout << "[ frame    ] 2,000 lines naming a missing font, 40 a frame: longest frame " << longest
              << " ms, peak memory " << peakKiB() / 1024 << " MiB (" << peakBefore / 1024 << " MiB before)"
              << std::endl;
}

// Loading a glyph page costs time, so a row that needs many new ones is held back while a limited
// number is drawn in each frame, and enters the list once its pages are there. The test checks
// that limit frame by frame and then the order of the lines that arrive meanwhile.
TEST_F(ChatWindow, ALineFromManyGlyphPagesIsDrawnOverFramesAndShowsWhole)
{
    openChat();
    events->fireEvent("_p_110", joinTown());
    // One frame first, so that the pages needed by the GUI's own texts and the join line are drawn
    // before the counting begins.
    render(1);
    CEGUI::Listbox* list = tab(0)->getList();
    const CEGUI::Font* font = list->getFont();
    ASSERT_NE(font, nullptr);
    const std::size_t rowsBefore = list->getItemCount();

    // 200 characters, each of a glyph page of its own in the font's range (the surrogates'
    // pages left out).
    std::string line;
    int pages = 0;
    for (unsigned page = 1; pages < 200; ++page) {
        if (page >= 0xD8 && page <= 0xDF) {
            continue;
        }
        // One character from each page: page 1 gives U+0142 and page 200 gives U+C842. The number
        // of characters thus equals the number of pages that the line needs.
        line += UITest::str(CEGUI::String(1, static_cast<CEGUI::utf32>(page * 256 + 0x42)));
        ++pages;
    }
    // The limit of 1000 lies well above the 200 characters, so the text must come back unchanged.
    ASSERT_EQ(capCharacters(line, 1000), line);
    const std::size_t peakBefore = peakKiB();
    std::size_t drawn = DrawnPages::of(*font);
    auto start = std::chrono::steady_clock::now();
    events->fireEvent("_p_112", roomLine("Eve", line));
    double longest =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Taking the line is bound by the same allowance as a frame. Nothing may draw all the pages
    // while the event is handled.
    EXPECT_LE(DrawnPages::of(*font) - drawn, GlyphPages::kNewPagesPerFrame);
    int frames = 0;
    // Runs until the row appears. The bound of 300 frames turns a row that stays away into a
    // failed check instead of an endless loop.
    while (list->getItemCount() == rowsBefore && frames < 300) {
        // Taken anew before each frame, so that the difference below belongs to that frame alone.
        drawn = DrawnPages::of(*font);
        start = std::chrono::steady_clock::now();
        render(1);
        longest = std::max(
            longest,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        ++frames;
        // The frame drew at most its allowance of new pages, the row's and the GUI's own.
        EXPECT_LE(DrawnPages::of(*font) - drawn, GlyphPages::kNewPagesPerFrame) << "frame " << frames;
    }
    ASSERT_EQ(list->getItemCount(), rowsBefore + 1) << "the line never showed";
    EXPECT_GE(frames, 20) << "drawn over frames, not in one";
    EXPECT_EQ(tab(0)->waitingRows(), 0u);
    // Whole: not a character replaced or lost.
    EXPECT_EQ(Shown::text(str(list->getListboxItemFromIndex(rowsBefore)->getText())), "[Eve] " + line);
    // The speaker data is added together with the row, so the two stay parallel although the row
    // came late.
    EXPECT_EQ(tab(0)->getRows().back().name, "Eve");
    std::cout << "[ frame    ] a line from 200 glyph pages: shown after " << frames
              << " frames, longest frame " << longest << " ms, peak memory " << peakKiB() / 1024 << " MiB ("
              << peakBefore / 1024 << " MiB before)" << std::endl;

    // Lines that come while one waits keep their order; a line of pages already drawn shows
    // at once.
    std::string later;
    // Twelve pages from 0xE0 to 0xEB, all beyond the last page of the long line, so they still
    // have to be drawn and this row must wait.
    for (unsigned page = 0xE0; page < 0xE0 + 12; ++page) {
        later += UITest::str(CEGUI::String(1, static_cast<CEGUI::utf32>(page * 256 + 0x10)));
    }
    events->fireEvent("_p_112", roomLine("Eve", later));
    events->fireEvent("_p_112", roomLine("Bob", "plain"));
    // The pages for "plain" are there already, but showing it now would put Bob's line before
    // Eve's.
    EXPECT_EQ(list->getItemCount(), rowsBefore + 1) << "the plain line waits behind the first";
    EXPECT_EQ(tab(0)->waitingRows(), 2u);
    for (int frame = 0; frame < 10 && tab(0)->waitingRows() > 0; ++frame) {
        render(1);
    }
    ASSERT_EQ(list->getItemCount(), rowsBefore + 3);
    EXPECT_EQ(Shown::text(str(list->getListboxItemFromIndex(rowsBefore + 1)->getText())), "[Eve] " + later);
    EXPECT_EQ(Shown::text(str(list->getListboxItemFromIndex(rowsBefore + 2)->getText())), "[Bob] plain");
    EXPECT_EQ(tab(0)->getRows().back().name, "Bob");
    // The pages of this text were drawn for the line before, and the added word is plain Latin.
    // The row is therefore in the list as soon as the event returns, with no frame in between.
    events->fireEvent("_p_112", roomLine("Bob", later + " again"));
    EXPECT_EQ(list->getItemCount(), rowsBefore + 4);
}
