// The character dialog under the display, on the game's skin and texts: the open and toggle
// rule, closing and maximising by injected clicks, the detail panel beside the frame and its
// request to the test game server, the equipment tab with its items, tints, texts and the
// figure drawn by the portrait generator, equipping by an injected drag from a bag slot, the
// skills tab's feed, and the other player's variant under its prefix.
#include "BagTestSupport.h"

#include "CharacterManager.h"
#include "CharacterRig.h"
#include "CharactersDlg.h"
#include "ProfileGenerator.h"

#include <CEGUI/CEGUI.h>

#include <cmath>

using namespace BagTest;

namespace {

using QorContent::CharacterRig::NEWBIE_MOTHERBOARD;
using QorContent::CharacterRig::NEWBIE_PARTS;

// Works the dialog by direct calls to its handlers, injected mouse input and a scripted game
// server, and judges it by window states, recorded events and, for the portrait, screen pixels.
// The fixture makes a new own dialog for each test; the tests that need another player's dialog
// add a second one with the prefix "Other" and the same services. Character data travels as nested
// bags: the looks are serialised into the "Avatar" of a character bag, and items into the keys
// named after their slots. Events fired by the dialogs are gathered by the fixture, so a test
// clears that list just before the step it wants to measure.
std::string blob(const DynamicProperty& bag)
{
    ByteArray bytes;
    bag.marshalingByteArray(bytes);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The looks of the generated newbie rig, dressed.
DynamicProperty looks(double id)
{
    DynamicProperty d;
    d.set("Motherboard", PropertyValue(std::string(NEWBIE_MOTHERBOARD)));
    d.set("CharID", PropertyValue(id));
    d.set("Name", PropertyValue("hero " + std::to_string(static_cast<int>(id))));
    d.set("Level", PropertyValue(12.0));
    for (const auto& part : NEWBIE_PARTS) {
        const std::string file = part.file;
        // The key is the piece of the file name from index 6 up to the next underscore. In a name
        // such as "abcde_Hair_x" that underscore is at index 10, so 10 - 6 = 4 characters are
        // taken and the key is "Hair". A part file with a prefix of another length would end up
        // under a wrong key.
        d.set(file.substr(6, file.find('_', 6) - 6), PropertyValue(file));
    }
    return d;
}

// A character bag as the controller hands it on.
DynamicProperty character(double id)
{
    DynamicProperty bag;
    bag.set("ID", PropertyValue(id));
    bag.set("Avatar", PropertyValue(blob(looks(id))));
    // The select part becomes a clickable link in the info text; the equipment test clicks it to
    // open the detail panel.
    bag.set("Detail", PropertyValue("Knight of the north <select>More|detail</select>"));
    bag.set("FightPower", PropertyValue("1234"));
    bag.set("SkillLeftPoint", PropertyValue(0.0));
    return bag;
}

const char* const kSword = "ItemIcons/Sword";

// The dialogs beside the real bag, whose slots hold the items to drag.
class CharacterDialogTest : public BagFixture {
protected:
    CharacterDialogTest() : BagFixture(1000, 700)
    {
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        // Ogre's resource groups belong to a singleton and can outlast one fixture, so a later
        // test may find this group present and must not add it a second time.
        if (!groups.resourceGroupExists("QorCharacters")) {
            groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + "/" + QorContent::CharacterRig::FOLDER,
                                       "FileSystem", "QorCharacters");
            groups.initialiseResourceGroup("QorCharacters");
        }
        // Here the generator exists before the dialog. A test further down removes it again to
        // check the opposite order.
        portraits = std::make_unique<ProfileGenerator>();
        services.items = &items;
        // A pointer, so a test can change the fixture's variable between requests and the dialog
        // sees the new name.
        services.lastDeactivated = &lastDeactivated;
        own = std::make_unique<CharactersDlg>("", services);
        // An event without a subscription is not noted, and a check that it did not fire would
        // then pass without meaning anything. Add its name here before testing for it.
        for (const char* name : {"UI_Tactics_Close", "UI_Cosmos_Center", "UI_EquipItemToChar",
                                 "UI_Change_NowCharID", "UI_NowCharTalent", "LOGIC_NowCharBattleSkill",
                                 "UI_CharacterChanged", "OtherUI_CharacterChanged"}) {
            events->subscribe(name, this, MemberCallback(this, &CharacterDialogTest::note));
        }
    }
    ~CharacterDialogTest() override
    {
        // The dialogs show the generator's portraits, so both go before it.
        other.reset();
        own.reset();
        portraits.reset();
    }
    // Gives MemberCallback a member of this class to bind, and passes the event on to the
    // fixture's record.
    int note(const std::string& name, const DynamicProperty& args) { return record(name, args); }
    // Calls the request's handler directly. Without arguments the bag is empty, which is the plain
    // toggle request.
    void open(CharactersDlg& dialog, const DynamicProperty& args = DynamicProperty())
    {
        dialog.onOpenCharactersDlg("UI_OpenCharactersDlg", args);
    }
    // Static because the skills test calls it from a lambda that captures nothing.
    static DynamicProperty keys(std::initializer_list<std::pair<const char*, PropertyValue>> entries)
    {
        DynamicProperty bag;
        for (const auto& [key, value] : entries) {
            bag.set(key, value);
        }
        return bag;
    }
    // Null for an empty slot, which is how the tests recognise one.
    static CEGUI::Window* itemInSlot(CEGUI::Window* slot) { return itemOf(slot); }
    std::string frameName(const CharactersDlg& dialog) const
    {
        return str(Kest::GUICompat::fullName(dialog.getRoot()));
    }

    // Declared ahead of the dialogs, so it is built before them and still exists when they go.
    Kest::CharacterManagerRegistry registry;
    std::unique_ptr<ProfileGenerator> portraits;
    CharacterDialogServices services;
    std::unique_ptr<CharactersDlg> own;
    std::unique_ptr<CharactersDlg> other;
};

} // namespace

