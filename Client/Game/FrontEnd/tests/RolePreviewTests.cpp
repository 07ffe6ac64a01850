// The role screen's pictures in the real client under the test display: the characters of
// the roles and of the creation panel drawn off screen from the sample rig, the live
// picture under the mouse, the timed redraw, and what a new list or the end of the screen
// leaves behind.
#include "Login.h"
#include "RolePictures.h"
#include "SelectRole.h"
#include "WireForms.h"

#include "Character.h"
#include "CharacterManager.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GameObject2D.h"
#include "PathDefine.h"
#include "Sprite.h"
#include "TerraSceneManager.h"

#include "ClientUnderTest.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <Ogre.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace WireForms;
using QorContent::CharacterRig::NEWBIE_MOTHERBOARD;

const std::string kSlots = "SelectCreatRoleRoot/SelectRole/";
const std::string kCreate = "SelectCreatRoleRoot/CreatRole/";
const char kHairFile[] = "Zazor_Hair_NewbieLong.c";
const char kHeadFile[] = "Zazor_Head_Newbie.c";
const char kLegFile[] = "Zazor_Leg_Newbie.c";

CEGUI::Window* gui(const std::string& name)
{
    return Kest::GUICompat::findWindow(CEGUI::String(name));
}

std::string property(const std::string& window, const char* name)
{
    return std::string(gui(window)->getProperty(name).c_str());
}

void fire(const std::string& name, const CEGUI::String& event)
{
    CEGUI::Window* w = gui(name);
    ASSERT_NE(w, nullptr) << name;
    CEGUI::WindowEventArgs args(w);
    w->fireEvent(event, args, w->getType() == "Skined/Button" ? CEGUI::PushButton::EventNamespace : "");
}

// Every table wears the head and the legs items and has two hairstyles: the long hair, and
// an item the cache does not know.
std::string defaultEquip()
{
    const std::string hairs =
        binaryMap({{intValue(1), strValue("hair-long")}, {intValue(2), strValue("hair-unknown")}});
    return RolePictures::defaultEquip({{strValue("Motherboard"), strValue(NEWBIE_MOTHERBOARD)},
                                       {strValue("Head"), strValue("head")},
                                       {strValue("Leg"), strValue("legs")},
                                       {strValue("Hair"), strValue(hairs)}});
}

std::string roleBlob(int number, bool withFigure)
{
    DynamicProperty bag;
    bag.set("Name", PropertyValue("Role" + std::to_string(number)));
    bag.set("Level", PropertyValue(number));
    bag.set("RoleID", PropertyValue(1000.0 + number));
    bag.set("DeleteDate", PropertyValue(0));
    bag.set("Message", PropertyValue(std::string()));
    if (withFigure) {
        RolePictures::describeFigure(bag, 7000.0 + number);
    }
    ByteArray bytes;
    bag.marshalingByteArray(bytes);
    return std::string(bytes.begin(), bytes.end());
}

DynamicProperty roleList(const std::vector<int>& numbers, bool withFigures = true)
{
    DynamicProperty bag;
    bag.set("0", PropertyValue(30));
    bag.set("CantSelectRole", PropertyValue(0));
    bag.set("SceneChannels", PropertyValue(2));
    bag.set("DefaultEquip", PropertyValue(defaultEquip()));
    for (int n : numbers) {
        bag.set("Role" + std::to_string(n), PropertyValue(roleBlob(n, withFigures)));
    }
    return bag;
}

// Message 25: an item's name and its pictures on a girl and on a boy.
DynamicProperty itemInfo(const std::string& id, const std::string& name, const std::string& girl,
                         const std::string& boy)
{
    DynamicProperty bag;
    bag.set("0", PropertyValue(25));
    bag.set("1", PropertyValue(id));
    bag.set("2", PropertyValue(name));
    bag.set("3", PropertyValue(girl));
    bag.set("4", PropertyValue(boy));
    return bag;
}

bool shown(Kest::Character* character)
{
    return character && character->getSprite() && character->getSprite()->visible();
}

