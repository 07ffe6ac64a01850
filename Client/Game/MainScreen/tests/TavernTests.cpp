// The tavern and the cursor styles in the real client in the sample city: the test game
// server plays the tavern's script, the player's clicks go in through the GUI context, and
// the window's texts, bars and pixels are read back.
#include "CityClient.h"

#include "GUIManager.h"
#include "ProfileGenerator.h"
#include "TavernCtrl.h"
#include "TavernMessages.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

using namespace MainScreenTest;

namespace {

const char* const kStatus = "Tavern/CharFrame/CharStatusFrame/CharStatus/";

struct Rgb {
    float r, g, b;
};

Rgb pixel(const Ogre::Image& image, float x, float y)
{
    const Ogre::ColourValue c =
        image.getColourAt(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 0);
    return {c.r * 255, c.g * 255, c.b * 255};
}

bool near(const Rgb& a, const Rgb& b, float tolerance)
{
    return std::fabs(a.r - b.r) <= tolerance && std::fabs(a.g - b.g) <= tolerance &&
           std::fabs(a.b - b.b) <= tolerance;
}

CEGUI::Window* hireButton(int n)
{
    return gui("Tavern/TavernFrame/buttonOK" + std::to_string(n));
}

std::vector<bool> hireButtonsEnabled()
{
    return {!hireButton(1)->isDisabled(), !hireButton(2)->isDisabled(), !hireButton(3)->isDisabled()};
}

CEGUI::Window* bar(const char* name)
{
    return gui(std::string(kStatus) + name + "/bar");
}

class TavernTest : public CityClient {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startInCity("Qor tavern test")); }
};