// Sends one dialog through a chain of requests. Each step starts from the state the previous one
// left, so a step cannot be moved or removed without rechecking those after it.
TEST_F(CharacterDialogTest, TheOpenRequestTogglesShowsOrSwitchesTabs)
{
    CEGUI::Window* frame = own->getRoot();
    // The frame starts outside the window tree; the first request attaches it, which the end of
    // the test confirms.
    EXPECT_EQ(frame->getParent(), nullptr);
    EXPECT_FALSE(frame->isVisible());
    // The three tabs under the frame's names, the equipment tab first.
    ASSERT_EQ(own->getPage()->getTabCount(), 3u);
    for (const char* tab : {"tabEquip", "tabAI", "tabSkill"}) {
        EXPECT_NE(window(std::string("CharacterDialog/") + tab), nullptr) << tab;
    }

    struct Step {
        const char* what;
        DynamicProperty args;
        // Before the request: the frame loses the focus, and whether it was the window
        // deactivated last.
        bool deactivate, deactivatedLast;
        bool shown;
        std::size_t tab;
        int closes; // "UI_Tactics_Close" fired by this step
    };
    // The same request can have opposite results. "tabAI" shows the hidden frame in the third step
    // and hides it in the fourth, because that tab is then already selected and in front.
    // "tabSkill" moves the index from 1 to 2 and leaves the frame open. In the last step the tab
    // still changes, to index 0, although ForceClose leaves the frame hidden.
    const Step steps[] = {
        {"no keys while hidden shows", {}, false, false, true, 0, 0},
        {"no keys while in front hides", {}, false, false, false, 0, 1},
        {"a tab while hidden shows it", keys({{"Tab", PropertyValue("tabAI")}}), false, false, true, 1, 0},
        {"the same tab while in front hides", keys({{"Tab", PropertyValue("tabAI")}}), false, false, false, 1,
         1},
        {"no keys shows again", {}, false, false, true, 1, 0},
        {"another tab switches and stays", keys({{"Tab", PropertyValue("tabSkill")}}), false, false, true, 2,
         0},
        {"an unknown tab changes nothing and hides", keys({{"Tab", PropertyValue("tabShop")}}), false, false,
         false, 2, 1},
        {"ForceClose while hidden still tells the tactics", keys({{"ForceClose", PropertyValue(1)}}), false,
         false, false, 2, 1},
        {"ForceOpen shows", keys({{"ForceOpen", PropertyValue(1)}}), false, false, true, 2, 0},
        {"ForceOpen again keeps it", keys({{"ForceOpen", PropertyValue(1)}}), false, false, true, 2, 0},
        {"behind another window it comes forward", {}, true, false, true, 2, 0},
        {"deactivated by the button's own click it closes", {}, true, true, false, 2, 1},
        {"ForceClose wins over a tab",
         keys({{"ForceClose", PropertyValue(1)}, {"Tab", PropertyValue("tabEquip")}}), false, false, false, 0,
         1},
    };
    for (const Step& step : steps) {
        if (step.deactivate) {
            frame->deactivate();
        }
        // This name decides what a request does with a frame that has lost the focus. The frame's
        // own name means that the click on the toggle button took the focus from it, so the
        // request closes it; "GameMainRoot" stands for a frame that was behind something else, and
        // it comes forward.
        lastDeactivated =
            step.deactivatedLast ? Kest::GUICompat::fullName(frame) : CEGUI::String("GameMainRoot");
        // Cleared for each step, so closes counts this request alone.
        fired.clear();
        open(*own, step.args);
        EXPECT_EQ(frame->isVisible(), step.shown) << step.what;
        EXPECT_EQ(own->getPage()->getSelectedTabIndex(), step.tab) << step.what;
        EXPECT_EQ(static_cast<int>(firedArgs("UI_Tactics_Close").size()), step.closes) << step.what;
        if (step.shown) {
            EXPECT_TRUE(frame->isActive()) << step.what;
            // A shown dialog must also be last on the close stack.
            EXPECT_EQ(str(closeWindowStack.back()), "CharacterDialog") << step.what;
        } else {
            // The detail panel is a separate tree on the sheet, not a child of the frame, so it
            // does not vanish with the frame by itself.
            EXPECT_FALSE(own->getDetailRoot()->isVisible()) << step.what;
        }
    }
    // Both trees went onto the sheet with the first request.
    EXPECT_EQ(frame->getParent(), sheet);
    EXPECT_EQ(own->getDetailRoot()->getParent(), sheet);

    // The frame's close button, clicked: hidden, the tactics told.
    open(*own, keys({{"ForceOpen", PropertyValue(1)}}));
    // Draws a frame so that the windows have their final places before a click is aimed at one.
    render();
    fired.clear();
    auto* frameWindow = static_cast<CEGUI::FrameWindow*>(frame);
    click(frameWindow->getCloseButton());
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(firedArgs("UI_Tactics_Close").size(), 1u);
}