class RolePreviewTest : public ::testing::Test, protected ClientUnderTest {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(root + "/Bin/Rel");
        paths = std::make_unique<PathDefine>(root + "/Bin/Rel/qor");
        ASSERT_NO_FATAL_FAILURE(startClient({"Qor role pictures test", 1000, 700, "", ""}));
        RolePictures::addRig();
        new Login(Kest::AString(), false);
    }
    void TearDown() override
    {
        delete Login::current();
        stopClient();
        paths.reset();
    }

    void pass()
    {
        window->pumpMessages();
        Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
        engine->Root().renderOneFrame();
        events->dispatchQueued();
    }
    // The window as the display shows it, after a few frames: the first ones after the
    // window appears may not reach the display yet.
    Ogre::Image screenshot()
    {
        for (int i = 0; i < 3; ++i) {
            pass();
        }
        return RolePictures::screenshot(engine->GetWindow(), root + "/shot.png");
    }

    SelectRoleCtrl& ctrl() { return *Login::current()->roleScreen().ctrl; }
    Kest::CharacterManager* manager(const char* name)
    {
        return Kest::CharacterManagerRegistry::getSingletonPtr()->getManager(Kest::AString(name));
    }
    static bool textureExists(const std::string& name)
    {
        return Ogre::TextureManager::getSingleton().resourceExists(name);
    }
    static bool imageExists(const std::string& name)
    {
        return CEGUI::ImageManager::getSingleton().isDefined(CEGUI::String(name));
    }
    static bool guiTextureExists(const std::string& name)
    {
        return Kest::GUIManager::getSingleton().getRenderer()->isTextureDefined(CEGUI::String(name));
    }

    std::unique_ptr<PathDefine> paths;
};

TEST_F(RolePreviewTest, EachRoleIsDrawnIntoItsOwnSnapshot)
{
    // Role 4 has no character: its snapshot stays empty.
    events->fireEvent("_p_30", [] {
        DynamicProperty list = roleList({2, 3});
        list.set("Role4", PropertyValue(roleBlob(4, false)));
        return list;
    }());
    ASSERT_EQ(ctrl().roleCount, 3);
    ASSERT_EQ(ctrl().previews.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const std::string index = std::to_string(i);
        ASSERT_TRUE(textureExists("roleTex" + index)) << i;
        EXPECT_TRUE(guiTextureExists("roleTex" + index)) << i;
        EXPECT_TRUE(imageExists("RoleSelectImageSet" + index + "/RoleSelectImage")) << i;
        EXPECT_EQ(property(kSlots + "imgRole" + index + "Role", "Image"),
                  "RoleSelectImageSet" + index + "/RoleSelectImage");
    }
    EXPECT_TRUE(imageExists("NowRoleImageSet/NowRoleImage"));
    // The picture a slot shows (133, 100, 246 x 310) holds the character; the rest of the
    // snapshot is transparent, so the slot's background shows around it.
    for (int i = 0; i < 2; ++i) {
        const Ogre::TexturePtr snapshot = ctrl().previews[static_cast<std::size_t>(i)].snapshot;
        EXPECT_GT(RolePictures::opaquePixels(snapshot, 133, 100, 246, 310), 500) << i;
        EXPECT_EQ(RolePictures::opaquePixels(snapshot, 0, 0, 512, 90), 0) << i;
    }
    EXPECT_EQ(RolePictures::opaquePixels(ctrl().previews[2].snapshot, 0, 0, 512, 512), 0);
    // Every character is left hidden and the selection scene is empty after the build.
    for (const RolePreview& preview : ctrl().previews) {
        EXPECT_FALSE(shown(topCharacter(preview.object)));
    }
    EXPECT_EQ(RolePictures::opaquePixels(ctrl().selectScene->texture, 0, 0, 512, 512), 0);

    const Ogre::Image shot = screenshot();
    EXPECT_GT(RolePictures::rigPixels(shot, kSlots + "imgRole0Role"), 200);
    EXPECT_GT(RolePictures::rigPixels(shot, kSlots + "imgRole1Role"), 200);
    EXPECT_EQ(RolePictures::rigPixels(shot, kSlots + "imgRole2Role"), 0);
}

