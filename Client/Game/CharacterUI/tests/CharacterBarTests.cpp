// The character bar on the game's skin under the display, with portraits from the real
// generator: buttons and their order, the current character, removal, level-up signs and the
// arrows, for the own dialog and another player's.
#include "CharacterBar.h"
#include "CharacterManager.h"
#include "CharacterTestSupport.h"
#include "ProfileGenerator.h"
#include "UITestSupport.h"

#include <OgreResourceGroupManager.h>

#include <memory>
#include <tuple>

namespace {

using CharacterTest::bag;
using CharacterTest::character;
using CharacterTest::EventLog;

// Stands a bar on real windows and feeds it by calling its handlers. A test calls make() first,
// since bar and the window pointers are null until then. Two counters show side effects: refreshes
// for the refreshCurrent hook and errors for lines sent to the error sink.
class CharacterBarTest : public UITest::UIFixture {
protected:
    CharacterBarTest()
    {
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        // The resource group manager is a singleton that can still hold the group from an earlier
        // fixture, so the location is added and initialised only once.
        if (!groups.resourceGroupExists("QorCharacters")) {
            groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + "/" + QorContent::CharacterRig::FOLDER,
                                       "FileSystem", "QorCharacters");
            groups.initialiseResourceGroup("QorCharacters");
        }
        generator = std::make_unique<ProfileGenerator>();
        events->setErrorSink([this](const std::string& line) { errors.push_back(line); });
    }
    ~CharacterBarTest() override
    {
        // The bar goes before the generator and, as this body runs ahead of the base destructor,
        // before the base fixture is torn down. The bar was given raw window pointers and hooks
        // that capture this fixture.
        bar.reset();
        generator.reset();
    }

    // The dialog's windows the bar stands on, under the prefix, and the bar over them.
    void make(const std::string& prefix = "")
    {
        frame =
            Kest::GUICompat::createWindow("DefaultWindow", UITest::utf8(prefix + "CharacterDialog"), sheet);
        frame->setArea(
            CEGUI::URect(CEGUI::UDim(0, 10), CEGUI::UDim(0, 10), CEGUI::UDim(0, 560), CEGUI::UDim(0, 200)));
        CEGUI::Window* clip = Kest::GUICompat::createWindow(
            "DefaultWindow", UITest::utf8(prefix + "CharacterDialog/Clip"), frame);
        // The clip is 456 - 40 = 416 pixels wide, which is exactly eight button places of 52. A
        // ninth character is therefore the first that does not fit, and the scrolling numbers
        // below rest on this.
        clip->setArea(
            CEGUI::URect(CEGUI::UDim(0, 40), CEGUI::UDim(0, 10), CEGUI::UDim(0, 456), CEGUI::UDim(0, 50)));
        barWindow = Kest::GUICompat::createWindow("DefaultWindow",
                                                  UITest::utf8(prefix + "CharacterDialog/CharBar"), clip);
        // The bar starts with no width; the tests expect it to grow by 52 for each character.
        barWindow->setArea(
            CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(0, 37)));
        // The bar's own full name is what its buttons' names begin with.
        Kest::GUICompat::registerWindowTree(barWindow, UITest::utf8(prefix + "CharacterDialog/"));
        left = button(prefix + "CharacterDialog/btnLeft", 10);
        right = button(prefix + "CharacterDialog/btnRight", 470);
        appearance = button(prefix + "CharacterDialog/btnAppearance", 500);
        CharacterBar::Hooks hooks;
        // Asked anew at each call, so a test switches the bar between hidden and shown behaviour
        // just by showing the frame.
        hooks.frameVisible = [this] { return frame->isEffectiveVisible(); };
        hooks.refreshCurrent = [this] { ++refreshes; };
        bar = std::make_unique<CharacterBar>(prefix, barWindow, left, right, appearance, hooks);
        // As the dialog's frame is until it is opened.
        frame->hide();
    }
    CEGUI::Window* button(const std::string& name, float x)
    {
        CEGUI::Window* w = Kest::GUICompat::createWindow("Skined/Button", UITest::utf8(name), frame);
        w->setArea(
            CEGUI::URect(CEGUI::UDim(0, x), CEGUI::UDim(0, 10), CEGUI::UDim(0, x + 24), CEGUI::UDim(0, 40)));
        return w;
    }
    // Calls the handler directly with the event's name, so no event has to be fired for the bar to
    // get its data.
    void update(const DynamicProperty& args) { bar->onUpdateCharData("UI_UpdateCharData", args); }
    void remove(double id) { bar->onRemoveChar("UI_RemoveChar", bag({{"ID", PropertyValue(id)}})); }
    // The first instance that targets the window decides. A window without an instance gives false
    // just like one whose animation is stopped, so false alone does not prove that an instance
    // exists.
    static bool animationRuns(CEGUI::Window* target)
    {
        CEGUI::AnimationManager& animations = CEGUI::AnimationManager::getSingleton();
        for (std::size_t i = 0; i < animations.getNumAnimationInstances(); ++i) {
            CEGUI::AnimationInstance* instance = animations.getAnimationInstanceAtIdx(i);
            if (instance->getTarget() == target) {
                return instance->isRunning();
            }
        }
        return false;
    }
    float barX() const { return barWindow->getPosition().d_x.d_offset; }
    // The id must have a button, as the pointer is used unchecked.
    float buttonX(double id) const { return bar->getButton(id)->getPosition().d_x.d_offset; }

    Kest::CharacterManagerRegistry registry;
    std::unique_ptr<ProfileGenerator> generator;
    std::unique_ptr<CharacterBar> bar;
    CEGUI::Window* frame = nullptr;
    CEGUI::Window* barWindow = nullptr;
    CEGUI::Window* left = nullptr;
    CEGUI::Window* right = nullptr;
    CEGUI::Window* appearance = nullptr;
    int refreshes = 0;
    std::vector<std::string> errors;
};