// Goes through three things in turn on the same frame: maximising and restoring, the saved area
// that both dialogs use, and where the detail panel is put. The later parts set the frame's area
// themselves, so they don't depend on where the earlier ones left it.
TEST_F(CharacterDialogTest, MaximiseRestoresOneSharedAreaAndTheDetailPanelStaysOnScreen)
{
    open(*own);
    CEGUI::Window* frame = own->getRoot();
    const CEGUI::URect ownArea = frame->getArea();
    render();
    // Puts the pointer 40 pixels in from the title bar's left end, at half its height, and injects
    // the double click as one event, so no timing between clicks is involved.
    auto doubleClickTitle = [](CharactersDlg& dialog) {
        CEGUI::Window* title = static_cast<CEGUI::FrameWindow*>(dialog.getRoot())->getTitlebar();
        const CEGUI::Rectf r = title->getUnclippedOuterRect().get();
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        gui.injectMousePosition(r.d_min.d_x + 40, r.d_min.d_y + r.getHeight() / 2);
        gui.injectMouseButtonDoubleClick(CEGUI::LeftButton);
    };
    doubleClickTitle(*own);
    EXPECT_TRUE(own->isMaximized());
    // Maximised, the frame keeps 10 pixels free at the left and right, 20 above and 100 below. On
    // the 1000 by 700 display that leaves 1000 - 20 = 980 by 700 - 120 = 580.
    EXPECT_EQ(frame->getArea(), CEGUI::URect(CEGUI::UDim(0, 10), CEGUI::UDim(0, 20), CEGUI::UDim(1, -10),
                                             CEGUI::UDim(1, -100)));
    EXPECT_EQ(pixels(frame), CEGUI::Sizef(980, 580));
    const auto centres = firedArgs("UI_Cosmos_Center");
    ASSERT_FALSE(centres.empty());
    // Just the last request is looked at, since more than one may have been fired by then.
    EXPECT_EQ(centres.back().get("whoCall").getString(), "onMax_Call");
    doubleClickTitle(*own);
    EXPECT_FALSE(own->isMaximized());
    EXPECT_EQ(frame->getArea(), ownArea);

    // One saved area for both dialogs: the other's maximise overwrites the own one's.
    doubleClickTitle(*own);
    ASSERT_TRUE(own->isMaximized());
    other = std::make_unique<CharactersDlg>("Other", services);
    open(*other);
    // A position unlike the own frame's, so the two saved areas can be told apart below.
    other->getRoot()->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 33), CEGUI::UDim(0, 44)));
    const CEGUI::URect otherArea = other->getRoot()->getArea();
    // The own frame is maximised and covers most of the display. The other one has to be in front
    // for the double click to land on its title bar.
    other->getRoot()->activate();
    render();
    doubleClickTitle(*other);
    EXPECT_TRUE(other->isMaximized());
    // Called directly, as the own frame now lies behind the other. It is still maximised, so this
    // call restores it, and the area it gets back is the one the other dialog saved last.
    own->onMax(CEGUI::WindowEventArgs(frame));
    EXPECT_EQ(frame->getArea(), otherArea);

    // The detail panel beside a 300-pixel frame on the 1000-pixel window, or flush right
    // where it would not fit.
    struct Case {
        float x;
        CEGUI::UDim expected;
    };
    // The panel is 250 wide and starts at the frame's right edge. From x 100 that edge is at 400.
    // From 450 it is at 750, and 750 + 250 = 1000 just fits. From 500 it is at 800, and 800 + 250
    // = 1050 is too far, so the panel is set 250 pixels back from the right border.
    const Case cases[] = {
        {100, CEGUI::UDim(0, 400)}, {450, CEGUI::UDim(0, 750)}, {500, CEGUI::UDim(1, -250)}};
    // Removes the frame's minimum size, which could otherwise keep it from becoming 300 pixels
    // wide and upset the sums above.
    frame->setMinSize(CEGUI::USize(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0)));
    frame->setArea(
        CEGUI::URect(CEGUI::UDim(0, 100), CEGUI::UDim(0, 50), CEGUI::UDim(0, 400), CEGUI::UDim(0, 550)));
    own->showDetail();
    CEGUI::Window* detail = own->getDetailRoot();
    EXPECT_TRUE(detail->isVisible());
    // The placeholder stays until a detail text arrives; no server is connected in this test, so
    // the text is delivered by hand further down.
    EXPECT_EQ(str(own->getDetailText()->getText()), "Loading...");
    for (const Case& c : cases) {
        frame->setXPosition(CEGUI::UDim(0, c.x));
        // Just the frame was moved: the panel has to follow it without showDetail being called
        // again.
        EXPECT_EQ(detail->getXPosition(), c.expected) << c.x;
        EXPECT_EQ(detail->getYPosition(), CEGUI::UDim(0, 50)) << c.x;
        EXPECT_EQ(pixels(detail), CEGUI::Sizef(250, 500)) << c.x;
    }
    // A taller frame gives the panel its height; the panel's own limits hold it.
    frame->setHeight(CEGUI::UDim(0, 560));
    EXPECT_EQ(pixels(detail), CEGUI::Sizef(250, 560));
    // Here the panel does not follow the frame all the way down: at 300 pixels it stops at its own
    // minimum height of 428.
    frame->setHeight(CEGUI::UDim(0, 300));
    EXPECT_EQ(pixels(detail).d_height, 428.0f);

    // Closing the panel's frame hides it; hiding the dialog hides both.
    own->onCharMoreDetail("UI_CharMoreDetail",
                          keys({{"CharID", PropertyValue(3.0)}, {"Detail", PropertyValue("Str 10")}}));
    EXPECT_EQ(str(own->getDetailText()->getText()), "Str 10");
    open(*own, keys({{"ForceClose", PropertyValue(1)}}));
    EXPECT_FALSE(detail->isVisible());
}