TEST_F(TavernTest, HiresThroughTheServerKeepsOrGivesUpAndDropsBrokenMessages)
{
    enterCity("tavern.txt");
    ASSERT_NE(TavernCtrl::instance, nullptr) << "the registry makes the tavern";
    Heard heard({"UI_TavernClickBtn1", "UI_TavernClickBtn2", "UI_TavernClickBtn3", "Logic_GiveUp_Venture"});

    // The offer without its third cost is dropped with a log line; the whole one shows.
    ASSERT_TRUE(passUntil([this] { return handled(TavernMessages::kHireOffer) == 2; }));
    EXPECT_EQ(log->count("dropped message 660: field \"3\" is missing"), 1u) << log->text();
    CEGUI::Window* tavern = gui("Tavern");
    ASSERT_NE(tavern, nullptr);
    EXPECT_EQ(tavern->getParent(), gui("GameMainRoot"));
    EXPECT_TRUE(tavern->isVisible());
    EXPECT_TRUE(gui("Tavern/TavernFrame")->isVisible());
    EXPECT_FALSE(gui("Tavern/CharFrame")->isVisible());
    EXPECT_EQ(str(gui("Tavern/TavernFrame/Char1/labHireCost1")->getText()), "120 gold");
    EXPECT_EQ(str(gui("Tavern/TavernFrame/Char2/labHireCost2")->getText()), "350 gold");
    EXPECT_EQ(str(gui("Tavern/TavernFrame/Char3/labHireCost3")->getText()), "金币 1,000");
    EXPECT_EQ(hireButtonsEnabled(), (std::vector<bool>{true, true, true}));

    // Hiring the second disables its button only and asks the server for candidate 2.0.
    click(hireButton(2));
    EXPECT_EQ(hireButtonsEnabled(), (std::vector<bool>{true, false, true}));
    ASSERT_EQ(count(heard, "UI_TavernClickBtn2"), 1u);

    // A character whose appearance is no property bag is dropped; the window stays on the
    // hire page. Then Brin: rank 2.9 reads as rank 2.
    ASSERT_TRUE(passUntil([this] { return handled(TavernMessages::kHiredCharacter) == 2; }));
    ASSERT_EQ(sent(TavernMessages::kHire).size(), 1u);
    EXPECT_EQ(sent(TavernMessages::kHire)[0].get("1").getDouble(), 2.0);
    EXPECT_EQ(sent(TavernMessages::kHire)[0].get("1").type(), 2) << "the candidate travels as flt";
    EXPECT_EQ(log->count("dropped message 662: the appearance in \"14\" is no property bag"), 1u)
        << log->text();
    EXPECT_FALSE(gui("Tavern/TavernFrame")->isVisible());
    EXPECT_TRUE(gui("Tavern/CharFrame")->isVisible());
    EXPECT_EQ(str(gui(std::string(kStatus) + "labName")->getText()), "Brin");
    EXPECT_EQ(str(gui("Tavern/CharFrame/labVentureRank")->getText()), "You hired a veteran adventurer.");

    // Each bar is its value's share of the track, 4 (base) or 6 (increment) pixels less.
    const struct {
        const char* name;
        float share;
        float inset;
    } bars[] = {{"BaseHP", 1.0f, -4},       {"BaseMP", 0.5f, -4},        {"BaseATK", 0.75f, -4},
                {"BaseDEF", 0.25f, -4},     {"BaseMATK", 0.1f, -4},      {"BaseMDEF", 0.9f, -4},
                {"HPIncrement", 1.0f, -6},  {"MPIncrement", 0.2f, -6},   {"ATKIncrement", 0.4f, -6},
                {"DEFIncrement", 0.6f, -6}, {"MATKIncrement", 0.8f, -6}, {"MDEFIncrement", 0.3f, -6}};
    for (const auto& expected : bars) {
        CEGUI::Window* b = bar(expected.name);
        EXPECT_EQ(b->getWidth(), CEGUI::UDim(expected.share, expected.inset)) << expected.name;
        const float track = b->getParent()->getPixelSize().d_width;
        EXPECT_FLOAT_EQ(b->getPixelSize().d_width, std::round(track * expected.share + expected.inset))
            << expected.name;
    }
    // The portrait of the appearance in "14", from the game's portrait generator.
    CEGUI::Window* portrait = gui("Tavern/CharFrame/CharStatusFrame/imgChar");
    const std::string image = str(portrait->getProperty("Image"));
    EXPECT_TRUE(std::regex_match(image, std::regex("([0-9A-F]{32})_profset/\\1_prof"))) << image;
    EXPECT_TRUE(ProfileGenerator::current()->hasPortrait(image.substr(0, 32))) << image;

    // What the screen shows: the full HP bar in the strip's colour to its end, the half MP
    // bar in it over its first half and the track's own colour beyond.
    Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
    const Ogre::Image screen = screenshot("TavernTest.png");
    const Ogre::Image spec3 = readPicture(std::string(QOR_CONTENT_DIR) + "/GUI/qorDefaultSpec3.png");
    // The middle of the bars' image, wherever the imageset puts it.
    std::ifstream imagesetFile(std::string(QOR_CONTENT_DIR) + "/GUI/qorDefaultSpec3.imageset");
    const std::string imageset((std::istreambuf_iterator<char>(imagesetFile)), std::istreambuf_iterator<char>());
    std::smatch found;
    ASSERT_TRUE(std::regex_search(imageset, found,
                                  std::regex("name=\"ExpBarStripFull\" xPos=\"([0-9]+)\" yPos=\"([0-9]+)\" "
                                             "width=\"([0-9]+)\" height=\"([0-9]+)\"")));
    const Rgb strip = pixel(spec3, std::stof(found[1]) + std::stof(found[3]) / 2,
                            std::stof(found[2]) + std::stof(found[4]) / 2);
    const CEGUI::Rectf hp = bar("BaseHP")->getUnclippedOuterRect().get();
    const CEGUI::Rectf mp = bar("BaseMP")->getUnclippedOuterRect().get();
    const float middle = hp.top() + hp.getHeight() / 2;
    const float mpMiddle = mp.top() + mp.getHeight() / 2;
    for (float at : {hp.left() + 3, hp.left() + hp.getWidth() / 2, hp.right() - 3}) {
        const Rgb shown = pixel(screen, at, middle);
        EXPECT_TRUE(near(shown, strip, 40)) << at << ": " << shown.r << " " << shown.g << " " << shown.b;
    }
    EXPECT_TRUE(near(pixel(screen, mp.left() + 3, mpMiddle), strip, 40));
    const Rgb beyond = pixel(screen, mp.right() + 12, mpMiddle);
    EXPECT_FALSE(near(beyond, strip, 40)) << beyond.r << " " << beyond.g << " " << beyond.b;

    // Cancel hides the window and gives the character up; Cancel again, on the hidden
    // window, does nothing.
    CEGUI::Window* cancel = gui("Tavern/CharFrame/CharStatusFrame/btnCancel");
    click(cancel);
    EXPECT_FALSE(tavern->isVisible());
    EXPECT_EQ(count(heard, "Logic_GiveUp_Venture"), 1u);
    CEGUI::WindowEventArgs args(cancel);
    cancel->fireEvent(CEGUI::PushButton::EventClicked, args);
    EXPECT_EQ(count(heard, "Logic_GiveUp_Venture"), 1u);

    // The second offer (sent once the server had 664) enables every button again.
    ASSERT_TRUE(passUntil([this] { return handled(TavernMessages::kHireOffer) == 3; }));
    EXPECT_TRUE(tavern->isVisible());
    EXPECT_TRUE(gui("Tavern/TavernFrame")->isVisible());
    EXPECT_FALSE(gui("Tavern/CharFrame")->isVisible());
    EXPECT_EQ(str(gui("Tavern/TavernFrame/Char3/labHireCost3")->getText()), "99 gold");
    EXPECT_EQ(hireButtonsEnabled(), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(TavernCtrl::instance->hireCosts()[1], "95 gold");

    // Hire the third; OK on its character only hides the window.
    click(hireButton(3));
    ASSERT_TRUE(passUntil([this] { return handled(TavernMessages::kHiredCharacter) == 3; }));
    EXPECT_EQ(str(gui("Tavern/CharFrame/labVentureRank")->getText()), "You hired a common adventurer.");
    click(gui("Tavern/CharFrame/CharStatusFrame/btnOK"));
    EXPECT_FALSE(tavern->isVisible());
    EXPECT_EQ(count(heard, "Logic_GiveUp_Venture"), 1u);
    // Every request the server got, in order: one 664 between the two hires.
    std::vector<double> requests;
    for (const DynamicProperty& request : QorTools::clientBags(server)) {
        const long long number = request.get("0").getInteger();
        if (number == TavernMessages::kHire) {
            requests.push_back(request.get("1").getDouble());
        } else if (number == TavernMessages::kGiveUp) {
            requests.push_back(-1);
        }
    }
    EXPECT_EQ(requests, (std::vector<double>{2.0, -1, 3.0}));
    EXPECT_TRUE(script->failures().empty());
}

// The scene's cursor styles, on the GUI context's cursor.
TEST_F(TavernTest, TheSceneSetsCursorStylesOnlyWhenTheyChange)
{
    enterCity("enter-city.txt");
    CEGUI::MouseCursor& cursor = Kest::GUICompat::context().getMouseCursor();
    const auto image = [&cursor] {
        return cursor.getImage() ? str(cursor.getImage()->getName()) : std::string();
    };
    const auto style = [this](const char* name) {
        DynamicProperty args;
        args.set("style", PropertyValue(name));
        events->fireEvent("UI_SetMouseStyle", args);
    };
    const CEGUI::Image& stock = CEGUI::ImageManager::getSingleton().get("TaharezLook/MouseArrow");

    const struct {
        const char* style;
        const char* image;
    } styles[] = {{"hand", "qorDefault/MouseHandCursor"},
                  {"talk", "qorDefault/MouseTalkCursor"},
                  {"sell", "qorDefault/MouseSellCursor"},
                  {"none", "qorDefault/MouseArrow"}};
    for (const auto& entry : styles) {
        style(entry.style);
        EXPECT_EQ(image(), entry.image) << entry.style;
    }

    // A second "hand" after a first one does not touch the cursor: the image someone else
    // set since stays.
    style("hand");
    cursor.setImage(&stock);
    style("hand");
    EXPECT_EQ(image(), "TaharezLook/MouseArrow");
    // An unknown style leaves the image, and the next known style is set again.
    style("sword");
    EXPECT_EQ(image(), "TaharezLook/MouseArrow");
    style("sword");
    style("hand");
    EXPECT_EQ(image(), "qorDefault/MouseHandCursor");

    // The hidden cursor changes its image and stays hidden until shown.
    events->fireEvent("UI_HideMouse", DynamicProperty());
    style("talk");
    EXPECT_FALSE(cursor.isVisible());
    EXPECT_EQ(image(), "qorDefault/MouseTalkCursor");
    events->fireEvent("UI_ShowMouse", DynamicProperty());
    EXPECT_TRUE(cursor.isVisible());

    // A request without its style is dropped with a log line.
    events->fireEvent("UI_SetMouseStyle", DynamicProperty());
    EXPECT_EQ(log->count("dropped message UI_SetMouseStyle: field \"style\" is missing"), 1u) << log->text();
    EXPECT_EQ(image(), "qorDefault/MouseTalkCursor");
}

} // namespace