TEST_F(CharacterBarTest, NineCharactersScrollByOneButtonWidth)
{
    make();
    EventLog log({"UI_Cosmos_Center"});
    for (int id = 1; id <= 9; ++id) {
        update(character(id));
    }
    // 9 * 52 = 468. The maximum size is checked too, because CEGUI holds a window's size within
    // it.
    EXPECT_FLOAT_EQ(barWindow->getWidth().d_offset, 468.0f);
    EXPECT_FLOAT_EQ(barWindow->getMaxSize().d_width.d_offset, 468.0f);
    for (int id = 1; id <= 9; ++id) {
        // Each place is 52 wide with the button one pixel in: id 1 stands at 1 and id 9 at 8 * 52
        // + 1 = 417, just past the 416 pixels of the clip. The button itself takes 48 of the 52.
        EXPECT_FLOAT_EQ(buttonX(id), (id - 1) * 52.0f + 1.0f);
        EXPECT_FLOAT_EQ(bar->getButton(id)->getPixelSize().d_width, 48.0f);
    }
    EXPECT_TRUE(left->isDisabled());
    EXPECT_FALSE(right->isDisabled());
    // One event for each of the nine updates, so the arrows are looked at again whenever a
    // character arrives.
    EXPECT_EQ(log.names.size(), 9u);
    EXPECT_EQ(log.bags.back().get("whoCall").getString(), "checkLeftRightButton_Call");

    // Right moves one button's width while the ninth is hidden; left goes back to 0.
    const std::vector<std::tuple<bool, float, bool, bool>> steps = {
        {true, -52.0f, true, false},
        {true, -52.0f, true, false},
        {false, 0.0f, false, true},
        {false, 0.0f, false, true},
    };
    // make() leaves the frame hidden, and a hidden CEGUI window takes no mouse input, so it has to
    // be shown before the clicks.
    frame->show();
    render();
    for (const auto& [rightClick, x, leftEnabled, rightEnabled] : steps) {
        CEGUI::Window* arrow = rightClick ? right : left;
        // Rows two and four meet an arrow that the row before has disabled. They skip the click
        // and check that nothing has moved: 468 - 416 = 52, so a single step reaches the end.
        if (!arrow->isDisabled()) {
            click(arrow);
        }
        EXPECT_FLOAT_EQ(barX(), x);
        EXPECT_EQ(!left->isDisabled(), leftEnabled);
        EXPECT_EQ(!right->isDisabled(), rightEnabled);
    }
}