// Shows one character twice. The second bag carries fewer items, so the test covers both filling
// the slots and clearing them, and it checks that an open detail panel asks the server again.
TEST_F(CharacterDialogTest, TheEquipmentTabShowsTheCurrentCharactersItemsAndAsksForItsDetail)
{
    // The script expects message 740 twice: once for the click on the link and once for the second
    // bag. A failed connection ends the test here, since the later waits would have no server to
    // look at.
    ASSERT_NO_FATAL_FAILURE(connectLines({"wait 740", "wait 740"}));
    EXPECT_EQ(own->getSlot("Ring"), window("CharacterDialog/tabEquip/Equip/slotRing"));
    EXPECT_EQ(own->getSlot("Tail"), window("CharacterDialog/tabEquip/Costume/slotTail"));
    EXPECT_EQ(own->getSlot("Nothing"), nullptr);
    for (const char* slot : {"Weapon", "Headdress"}) {
        EXPECT_EQ(str(own->getSlot(slot)->getUserString("SlotName")), slot);
        EXPECT_EQ(str(own->getSlot(slot)->getUserString("DragEventName")), "EquippedItem");
    }

    DynamicProperty first = character(11);
    first.set("Weapon", PropertyValue(blob(itemBag(501, "Sword", "Equip", 3, 10, kSword))));
    first.set("Ring", PropertyValue(blob(itemBag(502, "Ring", "Equip", 4, 12, "ItemIcons/Gem"))));
    first.set("Necklace", PropertyValue(blob(itemBag(503, "Necklace", "Equip", 4, 12, "ItemIcons/Gem"))));
    // A non-zero value under "Invalid/" and the slot's name tints that item red. The ring has 1
    // and is red, the weapon has 0 and is not, and the necklace has no such key and is not.
    first.set("Invalid/Ring", PropertyValue(1.0));
    first.set("Invalid/Weapon", PropertyValue(0.0));
    // Not an item: the slot stays empty and the rest is shown.
    first.set("Boots", PropertyValue("no item"));
    open(*own, keys({{"ForceOpen", PropertyValue(1)}}));
    own->onUpdateCharData("UI_UpdateCharData", first);
    // The first character to arrive becomes the current one. The checks below read its slots, so
    // nothing after this would make sense without it.
    ASSERT_EQ(own->getBar().getCurrentCharId(), 11.0);

    struct Case {
        const char* slot;
        double id; // 0: empty
        bool red;
    };
    const Case cases[] = {{"Weapon", 501, false}, {"Ring", 502, true},  {"Necklace", 503, false},
                          {"Boots", 0, false},    {"Shield", 0, false}, {"Cap", 0, false}};
    // Three kinds of slot are covered: filled ones, "Boots" with a value that is no item, and
    // "Shield" and "Cap" without a key at all. The last two kinds must both end up empty.
    for (const Case& c : cases) {
        CEGUI::Window* item = itemInSlot(own->getSlot(c.slot));
        if (c.id == 0) {
            EXPECT_EQ(item, nullptr) << c.slot;
            continue;
        }
        ASSERT_NE(item, nullptr) << c.slot;
        EXPECT_EQ(str(item->getUserString("ID")), ItemHelper::numberText(c.id)) << c.slot;
        EXPECT_EQ(item->getPosition(), CEGUI::UVector2(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0))) << c.slot;
        // Comparing the result with the flag tests both directions: a marked item must be red at
        // all four corners, and an unmarked one must not be.
        EXPECT_EQ(iconColours(item) == "tl:FFFF0000 tr:FFFF0000 bl:FFFF0000 br:FFFF0000", c.red) << c.slot;
    }
    EXPECT_EQ(str(own->getFightPowerLabel()->getText()), "1234");
    EXPECT_NE(str(own->getInfoLabel()->getText()).find("Knight of the north"), std::string::npos);

    // The info text's link opens the detail panel, which asks the server for this character.
    render();
    // The link is a window of its own, made from the select part of the character's "Detail" and
    // numbered from 1.
    CEGUI::Window* link = window("CharacterDialog/tabEquip/labInfo/KestFormated/Select/1");
    ASSERT_NE(link, nullptr);
    click(link);
    EXPECT_TRUE(own->getDetailRoot()->isVisible());
    EXPECT_EQ(str(own->getDetailText()->getText()), "Loading...");
    ASSERT_TRUE(waitSent(740));
    // Field "1" of the message carries the id of the character on show.
    EXPECT_EQ(sent(740)[0].get("1").getDouble(), 11.0);

    // A new bag without the weapon and with an empty necklace: both slots empty, their old
    // windows gone; the open panel asks again for the character shown.
    CEGUI::Window* oldSword = itemInSlot(own->getSlot("Weapon"));
    // The name is taken now because the update destroys this window; afterwards the pointer must
    // not be used, and just the name is left to search for.
    const std::string oldName = str(Kest::GUICompat::fullName(oldSword));
    DynamicProperty second = character(11);
    // Two ways to empty a slot are tried at once: the necklace gets an empty string, while the
    // weapon's key is missing.
    second.set("Necklace", PropertyValue(""));
    // The same ring comes again, now with its invalid mark at 0, so its tint must go back to
    // white.
    second.set("Ring", first.get("Ring"));
    second.set("Invalid/Ring", PropertyValue(0.0));
    own->onUpdateCharData("UI_UpdateCharData", second);
    EXPECT_EQ(itemInSlot(own->getSlot("Weapon")), nullptr);
    EXPECT_EQ(itemInSlot(own->getSlot("Necklace")), nullptr);
    // The helper's registry is keyed by window name; an entry left behind would refer to a window
    // that no longer exists.
    EXPECT_EQ(ItemHelper::registry().count(oldName), 0u);
    ASSERT_NE(itemInSlot(own->getSlot("Ring")), nullptr);
    EXPECT_EQ(iconColours(itemInSlot(own->getSlot("Ring"))),
              "tl:FFFFFFFF tr:FFFFFFFF bl:FFFFFFFF br:FFFFFFFF");
    // Waits for two messages in total, the one from the click and the one caused by the new bag.
    ASSERT_TRUE(waitSent(740, 2));
    EXPECT_TRUE(script->failures().empty());
}

