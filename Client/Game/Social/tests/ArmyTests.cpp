// The army controller and the army dialog on the game's skin under the display: the member
// lists and presence from the test game server's "army" script over the client's real
// connection on 127.0.0.1, the dialog's buttons, boxes and member menu clicked through the GUI
// context, and the requests as the server received them.
#include "GameWidgetTestSupport.h"

#include "ArmyCtrl.h"
#include "ArmyMessages.h"
#include "ArmyUI.h"
#include "CharacterCommonMenu.h"
#include "InputManager.h"
#include "LayoutLoader.h"
#include "RightClickMenu.h"
#include "SocialTestSupport.h"

#include <OgreImage.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace UITest;
using SocialTest::DroppedLines;
using SocialTest::EventRecorder;

namespace {

std::string text(const char* id)
{
    return getText(id).toUtf8();
}

// The boxes of one kind that are up ("3_MessageBox"), oldest first.
std::vector<CEGUI::Window*> boxes(const std::string& rootName)
{
    std::vector<CEGUI::Window*> out;
    for (int n = 1; n < 256; ++n) {
        if (CEGUI::Window* box = Kest::GUICompat::findWindow(utf8(std::to_string(n) + "_" + rootName))) {
            out.push_back(box);
        }
    }
    return out;
}

std::string boxPart(CEGUI::Window* box, const std::string& part)
{
    return ceguiStringToUtf8(Kest::GUICompat::fullName(box)) + "/" + part;
}

// The shared menu's rows, title first: their texts; and a row by its text.
std::vector<std::string> menuRows()
{
    std::vector<std::string> rows;
    CEGUI::Window* popup = Kest::GUICompat::findWindow(RightClickMenu::kPopupName);
    for (size_t i = 0; popup && i < popup->getChildCount(); ++i) {
        rows.push_back(str(popup->getChildAtIdx(i)->getText()));
    }
    return rows;
}

CEGUI::Window* menuRowWithText(const std::string& wanted)
{
    CEGUI::Window* popup = Kest::GUICompat::findWindow(RightClickMenu::kPopupName);
    for (size_t i = 0; popup && i < popup->getChildCount(); ++i) {
        if (str(popup->getChildAtIdx(i)->getText()) == wanted) {
            return popup->getChildAtIdx(i);
        }
    }
    return nullptr;
}

// What a list row shows: the parts of its rendered text as the list measures and draws it
// (CEGUI keeps them to the item and the string; read through pointers to the members).
struct RowParts : CEGUI::ListboxTextItem {
    static const CEGUI::RenderedString& rendered(const CEGUI::ListboxTextItem& item)
    {
        item.getPixelSize();
        return item.*(&RowParts::d_renderedString);
    }
};
struct TextParts : CEGUI::RenderedString {
    static std::string shown(const CEGUI::ListboxTextItem& item)
    {
        std::string out;
        for (const CEGUI::RenderedStringComponent* part :
             RowParts::rendered(item).*(&TextParts::d_components)) {
            if (const auto* text = dynamic_cast<const CEGUI::RenderedStringTextComponent*>(part)) {
                out += text->getText().c_str();
            }
        }
        return out;
    }
    // Whether the row begins with a picture.
    static bool opensWithImage(const CEGUI::ListboxTextItem& item)
    {
        const auto& parts = RowParts::rendered(item).*(&TextParts::d_components);
        return !parts.empty() &&
               dynamic_cast<const CEGUI::RenderedStringImageComponent*>(parts.front()) != nullptr;
    }
};

class ArmyFixture : public GameWidgetFixture {
protected:
    ArmyFixture() : GameWidgetFixture(1024, 768)
    {
        Kest::InputManager::getSingleton().setWindowExtents(1024, 768, 0, 0, 1024, 768);
        menu = std::make_unique<RightClickMenu>();
        players = std::make_unique<CharacterCommonMenu>(*menu, [] { return false; });
        ArmyNeighbours neighbours;
        neighbours.stateTarget = [this] { return stateTarget; };
        neighbours.lastDeactivatedWindow = &lastDeactivated;
        army = std::make_unique<ArmyCtrl>(std::move(neighbours));
    }
    ~ArmyFixture() override
    {
        army.reset();
        players.reset();
        menu.reset();
    }