TEST_F(RolePreviewTest, TheSlotUnderTheMouseShowsTheLiveSceneAndTheRedrawWaits)
{
    events->fireEvent("_p_30", roleList({1, 2}));
    ASSERT_TRUE(timers->isRunning(SelectRoleCtrl::kRefreshTimer));
    Kest::Character* first = topCharacter(ctrl().previews[0].object);
    Kest::Character* second = topCharacter(ctrl().previews[1].object);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The display's own pointer news for the new window (where the pointer stands) is read
    // first: on a loaded machine it can come after the slot's enter below and take the
    // pointer out of the slot again.
    screenshot();

    // The pointer can reach a slot without leaving the one before: only one slot shows the
    // live scene.
    fire(kSlots + "imgRole0Frame", CEGUI::Window::EventMouseEntersArea);
    EXPECT_EQ(property(kSlots + "imgRole0Role", "Image"), "NowRoleImageSet/NowRoleImage");
    fire(kSlots + "imgRole1Frame", CEGUI::Window::EventMouseEntersArea);
    EXPECT_EQ(ctrl().selected, 1);
    EXPECT_TRUE(shown(second));
    EXPECT_FALSE(shown(first));
    EXPECT_EQ(property(kSlots + "imgRole1Role", "Image"), "NowRoleImageSet/NowRoleImage");
    EXPECT_EQ(property(kSlots + "imgRole0Role", "Image"), "RoleSelectImageSet0/RoleSelectImage");
    EXPECT_GT(RolePictures::rigPixels(screenshot(), kSlots + "imgRole1Role"), 200);
    // The redraw leaves the live character alone while a slot is chosen.
    ctrl().onRefreshTimer(5.0f);
    EXPECT_TRUE(shown(second));

    fire(kSlots + "imgRole1Frame", CEGUI::Window::EventMouseLeavesArea);
    EXPECT_EQ(ctrl().selected, -1);
    EXPECT_FALSE(shown(second));
    EXPECT_EQ(property(kSlots + "imgRole1Role", "Image"), "RoleSelectImageSet1/RoleSelectImage");
    // Now it redraws every snapshot and hides every character again.
    second->setVisible(true);
    ctrl().onRefreshTimer(5.0f);
    EXPECT_FALSE(shown(first));
    EXPECT_FALSE(shown(second));
    EXPECT_GT(RolePictures::opaquePixels(ctrl().previews[1].snapshot, 133, 100, 246, 310), 500);
    // An empty slot has no live picture.
    fire(kSlots + "imgRole2Frame", CEGUI::Window::EventMouseEntersArea);
    EXPECT_EQ(ctrl().selected, -1);
    EXPECT_EQ(property(kSlots + "imgRole2Role", "Image"), "");
}