// Follows an equip request from a drag in the real bag to the fired event, and goes through the
// cases where none may be fired: no current character, a thing that is not equipment, a deleted
// item and another player's dialog.
TEST_F(CharacterDialogTest, ASwordDraggedOntoTheTabIsEquippedAndAPotionIsNot)
{
    // The bag opens with two swords and a potion; the item data then counts one sword as
    // deleted, before the bag redraws.
    capacity(20);
    openBag();
    itemList({itemBag(601, "Sword", "Equip", 3, 10, kSword),
              itemBag(602, "Potion", "Drop", 1, 1, "ItemIcons/Potion"),
              itemBag(603, "Old sword", "Equip", 3, 10, kSword)});
    ASSERT_TRUE(inventory->getRootWindow()->isVisible());
    std::map<double, CEGUI::Window*> bagWindows;
    // Collects the windows by item id, so the test does not depend on the order in which the bag
    // fills its slots.
    for (std::size_t i = 0; i < inventory->slots().size(); ++i) {
        if (CEGUI::Window* item = itemIn(i)) {
            bagWindows[idAt(i)] = item;
        }
    }
    // Indexing yields null for an item the bag did not show; the assertion below catches that
    // before a window is used.
    CEGUI::Window* sword = bagWindows[601];
    CEGUI::Window* potion = bagWindows[602];
    CEGUI::Window* gone = bagWindows[603];
    // Changes just the data. The bag is not redrawn, so the window of item 603 is still there and
    // can be dragged.
    items.mItems[603].Deleted = 1.0;
    ASSERT_TRUE(sword && potion && gone);
    open(*own, keys({{"ForceOpen", PropertyValue(1)}}));
    render();

    // No character yet: a drop is refused.
    drag(sword, own->getSlot("Weapon"));
    EXPECT_TRUE(firedArgs("UI_EquipItemToChar").empty());
    EXPECT_FALSE(sword->isDisabled());

    // With a current character in place, a refusal from here on must be caused by the item itself.
    own->onUpdateCharData("UI_UpdateCharData", character(21));
    render();
    struct Case {
        CEGUI::Window* item;
        const char* onto;
    };
    // Not equipment, and a deleted item: nothing happens, nothing is greyed.
    for (const Case& c : {Case{potion, "CharacterDialog/tabEquip/Equip/slotRing"},
                          Case{gone, "CharacterDialog/tabEquip/Costume/slotCap"}}) {
        drag(c.item, window(c.onto));
        EXPECT_TRUE(firedArgs("UI_EquipItemToChar").empty()) << c.onto;
        EXPECT_FALSE(c.item->isDisabled()) << c.onto;
    }
    // The sword, dropped on the costume group (not a slot of its kind): the request names the
    // item and the character, the bag's window is greyed until the next server message.
    drag(sword, window("CharacterDialog/tabEquip/Costume/slotHeaddress"));
    const auto equips = firedArgs("UI_EquipItemToChar");
    ASSERT_EQ(equips.size(), 1u);
    EXPECT_EQ(equips[0].get("ItemID").getDouble(), 601.0);
    EXPECT_EQ(equips[0].get("CharID").getDouble(), 21.0);
    EXPECT_TRUE(sword->isDisabled());
    EXPECT_TRUE(greyed(sword));
    EXPECT_NE(idIn(sword->getParent()), 0.0);
    // The request alone fills no slot, and the sword stays in the bag. A slot gets its item from
    // the next character bag.
    EXPECT_EQ(itemInSlot(own->getSlot("Headdress")), nullptr);

    // The other player's dialog takes no drops.
    other = std::make_unique<CharactersDlg>("Other", services);
    // The other dialog gets a character too, so that a missing one cannot be the reason for the
    // refusal.
    other->onUpdateCharData("UI_UpdateOtherCharData", character(21));
    open(*other, keys({{"ForceOpen", PropertyValue(1)}}));
    // Moved aside and brought to the front, so the drop lands on this dialog's slot and not on the
    // own dialog.
    other->getRoot()->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 120), CEGUI::UDim(0, 60)));
    other->getRoot()->moveToFront();
    render();
    // The accepted drop above left the sword's window disabled. It is unlocked so that the next
    // drag can start and the refusal is the dialog's doing.
    ItemHelper::unlockItemWindow(sword);
    fired.clear();
    drag(sword, other->getSlot("Weapon"));
    EXPECT_TRUE(firedArgs("UI_EquipItemToChar").empty());
    EXPECT_FALSE(sword->isDisabled());
}