TEST_F(CharacterBarTest, ThreeCharactersNeedNoArrows)
{
    make();
    for (int id : {4, 2, 9}) {
        update(character(id));
    }
    // 3 * 52 = 156 fits into the 416 of the clip, so neither arrow has anything to scroll to.
    EXPECT_FLOAT_EQ(barWindow->getWidth().d_offset, 156.0f);
    EXPECT_TRUE(left->isDisabled());
    EXPECT_TRUE(right->isDisabled());
    // Buttons take their places as they come; the window ID counts them.
    EXPECT_FLOAT_EQ(buttonX(4), 1.0f);
    EXPECT_FLOAT_EQ(buttonX(9), 105.0f);
    // The window ID counts from 0 in order of arrival, so 9, the third to come, has 2 and stands
    // at 2 * 52 + 1 = 105.
    EXPECT_EQ(bar->getButton(9)->getID(), 2u);
}

TEST_F(CharacterBarTest, TheFirstCharacterBecomesCurrentBeforeItsAppearanceIsPublished)
{
    make();
    // The log also listens for the other dialog's event name, so the exact list below proves that
    // the own bar never fires it.
    EventLog log({"UI_CharacterChanged", "LOGIC_UpdateAppearanceCharInfo", "OtherUI_CharacterChanged"});
    update(character(5, 2));
    update(character(3));
    // Character 5 causes the first two events. Character 3 adds only its appearance, since a
    // current character already exists.
    ASSERT_EQ(log.names, (std::vector<std::string>{"UI_CharacterChanged", "LOGIC_UpdateAppearanceCharInfo",
                                                   "LOGIC_UpdateAppearanceCharInfo"}));
    EXPECT_EQ(log.bags[0].get("CharID").getDouble(), 5.0);
    EXPECT_EQ(bar->getCurrentCharId(), 5.0);
    const DynamicProperty& info = log.bags[1];
    // The key is CharId in the appearance bag but CharID in the change event. Reading one bag with
    // the other's spelling would miss the value.
    EXPECT_EQ(info.get("CharId").getDouble(), 5.0);
    EXPECT_EQ(info.get("Name").getString(), "Hero5");
    EXPECT_EQ(info.get("Level").getDouble(), 10.0);
    EXPECT_EQ(info.get("Detail").getString(), "detail 5");
    // The portrait: its face image is on the button and defined.
    const std::string portrait = info.get("Avatar").getString();
    // rfind with position 0 matches only at the start, so this checks that the text begins with
    // "set:". The "_face" suffix is then added to that reference to name one image.
    ASSERT_EQ(portrait.rfind("set:", 0), 0u) << portrait;
    const CEGUI::String face = Kest::GUICompat::convertImageReference(UITest::utf8(portrait + "_face"));
    EXPECT_TRUE(CEGUI::ImageManager::getSingleton().isDefined(face));
    // The button shows its portrait through CEGUI text tags, so the expected text pins the image
    // size, the alignment and the converted image name together.
    EXPECT_EQ(UITest::str(bar->getButton(5)->getText()),
              "[image-size='w:40 h:30'][vert-alignment='centre'][image='" + UITest::str(face) + "']");
    EXPECT_EQ(UITest::str(bar->getButton(5)->getTooltipText()), "Hero5");
    EXPECT_EQ(UITest::str(bar->getButton(5)->getUserString("ID")), "5");
    EXPECT_TRUE(static_cast<CEGUI::RadioButton*>(bar->getButton(5))->isSelected());
    // The current character's update refreshes the tabs; another's does not.
    EXPECT_EQ(refreshes, 1);
}

