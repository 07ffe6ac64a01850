// The NPC talk dialog on the real skin: choices and input fields from a formatted text,
// what its events carry, when it closes, and where the next one opens.
#include "UITestSupport.h"

#include "NpcTalkDialog.h"

using namespace UITest;

namespace {

// Links and input fields are numbered separately from 1: Input/1 is the empty name, Input/2 the
// guild with "Wolves" filled in, Select/1 sends "more" and Select/2 is the closing command.
const char kFixture[] =
    "Greetings, traveller.\nYour name: <input>name|</input>\nYour guild: <input>guild|Wolves</input>\n"
    "<select>Tell me more|more</select>\n<select>Farewell|!close</select>";

// Records the selected and deleted events of the prefixes "Npc" and "Quest_", and lets a test
// choose the handler's result and run code in the middle of an event.
class DialogTest : public UIFixture {
protected:
    DialogTest()
    {
        for (const char* name :
             {"NpcDialog_Selected", "NpcDialog_Deleted", "Quest_Dialog_Selected", "Quest_Dialog_Deleted"}) {
            events->subscribe(name, this, MemberCallback(this, &DialogTest::record));
        }
        // These are static and outlive a test, so a position left by an earlier one would move the
        // first dialog here.
        Dialog::lastX = -1.0f;
        Dialog::lastY = -1.0f;
        // Two clicks on one link in a row are two clicks, not a double click.
        Kest::GUICompat::context().setMouseClickEventGenerationEnabled(false);
    }
    ~DialogTest() override
    {
        // Must come before the deletes below: deleting a dialog fires its deleted event, and
        // onFire may hold references to locals of a test body that has already returned.
        events->unsubscribeAll(this);
        Kest::GUICompat::context().setMouseClickEventGenerationEnabled(true);
        // Dialogs still open end with the sheet's windows; their objects go here.
        for (Dialog* d : open) {
            delete d;
        }
    }
    int record(const std::string& name, const DynamicProperty& args)
    {
        // Stored before onFire runs, so events fired from inside the callback come after the outer
        // one in the list.
        fired.push_back({name, args});
        if (onFire) {
            onFire(name);
        }
        // Only selected events return the result the test has set; it decides whether the dialog
        // stays open.
        return name.find("Selected") != std::string::npos ? selectResult : 0;
    }
    // The click gives the field the focus. Each byte is injected as one character, so the text has
    // to be plain ASCII.
    static void type(CEGUI::Window* edit, const std::string& text)
    {
        click(edit);
        for (char c : text) {
            Kest::GUICompat::context().injectChar(static_cast<CEGUI::utf32>(c));
        }
    }
    // Gives each event as its name, with ":" and the command added when there is one, so a close
    // without a choice shows up as the bare name.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& f : fired) {
            out.push_back(f.name + (f.args.isExist("Cmd") ? ":" + f.args.get("Cmd").getString() : ""));
        }
        return out;
    }

    struct Fired {
        std::string name;
        DynamicProperty args;
    };
    std::vector<Fired> fired;
    int selectResult = 0;
    std::function<void(const std::string&)> onFire;
    // Dialogs the test leaves open, deleted by the destructor. One that closed during the test
    // must not be listed, or it would be deleted twice.
    std::vector<Dialog*> open;
};

} // namespace