// Gives the own dialog two bags for character 31 and compares what it passes on in three events:
// the current character, its talents and its battle skills.
TEST_F(CharacterDialogTest, TheSkillsFeedTellsTheTalentChartAndTheCards)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, PropertyValue>> keys;
        DynamicProperty nowChar, talents, battleSkills;
    };
    const auto bag = [](std::initializer_list<std::pair<const char*, PropertyValue>> entries) {
        return keys(entries);
    };
    // For a "Skilled/" key its presence counts and not its value, so "Ice" with "x" still arrives
    // as "1", while "NotSkilled/Wind" does not appear. Battle skills lose their prefix and become
    // text without needless decimals: 2.0 gives "2", 2.5 gives "2.5" and the integer 12345 gives
    // "12345". In the second case the number under "Fake" is passed on as the text "Fake", and the
    // lists hold no skill entries.
    const Case cases[] = {
        {"two talents, whole and fractional skill values",
         {{"SkillLeftPoint", PropertyValue(3.0)},
          {"Skilled/Fire", PropertyValue(1.0)},
          {"Skilled/Ice", PropertyValue("x")},
          {"NotSkilled/Wind", PropertyValue(1.0)},
          {"BattleSkill/Slash", PropertyValue(2.0)},
          {"BattleSkill/Guard", PropertyValue(2.5)},
          {"BattleSkill/Big", PropertyValue(Integer(12345))}},
         bag({{"CharID", PropertyValue(31.0)}, {"SkillLeftPoint", PropertyValue(3.0)}}),
         bag({{"Fire", PropertyValue("1")},
              {"Ice", PropertyValue("1")},
              {"SkillLeftPoint", PropertyValue(3.0)}}),
         bag({{"CharID", PropertyValue(31.0)},
              {"Slash", PropertyValue("2")},
              {"Guard", PropertyValue("2.5")},
              {"Big", PropertyValue("12345")}})},
        {"a fake character, nothing learned",
         {{"SkillLeftPoint", PropertyValue(0.0)}, {"Fake", PropertyValue(1.0)}},
         bag({{"CharID", PropertyValue(31.0)},
              {"Fake", PropertyValue("Fake")},
              {"SkillLeftPoint", PropertyValue(0.0)}}),
         bag({{"SkillLeftPoint", PropertyValue(0.0)}}),
         bag({{"CharID", PropertyValue(31.0)}})},
    };
    for (const Case& c : cases) {
        DynamicProperty data = character(31);
        for (const auto& [key, value] : c.keys) {
            // The case's keys go over the standard character, so the 3.0 of the first case
            // replaces the 0.0 points that character() sets.
            data.set(key, value);
        }
        fired.clear();
        own->onUpdateCharData("UI_UpdateCharData", data);
        // Battle skills first, talents last.
        std::vector<std::string> order;
        // Other events, such as "UI_CharacterChanged", are recorded as well. They are filtered
        // out, so just the order of these three is compared.
        for (const auto& [name, args] : fired) {
            if (name == "LOGIC_NowCharBattleSkill" || name == "UI_Change_NowCharID" ||
                name == "UI_NowCharTalent") {
                order.push_back(name);
            }
        }
        EXPECT_EQ(order, (std::vector<std::string>{"LOGIC_NowCharBattleSkill", "UI_Change_NowCharID",
                                                   "UI_NowCharTalent"}))
            << c.what;
        ASSERT_EQ(firedArgs("UI_Change_NowCharID").size(), 1u) << c.what;
        // Comparing the readable form of the whole bag also catches a key too many or too few,
        // which checks of single keys would miss.
        EXPECT_EQ(firedArgs("UI_Change_NowCharID")[0].marshaling2HumanRead(),
                  c.nowChar.marshaling2HumanRead())
            << c.what;
        EXPECT_EQ(firedArgs("UI_NowCharTalent")[0].marshaling2HumanRead(), c.talents.marshaling2HumanRead())
            << c.what;
        EXPECT_EQ(firedArgs("LOGIC_NowCharBattleSkill")[0].marshaling2HumanRead(),
                  c.battleSkills.marshaling2HumanRead())
            << c.what;
    }

    // Another player's dialog feeds nothing of this.
    other = std::make_unique<CharactersDlg>("Other", services);
    fired.clear();
    other->onUpdateCharData("UI_UpdateOtherCharData", character(32));
    EXPECT_TRUE(firedArgs("UI_Change_NowCharID").empty());
    EXPECT_TRUE(firedArgs("LOGIC_NowCharBattleSkill").empty());
    // The prefix goes in front of the event's name as well, so listeners of "UI_CharacterChanged"
    // do not hear about another player's character.
    EXPECT_EQ(firedArgs("OtherUI_CharacterChanged").size(), 1u);
}