    ArmyUI& dialog() { return army->getDialog(); }
    // The role data's news of the player's army, as "UI_SetUserInfo" brings it.
    void joinArmy(double rank, const std::string& unionAbbr = "AL", const std::string& armyAbbr = "VG")
    {
        DynamicProperty info;
        info.set("Name", PropertyValue("Me"));
        info.set("ArmyName", PropertyValue("Vanguard"));
        info.set("ArmyAbbr", PropertyValue(armyAbbr));
        info.set("ArmyFlag", PropertyValue("http://127.0.0.1:9/vg.png"));
        info.set("ArmyRankLevel", PropertyValue(rank));
        info.set("UnionName", PropertyValue("Allies"));
        info.set("UnionAbbr", PropertyValue(unionAbbr));
        info.set("UnionFlag", PropertyValue(""));
        events->fireEvent("UI_SetUserInfo", info);
    }
    void member(double id, const std::string& name, bool online, double level = 10.0)
    {
        DynamicProperty record;
        record.set("Name", PropertyValue(name));
        record.set("Rank", PropertyValue("Soldier"));
        record.set("Online", PropertyValue(online ? "true" : "false"));
        record.set("Level", PropertyValue(level));
        record.set("RoleID", PropertyValue(id));
        events->fireEvent("UI_ArmyAddMember", record);
    }
    void open(const char* key = nullptr)
    {
        DynamicProperty args;
        if (key) {
            args.set(key, PropertyValue(1.0));
        }
        events->fireEvent("UI_OpenArmyDialog", args);
    }
    // The army list's rows, top to bottom: their texts.
    std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        CEGUI::Listbox* list = dialog().getArmyList();
        for (std::size_t i = 0; list && i < list->getItemCount(); ++i) {
            out.push_back(str(list->getListboxItemFromIndex(i)->getText()));
        }
        return out;
    }
    std::string rowText(double id) { return str(dialog().row(id)->getText()); }
    CEGUI::argb_t rowColour(double id)
    {
        return static_cast<CEGUI::ListboxTextItem*>(dialog().row(id))->getTextColours().d_top_left.getARGB();
    }
    // A right click on the member's row, through the GUI context.
    void rightClickRow(double id)
    {
        CEGUI::Listbox* list = dialog().getArmyList();
        CEGUI::ListboxItem* item = dialog().row(id);
        ASSERT_NE(item, nullptr);
        list->ensureItemIsVisible(item);
        const CEGUI::Rectf area = list->getListRenderArea();
        float y = area.d_min.d_y;
        for (std::size_t i = 0; i < list->getItemIndex(item); ++i) {
            y += list->getListboxItemFromIndex(i)->getPixelSize().d_height;
        }
        const CEGUI::Vector2f origin = list->getUnclippedOuterRect().get().d_min;
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        gui.injectMousePosition(origin.d_x + area.d_min.d_x + 20,
                                origin.d_y + y + item->getPixelSize().d_height / 2);
        gui.injectMouseButtonDown(CEGUI::RightButton);
        gui.injectMouseButtonUp(CEGUI::RightButton);
    }
    bool tabShown(CEGUI::Window* tab)
    {
        CEGUI::TabControl* page = dialog().getTabControl();
        for (std::size_t i = 0; i < page->getTabCount(); ++i) {
            if (page->getTabContentsAtIndex(i) == tab) {
                return true;
            }
        }
        return false;
    }

    double stateTarget = 0.0;
    CEGUI::String lastDeactivated;
    std::unique_ptr<RightClickMenu> menu;
    std::unique_ptr<CharacterCommonMenu> players;
    std::unique_ptr<ArmyCtrl> army;
};

using ArmyServerTest = ArmyFixture;