TEST_F(RolePreviewTest, ListsReleaseAndRebuildUnderTheSameNamesAndTheEndLeavesNothing)
{
    // Two roles under one character id: the second gets no character rather than taking
    // the first one's.
    DynamicProperty twins = roleList({1});
    {
        DynamicProperty bag;
        bag.set("Name", PropertyValue(std::string("Twin")));
        bag.set("Level", PropertyValue(1));
        bag.set("RoleID", PropertyValue(1.0));
        RolePictures::describeFigure(bag, 7001.0);
        ByteArray bytes;
        bag.marshalingByteArray(bytes);
        twins.set("Role2", PropertyValue(std::string(bytes.begin(), bytes.end())));
    }
    const std::vector<DynamicProperty> lists = {roleList({1, 2, 3}), roleList({5}), twins, roleList({})};
    for (const DynamicProperty& list : lists) {
        EXPECT_NO_THROW(events->fireEvent("_p_30", list));
        const std::size_t roles = static_cast<std::size_t>(ctrl().roleCount);
        ASSERT_EQ(ctrl().previews.size(), roles);
        for (std::size_t i = 0; i < roles; ++i) {
            EXPECT_TRUE(textureExists("roleTex" + std::to_string(i)));
        }
        EXPECT_FALSE(textureExists("roleTex" + std::to_string(roles)));
        EXPECT_FALSE(imageExists("RoleSelectImageSet" + std::to_string(roles) + "/RoleSelectImage"));
        EXPECT_EQ(ctrl().createPreviews.size(), 4u);
        EXPECT_TRUE(imageExists("CreatRoleImageSet/CreatRoleImage"));
    }
    // The twins: one character for the first, none for the second.
    EXPECT_EQ(manager("SelectRoleCharManager")->getCharacter("Char_7001"), nullptr);
    events->fireEvent("_p_30", twins);
    ASSERT_EQ(ctrl().previews.size(), 2u);
    EXPECT_NE(topCharacter(ctrl().previews[0].object), nullptr);
    EXPECT_FALSE(ctrl().previews[1].object);
    EXPECT_EQ(manager("SelectRoleCharManager")->getCharacter("Char_7001"),
              topCharacter(ctrl().previews[0].object));

    // Back to the login panel: every picture of the list goes, the scenes stay.
    fire(kSlots + "btnCancel", CEGUI::PushButton::EventClicked);
    for (const char* texture : {"roleTex0", "roleTex1"}) {
        EXPECT_FALSE(textureExists(texture)) << texture;
        EXPECT_FALSE(guiTextureExists(texture)) << texture;
    }
    for (const char* image : {"RoleSelectImageSet0/RoleSelectImage", "RoleSelectImageSet1/RoleSelectImage",
                              "NowRoleImageSet/NowRoleImage", "CreatRoleImageSet/CreatRoleImage"}) {
        EXPECT_FALSE(imageExists(image)) << image;
    }
    EXPECT_FALSE(guiTextureExists("SelectRoleTex"));
    EXPECT_FALSE(guiTextureExists("CreatRoleTex"));
    for (const char* name : {"SelectRoleCharManager", "CreatRoleCharManager"}) {
        ASSERT_NE(manager(name), nullptr) << name;
        EXPECT_EQ(manager(name)->getNumCharacters(), 0u) << name;
        EXPECT_EQ(manager(name)->getNumCharacterSets(), 0u) << name;
        EXPECT_EQ(manager(name)->getSceneManager()->getMiscNode().numChildren(), 0u) << name;
    }
    EXPECT_TRUE(textureExists("SelectRoleTex"));
    EXPECT_TRUE(engine->Root().hasSceneManager("SelectRoleOneRenderToTexture"));

    // A list after the release builds again without a clash.
    events->fireEvent("_p_30", roleList({8}));
    EXPECT_NE(topCharacter(ctrl().previews[0].object), nullptr);
    EXPECT_TRUE(imageExists("RoleSelectImageSet0/RoleSelectImage"));

    // The end of the login screen takes scenes, textures, managers and the timer with it.
    delete Login::current();
    for (const char* scene : {"SelectRoleOneRenderToTexture", "CreatRoleOneRenderToTexture"}) {
        EXPECT_FALSE(engine->Root().hasSceneManager(scene)) << scene;
    }
    for (const char* texture : {"SelectRoleTex", "CreatRoleTex", "roleTex0"}) {
        EXPECT_FALSE(textureExists(texture)) << texture;
    }
    EXPECT_EQ(manager("SelectRoleCharManager"), nullptr);
    EXPECT_EQ(manager("CreatRoleCharManager"), nullptr);
    EXPECT_FALSE(timers->hasTimer(SelectRoleCtrl::kRefreshTimer));
    EXPECT_FALSE(imageExists("RoleSelectImageSet0/RoleSelectImage"));

    // And a new login screen makes them all again under the same names.
    new Login(Kest::AString(), false);
    events->fireEvent("_p_30", roleList({1}));
    EXPECT_TRUE(imageExists("RoleSelectImageSet0/RoleSelectImage"));
    EXPECT_GT(RolePictures::rigPixels(screenshot(), kSlots + "imgRole0Role"), 200);
}