// Both dialogs come from the same class. The prefix passed to the constructor is put in front of
// the window names, so the two can exist side by side, and it also takes away the parts that
// concern just the player's own characters.
TEST_F(CharacterDialogTest, TheOtherPlayersDialogHasItsOwnWindowsAndOnlyTheEquipmentTab)
{
    other = std::make_unique<CharactersDlg>("Other", services);
    EXPECT_TRUE(other->isOther());
    EXPECT_EQ(frameName(*other), "OtherCharacterDialog");
    EXPECT_EQ(str(Kest::GUICompat::fullName(other->getDetailRoot())), "OtherRoot");
    ASSERT_EQ(other->getPage()->getTabCount(), 1u);
    EXPECT_EQ(other->getPage()->getTabContentsAtIndex(0), window("OtherCharacterDialog/tabEquip"));
    for (const char* gone : {"OtherCharacterDialog/tabAI", "OtherCharacterDialog/tabSkill",
                             "OtherCharacterDialog/btnAppearance"}) {
        EXPECT_EQ(window(gone), nullptr) << gone;
    }
    // The own dialog exists at the same time and keeps its tab, so the removal touched just the
    // prefixed windows.
    EXPECT_NE(window("CharacterDialog/tabAI"), nullptr);
    EXPECT_EQ(other->getSlot("Ring"), window("OtherCharacterDialog/tabEquip/Equip/slotRing"));
    EXPECT_NE(other->getSlot("Ring"), own->getSlot("Ring"));
    // In the own dialog these slots carry "EquippedItem" here; the string is missing on the other
    // player's.
    EXPECT_FALSE(other->getSlot("Ring")->isUserStringDefined("DragEventName"));

    // Its items and figure are shown like the own dialog's; a tab it lacks selects nothing.
    DynamicProperty data = character(41);
    data.set("Ring", PropertyValue(blob(itemBag(701, "Ring", "Equip", 4, 12, "ItemIcons/Gem"))));
    other->onUpdateCharData("UI_UpdateOtherCharData", data);
    EXPECT_NE(itemInSlot(other->getSlot("Ring")), nullptr);
    EXPECT_EQ(itemInSlot(own->getSlot("Ring")), nullptr);
    // The frame was hidden, so the request shows it even though the tab name matches nothing; the
    // selection stays on the one tab there is.
    open(*other, keys({{"Tab", PropertyValue("tabAI")}}));
    EXPECT_TRUE(other->getRoot()->isVisible());
    EXPECT_EQ(other->getPage()->getSelectedTabIndex(), 0u);
    EXPECT_FALSE(own->getRoot()->isVisible());
}

// Checks first that the right image is assigned and then that it can be seen, by counting pixels
// in screenshots. The counts are lower bounds, so small differences in drawing do not fail the
// test.
TEST_F(CharacterDialogTest, TheFigureIsTheCharactersPortraitOnScreen)
{
    open(*own, keys({{"ForceOpen", PropertyValue(1)}}));
    own->onUpdateCharData("UI_UpdateCharData", character(51));
    CEGUI::Window* figure = window("CharacterDialog/tabEquip/Costume/imgChar");
    ASSERT_NE(figure, nullptr);
    DynamicProperty bag;
    // The expected key is computed by the generator's own function from the same looks the
    // character was given.
    const std::string key = ProfileGenerator::makePortraitKey(looks(51), bag, true);
    // The image name joins two parts made from one key: the set, ending in "_profset", and the
    // image in it, ending in "_prof".
    EXPECT_EQ(str(figure->getProperty("Image")), key + "_profset/" + key + "_prof");
    // Draws three frames before the screenshot, so that the new image is on screen when it is
    // taken.
    render(3);
    const Ogre::Image shot = screenshot("character-dialog.png");
    const CEGUI::Rectf area = figure->getUnclippedOuterRect().get();
    // The figure covers a good part of its window; the ground around it shows the tab's
    // background colour.
    const Ogre::ColourValue ground =
        shot.getColourAt(static_cast<uint32_t>(area.left() + 2), static_cast<uint32_t>(area.top() + 2), 0);
    // The background's red and green bytes are 0x1E and 0x1A. The tolerance of 0.03 is about 7 of
    // 255 steps, which leaves room for rounding on the way to the screen.
    EXPECT_NEAR(ground.r, 0x1E / 255.0, 0.03);
    EXPECT_NEAR(ground.g, 0x1A / 255.0, 0.03);
    int drawn = 0;
    int total = 0;
    for (auto y = static_cast<uint32_t>(area.top()); y < static_cast<uint32_t>(area.bottom()); ++y) {
        for (auto x = static_cast<uint32_t>(area.left()); x < static_cast<uint32_t>(area.right()); ++x) {
            const Ogre::ColourValue c = shot.getColourAt(x, y, 0);
            ++total;
            // A pixel counts as part of the figure if its distance from the ground, added up over
            // the three channels, is more than 0.15, about 38 of 255 steps in total.
            if (std::fabs(c.r - ground.r) + std::fabs(c.g - ground.g) + std::fabs(c.b - ground.b) > 0.15f) {
                ++drawn;
            }
        }
    }
    EXPECT_GT(drawn, total / 10);

    // The character's button in the bar shows its face: without the button's text those
    // pixels change.
    CEGUI::Window* button = window("CharacterDialog/CharBar/rb51");
    ASSERT_NE(button, nullptr);
    const CEGUI::Rectf face = button->getUnclippedOuterRect().get();
    const CEGUI::String withFace = button->getText();
    // The face is an image tag inside the button's text, so an empty text takes it off the button.
    // Without the tag the comparison below would prove nothing.
    ASSERT_NE(withFace.find("_face"), CEGUI::String::npos);
    button->setText("");
    render(3);
    const Ogre::Image bare = screenshot("character-bar-bare.png");
    // Puts the face back, so that the last part works on the bar as it was.
    button->setText(withFace);
    int changed = 0;
    for (auto y = static_cast<uint32_t>(face.top()); y < static_cast<uint32_t>(face.bottom()); ++y) {
        for (auto x = static_cast<uint32_t>(face.left()); x < static_cast<uint32_t>(face.right()); ++x) {
            // The same coordinates are read from both shots, and just within the button, so
            // changes elsewhere on the screen do not count.
            const Ogre::ColourValue a = shot.getColourAt(x, y, 0);
            const Ogre::ColourValue b = bare.getColourAt(x, y, 0);
            if (std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b) > 0.15f) {
                ++changed;
            }
        }
    }
    EXPECT_GT(changed, 150) << "of the button's " << face.getWidth() * face.getHeight() << " pixels";

    // A character without looks the generator can draw leaves the figure blank.
    DynamicProperty plain = character(52);
    // These looks hold a name and nothing to build a figure from.
    plain.set("Avatar", PropertyValue(blob(keys({{"Name", PropertyValue("nobody")}}))));
    own->onUpdateCharData("UI_UpdateCharData", plain);
    // Character 51 is still the current one when 52 arrives, so 52 has to be selected explicitly.
    own->selectCharacter(52);
    EXPECT_EQ(own->getBar().getCurrentCharId(), 52.0);
    // The portrait of character 51 must not stay on show for another character.
    EXPECT_EQ(str(figure->getProperty("Image")), "");
}