TEST_F(ArmyServerTest, MemberListsPresenceAndEveryRequestGoThroughTheServer)
{
    DroppedLines dropped(*events);
    EventRecorder recorder({"UI_UnionAddMember", "UI_Chat_Channel_Change"});
    joinArmy(1.0);
    ASSERT_NO_FATAL_FAILURE(connect("army.txt"));

    // Five members; the entry keyed "abc", the text and the number that are no records and
    // Gus without a rank are dropped with a line each, "0" and the stamps without one. Dee's
    // record keeps the role id it names. Fay left the army; Cid joined the army's room, Ann
    // left it, Bob joined again and keeps one mark; Dee's union room counts for nothing.
    ASSERT_TRUE(passUntil([&] { return dialog().row(104.0) == nullptr && dialog().row(101.0) != nullptr; }));
    const std::string mark = ArmyUI::kOnlineMark;
    ASSERT_TRUE(passUntil([&] { return rowText(101.0).find(mark) == std::string::npos; }));
    EXPECT_EQ(rows(), (std::vector<std::string>{"Captain    Ann(LV30)", "Soldier    Dee(LV20)",
                                                 mark + "Soldier    Cid(LV0)",
                                                 mark + "Soldier    \\[colour='FFFF0000']Bob(LV12)"}));
    EXPECT_EQ(dialog().row(105.0), nullptr);
    ASSERT_NE(dialog().row(555.0), nullptr);
    EXPECT_EQ(rowColour(101.0), 0xFF7F7F7Fu);
    EXPECT_EQ(rowColour(555.0), 0xFF7F7F7Fu);
    EXPECT_EQ(rowColour(103.0), 0xFFFFE600u);
    EXPECT_EQ(rowColour(102.0), 0xFFFFE600u);
    std::vector<std::string> reasons;
    for (const std::string& line : dropped.lines) {
        reasons.push_back(line.substr(0, line.find(':')));
    }
    // In key order: "106", "107", "108" (Gus, dropped by the dialog), "abc"; then the union's.
    EXPECT_EQ(reasons, (std::vector<std::string>{"dropped message 139", "dropped message 139",
                                                 "dropped message UI_ArmyAddMember", "dropped message 139",
                                                 "dropped message 140"}));
    // The union's one good record goes out as it came; nobody shows it.
    ASSERT_EQ(recorder.names(), std::vector<std::string>{"UI_UnionAddMember"});
    EXPECT_EQ(recorder.fired[0].second.get("Name").getString(), "Hal");
    EXPECT_EQ(recorder.fired[0].second.isExist("RoleID"), 0u);
    open();
    render();

    // Invite without a character on the state panel: the box says so and nothing goes out.
    click(window("ArmyDialog/tabArmy/btInviteJoin"));
    ASSERT_EQ(boxes("MessageBox").size(), 1u);
    CEGUI::Window* box = boxes("MessageBox")[0];
    EXPECT_EQ(str(window(boxPart(box, "txtMessage"))->getText()), text("UI_ARMYUNION_INVITE_NOTARGET"));
    click(window(boxPart(box, "btnOK")));
    EXPECT_TRUE(boxes("MessageBox").empty());
    // With the panel showing character 4242, that character is invited.
    stateTarget = 4242.0;
    click(window("ArmyDialog/tabArmy/btInviteJoin"));
    ASSERT_TRUE(passUntil([&] { return sent(ArmyMessages::kInviteToArmy).size() == 1; }));
    EXPECT_EQ(sent(ArmyMessages::kInviteToArmy)[0].get("1").getDouble(), 4242.0);
    EXPECT_TRUE(boxes("MessageBox").empty());

    // The flag through the box, which starts with "http://"; then the lengths the controller
    // lets through: a flag of 16 to 255 bytes, an announcement of 1 to 255.
    click(window("ArmyDialog/tabArmy/btSetFlag"));
    ASSERT_EQ(boxes("InputBox").size(), 1u);
    CEGUI::Window* input = window(boxPart(boxes("InputBox")[0], "txtInput"));
    EXPECT_EQ(str(input->getText()), "http://");
    input->setText("http://127.0.0.1:9/vg.png");
    click(window(boxPart(boxes("InputBox")[0], "btnOK")));
    ASSERT_TRUE(passUntil([&] { return sent(ArmyMessages::kSetArmyFlag).size() == 1; }));
    EXPECT_EQ(sent(ArmyMessages::kSetArmyFlag)[0].get("1").getString(), "http://127.0.0.1:9/vg.png");
    struct Length {
        const char* eventName;
        int number;
        std::size_t bytes;
        bool sent;
    };
    const Length lengths[] = {
        {"UI_SetFlag_Army", ArmyMessages::kSetArmyFlag, 7, false},
        {"UI_SetFlag_Army", ArmyMessages::kSetArmyFlag, 16, true},
        {"UI_SetFlag_Army", ArmyMessages::kSetArmyFlag, 256, false},
        {"UI_SetFlag_Union", ArmyMessages::kSetUnionFlag, 7, false},
        {"UI_SetFlag_Union", ArmyMessages::kSetUnionFlag, 255, true},
        {"UI_SetAnno_Army", ArmyMessages::kSetArmyAnnouncement, 0, false},
        {"UI_SetAnno_Army", ArmyMessages::kSetArmyAnnouncement, 255, true},
        {"UI_SetAnno_Union", ArmyMessages::kSetUnionAnnouncement, 1, true},
        {"UI_SetAnno_Union", ArmyMessages::kSetUnionAnnouncement, 256, false},
    };
    std::vector<std::string> expected;
    for (const Length& l : lengths) {
        const std::string value =
            l.bytes < 7 ? std::string(l.bytes, 'a') : "http://" + std::string(l.bytes - 7, 'f');
        DynamicProperty typed;
        typed.set("input", PropertyValue(value));
        events->fireEvent(l.eventName, typed);
        if (l.sent) {
            expected.push_back(std::to_string(l.number) + ":" + value);
        }
    }
    ASSERT_TRUE(passUntil([&] { return sent(ArmyMessages::kSetUnionAnnouncement).size() == 1; }));
    std::vector<std::string> got;
    for (const DynamicProperty& bag : QorTools::clientBags(server)) {
        const long long number = bag.get("0").getInteger();
        if (number >= ArmyMessages::kSetArmyFlag && number <= ArmyMessages::kSetUnionAnnouncement) {
            got.push_back(std::to_string(number) + ":" + bag.get("1").getString());
        }
    }
    ASSERT_FALSE(got.empty());
    got.erase(got.begin()); // the flag typed into the box
    EXPECT_EQ(got, expected);

    // The leader's menu on Bob, his name in the title as written: promote goes out with his id.
    rightClickRow(102.0);
    ASSERT_TRUE(menu->getPopupWindow()->isVisible());
    ASSERT_FALSE(menuRows().empty());
    EXPECT_EQ(menuRows()[0], "[colour='FF00FFFF']\\[colour='FFFF0000']Bob");
    EXPECT_EQ(menu->context.get("PlayerName").getString(), "[colour='FFFF0000']Bob");
    CEGUI::Window* promote = menuRowWithText(text("UI_PRMOTE_PLAYER"));
    ASSERT_NE(promote, nullptr);
    render();
    click(promote);
    ASSERT_TRUE(passUntil([&] { return sent(ArmyMessages::kPromote).size() == 1; }));
    EXPECT_EQ(sent(ArmyMessages::kPromote)[0].get("1").getDouble(), 102.0);

    // Removing nobody sends nothing; removing Cid does.
    DynamicProperty nobody;
    nobody.set("PlayerID", PropertyValue(0.0));
    events->fireEvent("UI_Remove_Player", nobody);
    DynamicProperty cid;
    cid.set("PlayerID", PropertyValue(103.0));
    cid.set("PlayerName", PropertyValue("Cid"));
    events->fireEvent("UI_Remove_Player", cid);
    ASSERT_TRUE(passUntil([&] { return sent(ArmyMessages::kRemoveMember).size() == 1; }));
    EXPECT_EQ(sent(ArmyMessages::kRemoveMember)[0].get("1").getDouble(), 103.0);

    // Two leadership questions; Yes in the first hands over to the member chosen last.
    DynamicProperty ann;
    ann.set("PlayerID", PropertyValue(101.0));
    events->fireEvent("UI_Give_Army_Leader", ann);
    DynamicProperty dee;
    dee.set("PlayerID", PropertyValue(555.0));
    events->fireEvent("UI_Give_Army_Leader", dee);
    ASSERT_EQ(boxes("MessageBox").size(), 2u);
    EXPECT_EQ(str(window(boxPart(boxes("MessageBox")[0], "txtMessage"))->getText()),
              text("UI_GIVE_ARMY_LEADER_CONFIRM"));
    EXPECT_TRUE(sent(ArmyMessages::kGiveLeadership).empty());
    click(window(boxPart(boxes("MessageBox")[0], "btnOK")));
    ASSERT_TRUE(passUntil([&] { return sent(ArmyMessages::kGiveLeadership).size() == 1; }));
    EXPECT_EQ(sent(ArmyMessages::kGiveLeadership)[0].get("1").getDouble(), 555.0);
    click(window(boxPart(boxes("MessageBox")[0], "btnNo")));
    EXPECT_TRUE(boxes("MessageBox").empty());

    // Disbanding asks first; No keeps the army, Yes sends 137 and the chat speaks in the map
    // room again.
    click(window("ArmyDialog/tabArmy/btDisband"));
    ASSERT_EQ(boxes("MessageBox").size(), 1u);
    EXPECT_EQ(str(window(boxPart(boxes("MessageBox")[0], "txtMessage"))->getText()),
              text("UI_ARMY_Disband") + ", " + text("UI_MSGBOX_AREUSURE"));
    click(window(boxPart(boxes("MessageBox")[0], "btnNo")));
    click(window("ArmyDialog/tabArmy/btDisband"));
    click(window(boxPart(boxes("MessageBox")[0], "btnOK")));
    ASSERT_TRUE(passUntil([&] { return sent(ArmyMessages::kDisbandOrLeave).size() == 1; }));
    EXPECT_EQ(sent(ArmyMessages::kDisbandOrLeave)[0].isExist("1"), 0u);
    ASSERT_EQ(recorder.names().back(), "UI_Chat_Channel_Change");
    const DynamicProperty& channel = recorder.fired.back().second;
    EXPECT_EQ(channel.get("NowItemData").getString(), "map");
    EXPECT_EQ(channel.get("NowItemText").getString(), text("UI_CHAT_MAP_ROOM"));
    EXPECT_EQ(channel.get("ExitID").getString(), "Army");
    ASSERT_TRUE(passUntil([&] { return script->completedRuns() == 1; }));
    EXPECT_EQ(script->failures(), std::vector<std::string>());
}