TEST_F(CharacterBarTest, AnUpdateReplacesTheBagAndTheLevelUpSignFollowsTheTalentPoints)
{
    make();
    update(character(7, 0));
    // Window names are built from the prefix, "CharacterDialog/CharBar/rb", the CharID and, for
    // the sign, "/levelup". Lookups by name depend on the ID being written without a fraction.
    CEGUI::Window* sign = window("CharacterDialog/CharBar/rb7/levelup");
    ASSERT_NE(sign, nullptr);
    EXPECT_FALSE(sign->isVisible());
    EXPECT_FLOAT_EQ(sign->getPixelSize().d_width, 10.0f);
    // Scale 1 with offset -15 puts the sign's left edge 15 pixels in from its parent's right edge.
    // At 10 wide it ends 5 pixels short of that edge.
    EXPECT_FLOAT_EQ(sign->getPosition().d_x.d_scale, 1.0f);
    EXPECT_FLOAT_EQ(sign->getPosition().d_x.d_offset, -15.0f);
    // Counted after the first update, so the equal count further down shows that a second update
    // reuses the sign's animation instead of making another.
    const std::size_t instances = CEGUI::AnimationManager::getSingleton().getNumAnimationInstances();

    DynamicProperty second = character(7, 3);
    second.set("Extra", PropertyValue("x"));
    update(second);
    // The same window under the same name and a single child: an update of a known ID must not
    // build a second button.
    EXPECT_EQ(bar->getButton(7), window("CharacterDialog/CharBar/rb7"));
    EXPECT_EQ(barWindow->getChildCount(), 1u);
    EXPECT_TRUE(sign->isVisible());
    EXPECT_EQ(bar->getCharData().at(7).get("Extra").getString(), "x");
    EXPECT_EQ(CEGUI::AnimationManager::getSingleton().getNumAnimationInstances(), instances);
    EXPECT_TRUE(animationRuns(sign));
    update(character(7, 0));
    EXPECT_FALSE(sign->isVisible());
    EXPECT_FALSE(animationRuns(sign));
}

TEST_F(CharacterBarTest, RemovingTheCurrentCharacterMakesTheSmallestCurrent)
{
    make();
    // The baseline before any button exists. Four characters add four animation instances and the
    // removal takes one back, which gives the + 3 below.
    const std::size_t instances = CEGUI::AnimationManager::getSingleton().getNumAnimationInstances();
    for (int id : {6, 2, 8, 4}) {
        update(character(id, 1));
    }
    EventLog log({"UI_CharacterChanged", "LOGIC_RemoveAppearanceCharInfo"});
    // Building the bar already refreshed the current character, so the counter restarts to measure
    // the removal alone.
    refreshes = 0;
    remove(6);
    // The removal is announced before the new current character, so a listener hears that 6 is
    // gone before it is told about 2.
    EXPECT_EQ(log.names, (std::vector<std::string>{"LOGIC_RemoveAppearanceCharInfo", "UI_CharacterChanged"}));
    EXPECT_EQ(log.bags[0].get("CharId").getDouble(), 6.0);
    EXPECT_EQ(log.bags[1].get("CharID").getDouble(), 2.0);
    EXPECT_EQ(bar->getCurrentCharId(), 2.0);
    EXPECT_EQ(refreshes, 1);
    // The button and its sign are gone; the rest close up in CharID order.
    EXPECT_EQ(window("CharacterDialog/CharBar/rb6"), nullptr);
    EXPECT_EQ(CEGUI::AnimationManager::getSingleton().getNumAnimationInstances(), instances + 3);
    // By arrival the places were 6, 2, 8, 4, with 8 at 105 and 4 at 157. After the removal they
    // follow CharID instead, so 4 moves to 53 and 8 stays at 105.
    EXPECT_FLOAT_EQ(buttonX(2), 1.0f);
    EXPECT_FLOAT_EQ(buttonX(4), 53.0f);
    EXPECT_FLOAT_EQ(buttonX(8), 105.0f);

    // The same character can come back.
    update(character(6, 1));
    ASSERT_NE(bar->getButton(6), nullptr);
    EXPECT_EQ(bar->getButton(6), window("CharacterDialog/CharBar/rb6"));
    // Coming back does not restore the former role: 2 stays current although 6 was current before
    // its removal.
    EXPECT_EQ(bar->getCurrentCharId(), 2.0);
    EXPECT_TRUE(errors.empty());
}