TEST_F(RolePreviewTest, TheCreationCharacterFollowsTheRadioGroupsAndTheHairstyle)
{
    events->fireEvent("_p_25", itemInfo("hair-long", "Long hair", kHairFile, kHairFile));
    // The head and the legs show on boys only.
    events->fireEvent("_p_25", itemInfo("head", "Plain head", "", kHeadFile));
    events->fireEvent("_p_25", itemInfo("legs", "Plain legs", "", kLegFile));
    events->fireEvent("_p_30", roleList({}));
    ASSERT_TRUE(gui("SelectCreatRoleRoot/CreatRole")->isVisible());
    ASSERT_EQ(ctrl().createPreviews.size(), 4u);
    EXPECT_EQ(property(kCreate + "imgRole", "Image"), "CreatRoleImageSet/CreatRoleImage");
    std::vector<Kest::Character*> bodies;
    for (int i = 0; i < 4; ++i) {
        auto* figure = dynamic_cast<GameObject2D*>(ctrl().createPreviews[i].get());
        ASSERT_NE(figure, nullptr) << i;
        ASSERT_NE(figure->getCharacter(), nullptr) << i;
        bodies.push_back(figure->getCharacter());
        // Odd tables dress girls: the head item has no picture for them.
        Kest::Character* head = bodies.back()->getChild("BLANK-HEAD");
        if (i % 2 == 0) {
            ASSERT_NE(head, nullptr) << i;
            EXPECT_EQ(head, manager("CreatRoleCharManager")
                                ->getCharacter("Char_" + std::to_string(i) + "|" + kHeadFile + "Part"));
        } else {
            EXPECT_EQ(head, nullptr) << i;
        }
    }

    struct Case {
        const char* race;
        const char* sex;
        int index;
    } cases[] = {{"SelectRaceBack/Race1", "btnFemale", 3},
                 {"SelectRaceBack/Race2", "btnFemale", 1},
                 {"SelectRaceBack/Race2", "btnMale", 0},
                 {"SelectRaceBack/Race1", "btnMale", 2}};
    // The preview's picture as the window shows it.
    const auto picture = [&] {
        const Ogre::Image shot = screenshot();
        const CEGUI::Rectf area = gui(kCreate + "imgRole")->getUnclippedOuterRect().get();
        std::vector<std::uint32_t> pixels;
        for (auto y = static_cast<std::uint32_t>(area.top()); y < static_cast<std::uint32_t>(area.bottom());
             ++y) {
            for (auto x = static_cast<std::uint32_t>(area.left());
                 x < static_cast<std::uint32_t>(area.right()); ++x) {
                pixels.push_back(shot.getColourAt(x, y, 0).getAsRGBA());
            }
        }
        return pixels;
    };
    std::map<int, std::vector<std::uint32_t>> pictures;
    for (const Case& c : cases) {
        dynamic_cast<CEGUI::RadioButton*>(gui(kCreate + c.race))->setSelected(true);
        dynamic_cast<CEGUI::RadioButton*>(gui(kCreate + c.sex))->setSelected(true);
        ASSERT_EQ(2 * ctrl().race + ctrl().sex, c.index);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(shown(bodies[static_cast<std::size_t>(i)]), i == c.index) << c.index << " " << i;
        }
        const Ogre::Image shot = screenshot();
        EXPECT_GT(RolePictures::rigPixels(shot, kCreate + "imgRole"), 200) << c.index;
        pictures[c.index] = picture();
        // The chosen buttons wear the gold mark, the others none: the stock grey mark read
        // as the unchosen one.
        for (const char* button : {"SelectRaceBack/Race1", "SelectRaceBack/Race2", "btnMale", "btnFemale"}) {
            const CEGUI::Rectf area = gui(kCreate + button)->getUnclippedOuterRect().get();
            int gold = 0;
            for (auto y = static_cast<std::uint32_t>(area.top());
                 y < static_cast<std::uint32_t>(area.bottom()); ++y) {
                for (auto x = static_cast<std::uint32_t>(area.left());
                     x < static_cast<std::uint32_t>(area.left()) + 14; ++x) {
                    const Ogre::ColourValue p = shot.getColourAt(x, y, 0);
                    gold += p.r > 0.45f && p.g > 0.4f && p.b < 0.3f && p.r > p.b + 0.25f;
                }
            }
            const bool chosen = std::string(button) == c.race || std::string(button) == c.sex;
            EXPECT_EQ(gold > 4, chosen) << c.index << " " << button << " " << gold;
        }
    }
    // The figure the player sees follows the choice: a boy wears the legs a girl does not.
    EXPECT_NE(pictures[2], pictures[3]) << "the preview shows the same figure for both sexes";
    EXPECT_NE(pictures[0], pictures[1]) << "the preview shows the same figure for both sexes";

    // Hairstyle 1 is the long hair; hairstyle 2 is not in the cache and takes the hair off.
    const std::string longHair = "Char_2|" + std::string(kHairFile) + "Part";
    ctrl().hair = 2;
    fire(kCreate + "btnHairLeft", CEGUI::PushButton::EventClicked);
    EXPECT_EQ(ctrl().hair, 1);
    EXPECT_EQ(std::string(gui(kCreate + "txtHair")->getText().c_str()), "Long hair");
    EXPECT_EQ(bodies[2]->getChild("BLANK-FHAIR"), manager("CreatRoleCharManager")->getCharacter(longHair));
    EXPECT_NE(bodies[2]->getChild("BLANK-FHAIR"), nullptr);
    fire(kCreate + "btnHairRight", CEGUI::PushButton::EventClicked);
    EXPECT_EQ(ctrl().hair, 2);
    EXPECT_EQ(bodies[2]->getChild("BLANK-FHAIR"), nullptr);
    EXPECT_EQ(manager("CreatRoleCharManager")->getCharacter(longHair), nullptr);
    EXPECT_TRUE(shown(bodies[2]));
}

} // namespace