using ArmyCtrlTest = ArmyFixture;

TEST_F(ArmyCtrlTest, AListOfOnlyTheFramingFiresNothingAndOtherRoomsAreNotTheArmys)
{
    DroppedLines dropped(*events);
    EventRecorder recorder({"UI_ArmyAddMember", "UI_UnionAddMember", "UI_ArmyMemberOnline",
                            "UI_ArmyMemberOffline", "UI_ArmyMemberExit"});
    DynamicProperty framing;
    framing.set("0", PropertyValue(139));
    framing.set("__PacketStampClock", PropertyValue(123));
    framing.set("__PacketStampTime", PropertyValue(456));
    events->fireEvent("_p_139", framing);
    framing.set("0", PropertyValue(140));
    events->fireEvent("_p_140", framing);
    struct Presence {
        const char* event;
        const char* room;
        const char* idKey;
    };
    const Presence others[] = {{"_p_110", "Union", "5"}, {"_p_110", "Map", "5"}, {"_p_111", "Team", "4"}};
    for (const Presence& p : others) {
        DynamicProperty message;
        message.set("2", PropertyValue(p.room));
        message.set(p.idKey, PropertyValue(9.0));
        events->fireEvent(p.event, message);
    }
    EXPECT_TRUE(recorder.fired.empty());
    EXPECT_TRUE(dropped.lines.empty());

    // The army's room with the id as text, and a departure without its id: a line each.
    DynamicProperty textId;
    textId.set("2", PropertyValue("Army"));
    textId.set("5", PropertyValue("9"));
    events->fireEvent("_p_110", textId);
    events->fireEvent("_p_141", DynamicProperty());
    EXPECT_TRUE(recorder.fired.empty());
    EXPECT_EQ(dropped.lines.size(), 2u);
    DynamicProperty left;
    left.set("2", PropertyValue("Army"));
    left.set("4", PropertyValue(9.0));
    events->fireEvent("_p_111", left);
    ASSERT_EQ(recorder.names(), std::vector<std::string>{"UI_ArmyMemberOffline"});
    EXPECT_EQ(recorder.fired[0].second.get("RoleID").getDouble(), 9.0);
}