TEST_F(DialogTest, AChoiceReportsItsCommandAndTheTypedFieldsAndTheOpenerDecides)
{
    Dialog* dialog = new Dialog("Npc", "Old Man", kFixture);
    // Added after construction and still expected in the event below: the dialog merges its data
    // when it fires, not when it is built.
    dialog->data.set("NpcID", PropertyValue(17.0));
    ASSERT_NE(dialog->getRootWindow(), nullptr);
    EXPECT_EQ(dialog->getRootWindow()->getParent(), sheet);
    EXPECT_TRUE(dialog->getRootWindow()->isVisible());
    EXPECT_EQ(str(dialog->getRootWindow()->getText()), "Old Man");
    EXPECT_EQ(str(closeWindowStack.back()), "NpcTalkWindow");
    render();

    const std::string inputs = "NpcTalkWindow/txtDetail/KestFormated/Input/";
    type(window(inputs + "1"), "Ann");
    // Result 0: the dialog stays, with its fields as typed.
    click(window("NpcTalkWindow/txtDetail/KestFormated/Select/1"));
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].name, "NpcDialog_Selected");
    EXPECT_EQ(fired[0].args.get("Cmd").getString(), "more");
    EXPECT_EQ(fired[0].args.get("name").getString(), "Ann");
    EXPECT_EQ(fired[0].args.get("guild").getString(), "Wolves");
    EXPECT_EQ(fired[0].args.get("NpcID").getDouble(), 17.0);
    ASSERT_NE(window("NpcTalkWindow"), nullptr);
    EXPECT_EQ(str(window(inputs + "1")->getText()), "Ann");

    // Any other result closes it: Deleted follows.
    selectResult = -1;
    click(window("NpcTalkWindow/txtDetail/KestFormated/Select/1"));
    // The list still holds the first click, so the command appears twice before the single deleted
    // event.
    EXPECT_EQ(names(), (std::vector<std::string>{"NpcDialog_Selected:more", "NpcDialog_Selected:more",
                                                 "NpcDialog_Deleted"}));
    EXPECT_EQ(window("NpcTalkWindow"), nullptr);
}

// The "!close" link ends the dialog without a selected event, while the close button first reports
// a selection without a command.
TEST_F(DialogTest, FarewellAndTheCloseButtonEndIt)
{
    new Dialog("Npc", "Old Man", kFixture);
    render();
    click(window("NpcTalkWindow/txtDetail/KestFormated/Select/2"));
    EXPECT_EQ(names(), (std::vector<std::string>{"NpcDialog_Deleted"}));
    EXPECT_EQ(window("NpcTalkWindow"), nullptr);

    fired.clear();
    new Dialog("Npc", "Old Man", kFixture);
    CEGUI::Window* frame = window("NpcTalkWindow");
    // The close event is fired on the frame directly, so this part needs no rendering and no mouse
    // position.
    CEGUI::WindowEventArgs close(frame);
    frame->fireEvent(CEGUI::FrameWindow::EventCloseClicked, close, CEGUI::FrameWindow::EventNamespace);
    EXPECT_EQ(names(), (std::vector<std::string>{"NpcDialog_Selected", "NpcDialog_Deleted"}));
}

TEST_F(DialogTest, OneDialogPerPrefixAndUniquePrefixesForTheRest)
{
    new Dialog("Npc", "First", kFixture);
    Dialog* second = new Dialog("Npc", "Second", kFixture);
    // Both events belong to the first dialog, which is closed while the second is being built.
    EXPECT_EQ(names(), (std::vector<std::string>{"NpcDialog_Selected", "NpcDialog_Deleted"}));
    EXPECT_EQ(str(window("NpcTalkWindow")->getText()), "Second");

    // An empty prefix takes the next counter value. With 4 before, the two dialogs get "5_" and
    // "6_", so neither closes the other.
    const int before = Dialog::counter;
    Dialog* a = new Dialog("", "A", "one");
    Dialog* b = new Dialog("", "B", "two");
    EXPECT_EQ(a->getPrefix(), std::to_string(before + 1) + "_");
    EXPECT_EQ(b->getPrefix(), std::to_string(before + 2) + "_");
    EXPECT_NE(a->getRootWindow(), nullptr);
    EXPECT_NE(b->getRootWindow(), nullptr);
    open = {second, a, b};
}