TEST_F(CharacterBarTest, RemovalsOfUnknownAndOfTheLastCharacter)
{
    make();
    update(character(3));
    EventLog log({"UI_CharacterChanged", "LOGIC_RemoveAppearanceCharInfo"});
    remove(99);
    EXPECT_TRUE(log.names.empty());
    EXPECT_EQ(bar->getButton(3), window("CharacterDialog/CharBar/rb3"));
    remove(3);
    // With nobody left there is no change event; the current ID simply falls to 0, which stands
    // for no character.
    EXPECT_EQ(log.names, (std::vector<std::string>{"LOGIC_RemoveAppearanceCharInfo"}));
    EXPECT_EQ(bar->getCurrentCharId(), 0.0);
    EXPECT_TRUE(bar->getCharData().empty());
    // The next character to arrive is current again.
    update(character(4));
    EXPECT_EQ(bar->getCurrentCharId(), 4.0);
}

TEST_F(CharacterBarTest, DisplayOrderMovesKnownButtonsOnly)
{
    make();
    for (int id : {1, 3, 5}) {
        update(character(id));
    }
    struct Case {
        DynamicProperty args;
        double id;
        float x;
    };
    // The cases share one bar and run in order, so later rows start from the places that earlier
    // rows left. A place is Index * 52 + 1, so index 2 gives 105. Character 3 is never moved and
    // stays at 53.
    const std::vector<Case> cases = {
        {bag({{"CharID", PropertyValue(5.0)}, {"Index", PropertyValue(0.0)}}), 5, 1.0f},
        {bag({{"CharID", PropertyValue(1.0)}, {"Index", PropertyValue(2.0)}}), 1, 105.0f},
        // Unknown, or without its keys: nothing moves.
        {bag({{"CharID", PropertyValue(77.0)}, {"Index", PropertyValue(1.0)}}), 3, 53.0f},
        {bag({{"CharID", PropertyValue("3")}, {"Index", PropertyValue(4.0)}}), 3, 53.0f},
        {bag({{"CharID", PropertyValue(3.0)}}), 3, 53.0f},
    };
    for (const Case& c : cases) {
        bar->onSetCharPos("UI_SetCharPos", c.args);
        EXPECT_FLOAT_EQ(buttonX(c.id), c.x);
    }
    EXPECT_EQ(barWindow->getChildCount(), 3u);
    // Three bags are ignored but only two error lines come, so not every ignored bag counts as an
    // error.
    EXPECT_EQ(errors.size(), 2u);
}

TEST_F(CharacterBarTest, SelectingAButtonCountsOnlyWhileTheFrameShows)
{
    make();
    for (int id : {1, 2, 3}) {
        update(character(id));
    }
    EventLog log({"UI_CharacterChanged"});
    // The frame is still hidden here, so the call changes nothing and 1, the first to arrive,
    // stays current.
    bar->selectCharacter(3);
    EXPECT_EQ(bar->getCurrentCharId(), 1.0);
    EXPECT_TRUE(log.names.empty());
    frame->show();
    render();
    click(bar->getButton(2));
    EXPECT_EQ(bar->getCurrentCharId(), 2.0);
    ASSERT_EQ(log.names.size(), 1u);
    EXPECT_EQ(log.bags[0].get("CharID").getDouble(), 2.0);
    bar->selectCharacter(42);
    EXPECT_EQ(bar->getCurrentCharId(), 2.0);
}