using ArmyDialogTest = ArmyFixture;

TEST_F(ArmyDialogTest, RankLevelsPickTheButtonsTheDisbandTextAndTheMenuRows)
{
    const std::string title = "[colour='FF00FFFF']";
    const std::vector<std::string> common = {title + "Bob",
                                             text("UI_CHAR_MENU_WHISPER"),
                                             text("UI_CHAR_ADD_FRIEND"),
                                             text("UI_CHAR_SEND_MAIL"),
                                             text("UI_CHAR_INVITE_PLAYER"),
                                             text("UI_CHAR_VIEW_DETAILS")};
    struct Case {
        double rank;
        bool officerButtons;
        const char* disband;
        std::vector<std::string> extraRows;
    };
    const Case cases[] = {
        {4.0, false, "UI_ARMY_EXIT", {}},
        {3.0, true, "UI_ARMY_EXIT", {text("UI_PRMOTE_PLAYER"), text("UI_DEMOTE_PLAYER")}},
        {2.5,
         true,
         "UI_ARMY_EXIT",
         {text("UI_PRMOTE_PLAYER"), text("UI_DEMOTE_PLAYER"), text("UI_REMOVE_PLAYER")}},
        {1.0,
         true,
         "UI_ARMY_Disband",
         {text("UI_PRMOTE_PLAYER"), text("UI_DEMOTE_PLAYER"), text("UI_REMOVE_PLAYER"),
          text("UI_GIVE_ARMY_LEADER")}},
    };
    for (const Case& c : cases) {
        joinArmy(c.rank);
        member(102.0, "Bob", true);
        open("ForceOpen");
        render();
        for (const char* button : {"btSetFlag", "btSetAnno", "btInviteJoin"}) {
            EXPECT_EQ(window(std::string("ArmyDialog/tabArmy/") + button)->isVisible(), c.officerButtons)
                << c.rank << " " << button;
            // The union's buttons do not depend on the rank.
            EXPECT_TRUE(window(std::string("ArmyDialog/tabUnion/") + button)->isVisible()) << c.rank;
        }
        EXPECT_EQ(str(window("ArmyDialog/tabArmy/btDisband")->getText()), text(c.disband)) << c.rank;
        // Another menu first: the army's rows are built anew for this rank.
        players->show("Someone", CharacterCommonMenu::kWhisper, "CharacterCommonMenu", 1.0);
        rightClickRow(102.0);
        ASSERT_TRUE(menu->getPopupWindow()->isVisible()) << c.rank;
        std::vector<std::string> expected = common;
        expected.insert(expected.end(), c.extraRows.begin(), c.extraRows.end());
        EXPECT_EQ(menuRows(), expected) << c.rank;
        EXPECT_EQ(menu->context.get("PlayerID").getDouble(), 102.0);
        EXPECT_EQ(menu->context.get("PlayerName").getString(), "Bob");
        // The row clicked is the one selected.
        EXPECT_TRUE(dialog().row(102.0)->isSelected());
    }
}