TEST_F(DialogTest, NoWindowForEmptyContentBadPrefixesOrBrokenMarkup)
{
    Dialog* open1 = new Dialog("Npc", "Open", kFixture);
    const int before = Dialog::counter;
    for (const char* content : {"", "!close"}) {
        // Lives on the stack because no window is made. It uses the prefix of the open dialog to
        // show that empty content does not close that one either.
        Dialog empty("Npc", "Nothing", content);
        EXPECT_EQ(empty.getRootWindow(), nullptr);
    }
    Dialog slash("Bad/Name", "x", "text");
    EXPECT_EQ(slash.getRootWindow(), nullptr);
    // The counter stays put because each dialog here was given a prefix of its own.
    EXPECT_EQ(Dialog::counter, before);
    EXPECT_TRUE(fired.empty());
    EXPECT_NE(window("NpcTalkWindow"), nullptr);
    open = {open1};

    struct Case {
        const char* prefix;
        bool allowed;
    };
    // The reserved name is compared as a whole: "Npc" is refused but "Npc_" is allowed. The empty
    // prefix passes here, so a caller that needs a name has to check for that itself.
    const Case cases[] = {{"Quest_", true}, {"q1", true},   {"", true},      {"Npc", false},
                          {"Npc_", true},   {"a b", false}, {"../x", false}, {"x/y", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(Dialog::isServerPrefixAllowed(c.prefix), c.allowed) << c.prefix;
    }
    EXPECT_FALSE(Dialog::shouldOpen(""));
    EXPECT_FALSE(Dialog::shouldOpen("!close"));
    EXPECT_TRUE(Dialog::shouldOpen("Hi"));
}

TEST_F(DialogTest, AHandlerThatOpensTheNextDialogDuringTheChoiceIsSafe)
{
    new Dialog("Npc", "First", kFixture);
    render();
    Dialog* next = nullptr;
    bool opening = false;
    onFire = [&](const std::string& name) {
        // Building the next dialog fires the same event again for the first one. The flag is set
        // before the construction, so this nested call does not open a third dialog.
        if (name == "NpcDialog_Selected" && !opening) {
            opening = true;
            next = new Dialog("Npc", "Next", "And then?");
        }
    };
    click(window("NpcTalkWindow/txtDetail/KestFormated/Select/1"));
    // The click comes first, then the close of the first dialog, forced by the new one with the
    // same prefix. The deleted event appears once, although the click's own handling is still
    // running at that point.
    EXPECT_EQ(names(), (std::vector<std::string>{"NpcDialog_Selected:more", "NpcDialog_Selected",
                                                 "NpcDialog_Deleted"}));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->getRootWindow(), window("NpcTalkWindow"));
    EXPECT_EQ(str(window("NpcTalkWindow")->getText()), "Next");
    open = {next};
}

TEST_F(DialogTest, TheNextDialogOpensWhereTheLastWasClosed)
{
    Dialog* first = new Dialog("Quest_", "Q", "Find the key.");
    // Plain pixel offsets with no relative part, so the stored position can be compared directly
    // with 120 and 80.
    first->getRootWindow()->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 120), CEGUI::UDim(0, 80)));
    delete first;
    // Deleting the object directly reports only the deletion; no selected event comes before it.
    EXPECT_EQ(names(), (std::vector<std::string>{"Quest_Dialog_Deleted"}));
    EXPECT_FLOAT_EQ(Dialog::lastX, 120.0f);
    EXPECT_FLOAT_EQ(Dialog::lastY, 80.0f);
    Dialog* second = new Dialog("Quest_", "Q", "Found it?");
    EXPECT_EQ(second->getRootWindow()->getPosition(),
              CEGUI::UVector2(CEGUI::UDim(0, 120), CEGUI::UDim(0, 80)));
    // Only x is 0 here; y is a usable 50, which shows that x alone is enough to discard the stored
    // place.
    second->getRootWindow()->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 0), CEGUI::UDim(0, 50)));
    delete second;
    Dialog* third = new Dialog("Quest_", "Q", "Again.");
    // A dialog closed at x = 0 leaves the layout's place.
    EXPECT_EQ(third->getRootWindow()->getXPosition(), CEGUI::UDim(0.5f, -190));
    open = {third};
}
