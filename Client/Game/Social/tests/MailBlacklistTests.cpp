// The blacklist tab of the mail and friends dialog, over the game's blacklist and the test
// game server's "blacklist" script: rows for the names, the limit of 256 rows, a whole list
// replacing the rows, blocking through the input box and unblocking the selected name.
#include "MailTestSupport.h"
#include "ObjectHandles.h"

#include <gtest/gtest.h>

namespace {

using namespace MailTest;

class MailBlacklistTest : public MailFixture {
protected:
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        CEGUI::Listbox* list = dialog->getBlackList()->getList();
        for (std::size_t i = 0; i < list->getItemCount(); ++i) {
            out.push_back(str(list->getListboxItemFromIndex(i)->getText()));
        }
        return out;
    }
    void wholeList(const std::string& text)
    {
        DynamicProperty list;
        list.set("1", PropertyValue(text));
        events->fireEvent("BlackList_Test", list);
    }
    static CEGUI::Window* newestInputBox()
    {
        CEGUI::Window* found = nullptr;
        CEGUI::Window* top = Kest::GUICompat::activeSheet();
        for (std::size_t i = 0; top && i < top->getChildCount(); ++i) {
            const std::string name = str(top->getChildAtIdx(i)->getName());
            if (name.size() > 9 && name.compare(name.size() - 9, 9, "_InputBox") == 0) {
                found = top->getChildAtIdx(i);
            }
        }
        return found;
    }
};

TEST_F(MailBlacklistTest, TheServersListShowsItsNamesAndTheTabBlocksAndUnblocks)
{
    ASSERT_NO_FATAL_FAILURE(connect("blacklist.txt"));
    ASSERT_TRUE(passUntil([&] { return blackList.contains("c"); }));
    // The empty name stays in the set but gets no row; the name confirmed twice, one row.
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));

    openDialog();
    dialog->getTabControl()->setSelectedTabAtIndex(3);
    render();
    click(window("MailDialog/tabBlacklist/btnAddBlackList"));
    CEGUI::Window* box = newestInputBox();
    ASSERT_NE(box, nullptr);
    const std::string prefix = str(box->getName()).substr(0, str(box->getName()).size() - 8);
    EXPECT_EQ(str(window(prefix + "InputBox/txtInput")->getText()), "");
    click(window(prefix + "InputBox/txtInput"));
    for (char key : std::string("Zed")) {
        Kest::GUICompat::context().injectChar(static_cast<CEGUI::utf32>(key));
    }
    Kest::GUICompat::context().injectKeyDown(CEGUI::Key::Return);
    Kest::GUICompat::context().injectKeyUp(CEGUI::Key::Return);
    ASSERT_TRUE(passUntil([&] { return !sent(173).empty(); }));
    EXPECT_EQ(sent(173)[0].get("1").getString(), "Zed");
    // No such player: the server says so, and no row comes.
    ASSERT_TRUE(passUntil([&] { return newestBox() != nullptr; }));
    EXPECT_EQ(boxText(newestBox()), getText("UI_NO_THIS_PLAYER").toUtf8());
    answer(newestBox(), true);
    EXPECT_EQ(names().size(), 3u);

    // Unblocking needs a selected row; the selected name goes from the tab and the set.
    click(window("MailDialog/tabBlacklist/btnDelBlackList"));
    EXPECT_EQ(names().size(), 3u);
    CEGUI::Listbox* list = dialog->getBlackList()->getList();
    list->setItemSelectState(std::size_t(0), true);
    click(window("MailDialog/tabBlacklist/btnDelBlackList"));
    EXPECT_EQ(names(), (std::vector<std::string>{"b", "c"}));
    EXPECT_FALSE(blackList.contains("a"));
    blackList.sendList();
    ASSERT_TRUE(passUntil([&] { return !sent(176).empty(); }));
    EXPECT_EQ(sent(176)[0].get("1").getString(), "|b|c");
}

TEST_F(MailBlacklistTest, AWholeListReplacesTheRowsAndNamesShowAsWritten)
{
    wholeList("a|b");
    wholeList("b|[colour='FFFF0000']x|c");
    EXPECT_EQ(names(), (std::vector<std::string>{"[colour='FFFF0000']x", "b", "c"}));
    // A removal the set does not know changes no row.
    DynamicProperty removal;
    removal.set("name", PropertyValue("a"));
    events->fireEvent("UI_delFromBlackList", removal);
    EXPECT_EQ(names().size(), 3u);
    // A whole list that names another set than the game's is refused.
    BlackList::Names other = {"q"};
    DynamicProperty forged;
    forged.set("blacklist", PropertyValue(ObjectHandles::of(&other)));
    SocialTest::DroppedLines dropped(*events);
    events->fireEvent("UI_addAllBlackList", forged);
    EXPECT_EQ(dropped.lines.size(), 1u);
    EXPECT_EQ(names().size(), 3u);
}

TEST_F(MailBlacklistTest, TheTabShowsAtMost256NamesAndRefusesTheNextWithABox)
{
    std::string text;
    for (int i = 0; i < 256; ++i) {
        text += (i ? "|" : "") + std::string("n") + std::to_string(1000 + i);
    }
    wholeList(text);
    EXPECT_EQ(names().size(), 256u);
    EXPECT_EQ(newestBox(), nullptr);

    DynamicProperty added;
    added.set("1", PropertyValue("late"));
    serverSends(174, added);
    EXPECT_TRUE(blackList.contains("late"));
    EXPECT_EQ(names().size(), 256u);
    CEGUI::Window* box = newestBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(boxText(box), getText("UI_BLACKLIST_FULL").toUtf8());
    answer(box, true);

    // A whole list of 300 names: 256 rows and one notice.
    wholeList(text + "|x1|x2|x3");
    EXPECT_EQ(names().size(), 256u);
    ASSERT_NE(newestBox(), nullptr);
    answer(newestBox(), true);
    EXPECT_EQ(newestBox(), nullptr);
}

} // namespace