TEST_F(ArmyDialogTest, HeaderUnionTabToggleNoticeAndLeavingTheArmy)
{
    EventRecorder notices({"UI_Announce"});
    // Without an army nothing is loaded, and opening shows the red notice instead.
    DynamicProperty money;
    money.set("BoundGold", PropertyValue(5.0));
    events->fireEvent("UI_SetUserInfo", money);
    joinArmy(2.0, "", "");
    EXPECT_EQ(dialog().getRootWindow(), nullptr);
    EXPECT_EQ(window("ArmyDialog"), nullptr);
    member(1.0, "Ann", true);
    open();
    ASSERT_EQ(notices.fired.size(), 1u);
    const DynamicProperty& notice = notices.fired[0].second;
    EXPECT_EQ(notice.get("message").getString(),
              "[font='DroidSansFallback14'][colour='FFFF3C3C']" + text("UI_YOU_NOT_JOIN_ARMY"));
    EXPECT_EQ(notice.get("name").getString(), "");
    EXPECT_EQ(notice.get("link").getString(), "");
    EXPECT_EQ(notice.get("id").getDouble(), 0.0);
    EXPECT_EQ(notice.get("type").getString(), "System");

    // An army whose names are markup: they show as written.
    DynamicProperty info;
    info.set("ArmyName", PropertyValue("[colour='FF00FF00']Green"));
    info.set("ArmyAbbr", PropertyValue("G[x]"));
    info.set("ArmyFlag", PropertyValue("file:///etc/passwd"));
    info.set("ArmyRankLevel", PropertyValue(3.0));
    info.set("UnionName", PropertyValue("Allies"));
    info.set("UnionAbbr", PropertyValue("AL"));
    info.set("UnionFlag", PropertyValue("http://127.0.0.1:9/al.png"));
    events->fireEvent("UI_SetUserInfo", info);
    CEGUI::Window* root = dialog().getRootWindow();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getParent(), sheet);
    EXPECT_FALSE(root->isVisible());
    EXPECT_EQ(str(root->getText()), "\\[colour='FF00FF00']Green");
    EXPECT_EQ(str(window("ArmyDialog/tabArmy/labArmyAbbr")->getText()),
              "\\[colour='FF00FF00']Green \n\\[G\\[x]]");
    EXPECT_EQ(str(window("ArmyDialog/tabUnion/labUnionAbbr")->getText()), "Allies\n\\[AL]");
    // The flag that is a file is not fetched; the union's web flag is.
    EXPECT_EQ(str(window("ArmyDialog/tabArmy/imgFlag")->getProperty("Image")), "");
    EXPECT_NE(str(window("ArmyDialog/tabUnion/imgFlag")->getProperty("Image")), "");
    EXPECT_TRUE(tabShown(window("ArmyDialog/tabArmy")));
    EXPECT_TRUE(tabShown(dialog().getUnionTab()));
    // Members that came before the army was known were dropped.
    EXPECT_TRUE(rows().empty());

    // The toggle: open, then closed again while it is active; a dialog behind another comes
    // to the front unless it was the window deactivated last.
    open();
    EXPECT_TRUE(root->isVisible());
    EXPECT_EQ(closeWindowStack.back(), "ArmyDialog");
    open();
    EXPECT_FALSE(root->isVisible());
    open();
    root->deactivate();
    open();
    EXPECT_TRUE(root->isVisible());
    root->deactivate();
    lastDeactivated = "ArmyDialog";
    open();
    EXPECT_FALSE(root->isVisible());
    open("ForceOpen");
    open("ForceOpen");
    EXPECT_TRUE(root->isVisible());
    open("ForceClose");
    EXPECT_FALSE(root->isVisible());

    // A member twice keeps one row with the newer text; online twice keeps one mark.
    member(7.0, "Ann", false, 20.0);
    member(7.0, "Ann", false, 21.0);
    EXPECT_EQ(rows(), std::vector<std::string>{"Soldier    Ann(LV21)"});
    DynamicProperty id;
    id.set("RoleID", PropertyValue(7.0));
    events->fireEvent("UI_ArmyMemberOnline", id);
    events->fireEvent("UI_ArmyMemberOnline", id);
    EXPECT_EQ(rows(), std::vector<std::string>{ArmyUI::kOnlineMark + std::string("Soldier    Ann(LV21)")});
    id.set("RoleID", PropertyValue(8.0));
    events->fireEvent("UI_ArmyMemberExit", id);
    EXPECT_EQ(rows().size(), 1u);

    // No union any more: its tab leaves the control and stays a hidden child of the dialog.
    joinArmy(3.0, "");
    EXPECT_FALSE(tabShown(dialog().getUnionTab()));
    EXPECT_EQ(dialog().getUnionTab()->getParent(), root);
    EXPECT_FALSE(dialog().getUnionTab()->isVisible());
    // News without the army's name changes nothing, not even the union tab.
    DynamicProperty unionOnly;
    unionOnly.set("UnionName", PropertyValue("Allies"));
    unionOnly.set("UnionAbbr", PropertyValue("AL"));
    events->fireEvent("UI_SetUserInfo", unionOnly);
    EXPECT_FALSE(tabShown(dialog().getUnionTab()));

    // Leaving the army: the list empties, the window hides, opening shows the notice again.
    open("ForceOpen");
    joinArmy(3.0, "", "");
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(root->isVisible());
    open();
    EXPECT_FALSE(root->isVisible());
    EXPECT_EQ(notices.fired.size(), 2u);
}