TEST_F(CharacterBarTest, PositionStepsInCharIdOrder)
{
    make();
    for (int id : {9, 4, 6}) {
        update(character(id));
    }
    EventLog log({"UI_CharacterChanged"});
    EXPECT_TRUE(bar->selectPosition(0));
    EXPECT_EQ(bar->getCurrentCharId(), 4.0);
    // In CharID order the positions are 4, 6, 9. A fraction is cut off, so 2.7 means position 2
    // and picks 9; rounding would give 3, which is refused below.
    EXPECT_TRUE(bar->selectPosition(2.7));
    EXPECT_EQ(bar->getCurrentCharId(), 9.0);
    EXPECT_TRUE(static_cast<CEGUI::RadioButton*>(bar->getButton(9))->isSelected());
    // Past the last character, or before the first: ignored.
    EXPECT_FALSE(bar->selectPosition(3));
    EXPECT_FALSE(bar->selectPosition(-1));
    EXPECT_EQ(bar->getCurrentCharId(), 9.0);
    ASSERT_FALSE(log.names.empty());
    EXPECT_EQ(log.bags.back().get("CharID").getDouble(), 9.0);
}

TEST_F(CharacterBarTest, BrokenAndDeletedCharactersAreNotShown)
{
    make();
    DynamicProperty deleted = character(2);
    deleted.set("Delete", PropertyValue(1.0));
    DynamicProperty noLooks = character(3);
    noLooks.remove("Avatar");
    DynamicProperty badLooks = character(4);
    badLooks.set("Avatar", PropertyValue("not a bag"));
    DynamicProperty noId = character(5);
    noId.remove("ID");
    for (const DynamicProperty& args : {deleted, noLooks, badLooks, noId}) {
        update(args);
    }
    EXPECT_TRUE(bar->getCharData().empty());
    EXPECT_EQ(barWindow->getChildCount(), 0u);
    EXPECT_EQ(bar->getCurrentCharId(), 0.0);
    // Four bags are refused and only three error lines come, so a refusal is not always logged.
    EXPECT_EQ(errors.size(), 3u);
    // Looks that make no portrait still make a button.
    DynamicProperty faceless = character(6);
    // This Avatar is a proper bag that only lacks the looks. It passes the check that "not a bag"
    // failed, so the button is made and just its text stays empty.
    faceless.set("Avatar", PropertyValue(CharacterTest::binary(bag({{"Name", PropertyValue("Nameless")}}))));
    update(faceless);
    ASSERT_NE(bar->getButton(6), nullptr);
    EXPECT_EQ(UITest::str(bar->getButton(6)->getText()), "");
}

TEST_F(CharacterBarTest, AnotherPlayersBarCarriesThePrefixAndNoSigns)
{
    make("Other");
    // Both spellings of each name are logged, so an event fired without the prefix would show up
    // in the exact list below.
    EventLog log({"UI_CharacterChanged", "OtherUI_CharacterChanged", "LOGIC_UpdateAppearanceCharInfo",
                  "OtherLOGIC_UpdateAppearanceCharInfo", "UI_ShowSelectAppearanceCharUI"});
    update(character(8, 5));
    EXPECT_EQ(log.names,
              (std::vector<std::string>{"OtherUI_CharacterChanged", "OtherLOGIC_UpdateAppearanceCharInfo"}));
    EXPECT_EQ(bar->getButton(8), window("OtherCharacterDialog/CharBar/rb8"));
    // The character came with 5 talent points, enough for a sign on the own bar, yet no sign
    // window is made here at all.
    EXPECT_EQ(window("OtherCharacterDialog/CharBar/rb8/levelup"), nullptr);
    frame->show();
    render();
    click(appearance);
    // Still the two events from the update: the appearance button publishes none of the logged
    // events for another player.
    EXPECT_EQ(log.names.size(), 2u);
}

TEST_F(CharacterBarTest, TheAppearanceButtonAsksForTheBattleChoice)
{
    make();
    EventLog log({"UI_ShowSelectAppearanceCharUI"});
    frame->show();
    render();
    click(appearance);
    ASSERT_EQ(log.names.size(), 1u);
    // The request carries an empty bag, so a listener gets no character from it.
    EXPECT_EQ(log.bags[0].size(), 0u);
}

} // namespace