// The game makes its controllers, and with them the dialogs, before its portrait generator.
TEST_F(CharacterDialogTest, ADialogMadeBeforeThePortraitGeneratorDrawsTheFigureWithTheOneThereIsLater)
{
    // Removes the fixture's generator, so that the other dialog is constructed while there is none
    // and cannot have kept one from that moment.
    portraits.reset();
    other = std::make_unique<CharactersDlg>("Other", services);
    portraits = std::make_unique<ProfileGenerator>();
    open(*other, keys({{"ForceOpen", PropertyValue(1)}}));
    other->onUpdateCharData("UI_UpdateOtherCharData", character(61));
    DynamicProperty bag;
    const std::string key = ProfileGenerator::makePortraitKey(looks(61), bag, true);
    EXPECT_EQ(str(window("OtherCharacterDialog/tabEquip/Costume/imgChar")->getProperty("Image")),
              key + "_profset/" + key + "_prof");
}

// The characters arrive as 5, 3, 9, but a position counts through them in order of their ids: 3,
// 5, 9. Arriving out of order keeps the two countings apart.
TEST_F(CharacterDialogTest, APositionInTheOpenRequestCountsFromTheSmallestCharId)
{
    for (double id : {5.0, 3.0, 9.0}) {
        own->onUpdateCharData("UI_UpdateCharData", character(id));
    }
    // The later arrivals do not take over: the first character stays current, although it has
    // neither the smallest nor the largest id.
    ASSERT_EQ(own->getBar().getCurrentCharId(), 5.0);
    struct Case {
        DynamicProperty args;
        double current;
        // "UI_CharacterChanged" fired: once by the request, and once more by the button's
        // selection while the frame shows.
        std::size_t changes;
    };
    // Position 0 is character 3. Position 2.7 is cut to 2, which is character 9; rounding it up
    // would have pointed past the end. Position 3 has no character. The last case would mean
    // character 5, but without a tab the position is ignored and 9 stays.
    const Case cases[] = {
        {keys({{"Tab", PropertyValue("tabEquip")}, {"Position", PropertyValue(0.0)}}), 3.0, 1},
        {keys({{"Tab", PropertyValue("tabEquip")}, {"Position", PropertyValue(2.7)}}), 9.0, 2},
        // Past the last character, and without a tab: nothing changes.
        {keys({{"Tab", PropertyValue("tabEquip")}, {"Position", PropertyValue(3.0)}}), 9.0, 0},
        {keys({{"Position", PropertyValue(1.0)}}), 9.0, 0},
    };
    for (const Case& c : cases) {
        fired.clear();
        open(*own, c.args);
        EXPECT_EQ(own->getBar().getCurrentCharId(), c.current) << c.args.marshaling2HumanRead();
        const auto changed = firedArgs("UI_CharacterChanged");
        ASSERT_EQ(changed.size(), c.changes) << c.args.marshaling2HumanRead();
        // Where the event comes twice, both must already name the new character and not the one
        // before.
        for (const DynamicProperty& args : changed) {
            EXPECT_EQ(args.get("CharID").getDouble(), c.current);
        }
    }
}