TEST_F(ArmyDialogTest, TheDialogOnScreenShowsOnlineMembersYellowAndOfflineOnesGrey)
{
    joinArmy(1.0);
    for (int i = 0; i < 6; ++i) {
        member(100.0 + i, "Member" + std::to_string(i), i % 2 == 0, 10.0 + i);
    }
    open();
    render(3);
    // Online rows show their mark, a dot, before the rank; offline rows show none. No row
    // shows a bracket.
    for (int i = 0; i < 6; ++i) {
        const std::string shown = TextParts::shown(*dialog().row(100.0 + i));
        EXPECT_EQ(TextParts::opensWithImage(*dialog().row(100.0 + i)), i % 2 == 0) << shown;
        const std::string written =
            "Soldier    Member" + std::to_string(i) + "(LV" + std::to_string(10 + i) + ")";
        EXPECT_EQ(shown, (i % 2 == 0 ? " " : "") + written);
    }
    const Ogre::Image shot = screenshot("army-dialog.png");
    const CEGUI::Rectf list = dialog().getArmyList()->getUnclippedOuterRect().get();
    const CEGUI::Rectf frame = dialog().getRootWindow()->getUnclippedOuterRect().get();
    int yellow = 0;
    int grey = 0;
    int yellowOutside = 0;
    for (std::uint32_t y = 0; y < shot.getHeight(); ++y) {
        for (std::uint32_t x = 0; x < shot.getWidth(); ++x) {
            const Ogre::ColourValue c = shot.getColourAt(x, y, 0);
            const bool isYellow = c.r > 0.85f && c.g > 0.7f && c.b < 0.35f;
            const bool isGrey = std::abs(c.r - 0.5f) < 0.06f && std::abs(c.g - 0.5f) < 0.06f &&
                                std::abs(c.b - 0.5f) < 0.06f;
            const bool inList = x >= list.d_min.d_x && x < list.d_max.d_x && y >= list.d_min.d_y &&
                                y < list.d_max.d_y;
            const bool inFrame = x >= frame.d_min.d_x && x < frame.d_max.d_x && y >= frame.d_min.d_y &&
                                 y < frame.d_max.d_y;
            yellow += isYellow && inList;
            grey += isGrey && inList;
            yellowOutside += isYellow && !inFrame;
        }
    }
    EXPECT_GT(yellow, 60);
    EXPECT_GT(grey, 60);
    EXPECT_EQ(yellowOutside, 0);
    // The frame stands out from the empty sheet around it.
    const Ogre::ColourValue inside = shot.getColourAt(static_cast<std::uint32_t>(frame.d_min.d_x + 20),
                                                      static_cast<std::uint32_t>(frame.d_min.d_y + 12), 0);
    const Ogre::ColourValue outside = shot.getColourAt(static_cast<std::uint32_t>(frame.d_min.d_x - 20),
                                                       static_cast<std::uint32_t>(frame.d_min.d_y + 12), 0);
    EXPECT_GT(std::abs(inside.r - outside.r) + std::abs(inside.g - outside.g) +
                  std::abs(inside.b - outside.b),
              0.1f);
}

} // namespace
