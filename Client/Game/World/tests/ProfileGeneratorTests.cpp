// Portraits of the generated newbie rig, rendered off screen with the GL render system under
// the display: the cut-out and its images, the PNG data address, and the cache with windows
// that still show what it would let go of.
#include "CharacterManager.h"
#include "CharacterRig.h"
#include "ProfileGenerator.h"
#include "PropertyValue.h"
#include "UITestSupport.h"

#include <OgreRenderSystem.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreTextureManager.h>

#include <cmath>
#include <iterator>
#include <vector>
#include <stdexcept>
#include <string>

namespace {

using QorContent::CharacterRig::NEWBIE_MOTHERBOARD;
using QorContent::CharacterRig::NEWBIE_PARTS;

class Portraits : public UITest::UIFixture {
protected:
    Portraits()
    {
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + "/" + QorContent::CharacterRig::FOLDER,
                                   "FileSystem", "QorCharacters");
        groups.initialiseResourceGroup("QorCharacters");
    }

    // The dressed newbie; `hair` names a hair part, a missing one being skipped.
    static DynamicProperty hero(double id, const std::string& hair = NEWBIE_PARTS[1].file)
    {
        DynamicProperty d;
        d.set("Motherboard", PropertyValue(std::string(NEWBIE_MOTHERBOARD)));
        d.set("CharID", PropertyValue(id));
        d.set("Name", PropertyValue("hero " + std::to_string(id)));
        for (const auto& part : NEWBIE_PARTS) {
            const std::string file = part.file;
            const std::string slot = file.substr(6, file.find('_', 6) - 6);
            d.set(slot, PropertyValue(slot == "Hair" ? hair : file));
        }
        return d;
    }
    static std::string keyOf(const DynamicProperty& d, bool weapons)
    {
        DynamicProperty bag;
        return ProfileGenerator::makePortraitKey(d, bag, weapons);
    }
    static bool defined(const std::string& image)
    {
        return CEGUI::ImageManager::getSingleton().isDefined(UITest::utf8(image));
    }
    static CEGUI::Sizef imageSize(const std::string& image)
    {
        return CEGUI::ImageManager::getSingleton().get(UITest::utf8(image)).getRenderedSize();
    }
    CEGUI::Window* showIn(const std::string& property)
    {
        CEGUI::Window* w = CEGUI::WindowManager::getSingleton().createWindow("Skined/StaticImage");
        sheet->addChild(w);
        w->setArea(
            CEGUI::URect(CEGUI::UDim(0, 10), CEGUI::UDim(0, 10), CEGUI::UDim(0, 126), CEGUI::UDim(0, 175)));
        Kest::GUICompat::setProperty(w, "Image", UITest::utf8(property));
        return w;
    }

    Kest::CharacterManagerRegistry registry;
};

TEST_F(Portraits, TheDataAddressIsTheWholePortraitWithTheFigureInItsHalfBodyArea)
{
    ProfileGenerator generator;
    const DynamicProperty d = hero(7);
    const std::string uri = generator.getPortraitDataUri(d);
    const std::string prefix = "data:image/png;base64,";
    ASSERT_EQ(prefix, uri.substr(0, prefix.size()));
    // Rendered with weapons, and encoded once.
    EXPECT_TRUE(generator.hasPortrait(keyOf(d, true)));
    EXPECT_EQ(1u, generator.portraitCount());
    EXPECT_EQ(uri, generator.getPortraitDataUri(hero(8)));
    EXPECT_EQ(1u, generator.portraitCount());

    const std::string png = base64Decode(uri.data() + prefix.size(), uri.size() - prefix.size());
    ASSERT_EQ(std::string("\x89PNG", 4), png.substr(0, 4));
    Ogre::DataStreamPtr stream(
        new Ogre::MemoryDataStream(const_cast<char*>(png.data()), png.size(), false, true));
    Ogre::Image image;
    image.load(stream, "png");
    ASSERT_EQ(128u, image.getWidth());
    ASSERT_EQ(256u, image.getHeight());
    int inside = 0;
    int outside = 0;
    for (unsigned y = 0; y < 256; ++y) {
        for (unsigned x = 0; x < 128; ++x) {
            if (image.getColourAt(x, y, 0).a > 0.5f) {
                const bool inHalfBody = x >= 6 && x < 122 && y >= 61 && y < 226;
                ++(inHalfBody ? inside : outside);
            }
        }
    }
    // The figure stands in the half-body area over a transparent ground: a good part of it
    // is covered, and the corners of the render are clear.
    EXPECT_GT(inside, 116 * 165 / 20);
    EXPECT_EQ(0.0f, image.getColourAt(0, 0, 0).a);
    EXPECT_EQ(0.0f, image.getColourAt(127, 255, 0).a);
    EXPECT_LT(outside, inside);
    // Nothing of the render is left behind; the scene holds no character between requests.
    const std::string key = keyOf(d, true);
    EXPECT_FALSE(Ogre::TextureManager::getSingleton().resourceExists(key + "_prof", "General"));
    EXPECT_TRUE(Ogre::TextureManager::getSingleton().resourceExists(key + "_prof_copy", "General"));
    EXPECT_EQ(0u, registry.getManager(ProfileGenerator::kManagerName)->getNumCharacters());
}

// CEGUI's renderer draws the game window's GUI at the end of each frame and leaves the render
// system clipping to the last area it drew, in the city often a bar far from the top left
// corner. A portrait asked for between frames, as the city's dialogs ask for them, still
// shows the whole figure.
TEST_F(Portraits, APortraitDrawnAfterTheGUIClippedElsewhereShowsTheWholeFigure)
{
    struct Case {
        const char* clipping;
        bool on;
        long left, top, right, bottom;
    } cases[] = {
        {"none", false, 0, 0, 0, 0},
        {"to a bar in the render's corner", true, 0, 0, 150, 30},
        {"to a bar far from it, as the city's menu bar", true, 600, 560, 750, 590},
    };
    ProfileGenerator generator;
    Ogre::RenderSystem& system = *Ogre::Root::getSingleton().getRenderSystem();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ASSERT_NO_FATAL_FAILURE(render(1));
        system.setScissorTest(c.on, Ogre::Rect(c.left, c.top, c.right, c.bottom));
        // A look of its own in each case (one part left off), so that each is drawn anew.
        DynamicProperty d = hero(20 + double(i));
        const std::string file = NEWBIE_PARTS[i].file;
        d.set(file.substr(6, file.find('_', 6) - 6), PropertyValue(std::string()));
        const std::string uri = generator.getPortraitDataUri(d);
        const std::string png = base64Decode(uri.data() + 22, uri.size() - 22);
        Ogre::DataStreamPtr stream(
            new Ogre::MemoryDataStream(const_cast<char*>(png.data()), png.size(), false, true));
        Ogre::Image image;
        image.load(stream, "png");
        int figure = 0;
        for (unsigned y = 61; y < 226; ++y) {
            for (unsigned x = 6; x < 122; ++x) {
                figure += image.getColourAt(x, y, 0).a > 0.5f;
            }
        }
        EXPECT_GT(figure, 116 * 165 / 20) << "clipping " << c.clipping;
        system.setScissorTest(false);
    }
}

// A click in the city is taken while the frame is queued, before the GUI draws, and the state
// panel asks for the clicked figure's portrait there and then: the GUI still finds the game
// window's viewport to draw into.
TEST_F(Portraits, APortraitAskedForInTheMiddleOfAFrameLeavesTheGUIItsViewport)
{
    ProfileGenerator generator;
    ASSERT_NO_FATAL_FAILURE(render(1));
    Ogre::RenderSystem& system = *Ogre::Root::getSingleton().getRenderSystem();
    Ogre::Viewport* window = f.engine->GetWindow().getViewport(0);
    system._setViewport(window);
    generator.getPortrait(hero(40), false);
    EXPECT_EQ(window, system._getViewport());
    EXPECT_NO_THROW(CEGUI::System::getSingleton().renderAllGUIContexts());
    ASSERT_NO_FATAL_FAILURE(render(1));
}

TEST_F(Portraits, OneImageSetPerAppearanceWithTheHalfBodyIconAndFace)
{
    ProfileGenerator generator;
    const DynamicProperty d = hero(1);
    const std::string key = keyOf(d, false);
    const std::string image = generator.getPortrait(d, false);
    EXPECT_EQ("set:" + key + "_profset image:" + key + "_prof", image);
    const std::string set = key + "_profset/" + key;
    struct Case {
        const char* suffix;
        float w, h;
    } cases[] = {{"_prof", 116, 165}, {"_prof_icon", 64, 64}, {"_prof_face", 64, 48}};
    for (const Case& c : cases) {
        ASSERT_TRUE(defined(set + c.suffix)) << c.suffix;
        EXPECT_EQ(CEGUI::Sizef(c.w, c.h), imageSize(set + c.suffix)) << c.suffix;
    }
    EXPECT_EQ(Kest::GUICompat::convertImageReference(UITest::utf8(image + "_icon")),
              UITest::utf8(set + "_prof_icon"));

    // Another character who looks the same shares it; a weapon counts only when asked for.
    DynamicProperty armed = hero(2);
    armed.set("Weapon", PropertyValue(std::string("Zazor_Weapon_Sword.c")));
    EXPECT_EQ(image, generator.getPortrait(hero(2), false));
    EXPECT_EQ(image, generator.getPortrait(armed, false));
    EXPECT_EQ(1u, generator.portraitCount());
    const std::string withSword = generator.getPortrait(armed, true);
    EXPECT_NE(image, withSword);
    EXPECT_EQ(2u, generator.portraitCount());

    // Without a motherboard file or an id nothing is drawn.
    for (const char* missing : {"Motherboard", "CharID"}) {
        DynamicProperty bad = hero(3, "Zazor_Hair_Other.c");
        bad.remove(missing);
        EXPECT_THROW(generator.getPortrait(bad, false), std::exception) << missing;
    }
    DynamicProperty mistyped = hero(3, "Zazor_Hair_Other.c");
    mistyped.set("Motherboard", PropertyValue(5.0));
    EXPECT_THROW(generator.getPortrait(mistyped, false), std::exception);
    EXPECT_EQ(2u, generator.portraitCount());
    // A part named by a number is left off, with one line.
    mistyped = hero(3);
    mistyped.set("Cap", PropertyValue(5.0));
    f.log->clear();
    generator.getPortrait(mistyped, false);
    EXPECT_EQ(3u, generator.portraitCount());
    std::size_t lines = 0;
    for (const auto& line : f.log->lines()) {
        lines += line.text.find("\"Cap\" is not a text") != std::string::npos;
    }
    EXPECT_EQ(1u, lines);
    EXPECT_EQ(0u, registry.getManager(ProfileGenerator::kManagerName)->getNumCharacters());
}

// The icon (state panel, tavern) and the face (character buttons) are cut around the head:
// drawn at their own size, each shows the face's skin with the chin above its lower edge and
// nothing of the figure on its top row, so neither a helmet's plume nor the chin is cut off.
TEST_F(Portraits, TheIconAndTheFaceShowTheWholeHead)
{
    ProfileGenerator generator;
    const std::string image = generator.getPortrait(hero(5), false);
    struct Case {
        const char* suffix;
        int w, h;
    } cases[] = {{"_icon", 64, 64}, {"_face", 64, 48}};
    std::vector<CEGUI::Window*> shown;
    int left = 10;
    for (const Case& c : cases) {
        CEGUI::Window* w = CEGUI::WindowManager::getSingleton().createWindow("Skined/StaticImage");
        sheet->addChild(w);
        w->setProperty("FrameEnabled", "False");
        w->setProperty("BackgroundEnabled", "False");
        w->setArea(CEGUI::URect(CEGUI::UDim(0, static_cast<float>(left)), CEGUI::UDim(0, 10),
                                CEGUI::UDim(0, static_cast<float>(left + c.w)), CEGUI::UDim(0, 10.0f + c.h)));
        Kest::GUICompat::setProperty(w, "Image", UITest::utf8(image + c.suffix));
        shown.push_back(w);
        left += c.w + 20;
    }
    ASSERT_NO_FATAL_FAILURE(render(2));
    const Ogre::Image shot = screenshot();
    const Ogre::ColourValue background = shot.getColourAt(2, 2, 0);
    left = 10;
    for (const Case& c : cases) {
        int skin = 0;
        int chin = -1;
        int topRow = 0;
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                const Ogre::ColourValue p = shot.getColourAt(static_cast<std::size_t>(left + x),
                                                             static_cast<std::size_t>(10 + y), 0);
                if (std::abs(p.r - 236 / 255.0f) < 0.03f && std::abs(p.g - 192 / 255.0f) < 0.03f &&
                    std::abs(p.b - 150 / 255.0f) < 0.03f) {
                    ++skin;
                    chin = y;
                }
                if (y == 0 && p != background) {
                    ++topRow;
                }
            }
        }
        EXPECT_GT(skin, 60) << c.suffix << ": the face is not in the image";
        EXPECT_LT(chin, c.h - 1) << c.suffix << ": the chin is cut off";
        EXPECT_EQ(0, topRow) << c.suffix << ": the top of the head is cut off";
        left += c.w + 20;
    }
}

TEST_F(Portraits, AShownPortraitOutlivesItsEvictionAndTheGenerator)
{
    auto generator = std::make_unique<ProfileGenerator>(3);
    const DynamicProperty shown = hero(1, "Zazor_Hair_A.c");
    CEGUI::Window* window = showIn(generator->getPortrait(shown, false));
    generator->keptCharacterIds[2.0] = std::string();
    const DynamicProperty kept = hero(2, "Zazor_Hair_B.c");
    generator->getPortrait(kept, false);
    render();
    // Past the capacity, the one nobody shows or keeps goes; the shown and the kept stay.
    for (const char* hair : {"Zazor_Hair_C.c", "Zazor_Hair_D.c", "Zazor_Hair_E.c"}) {
        generator->getPortrait(hero(3, hair), false);
        render();
    }
    EXPECT_TRUE(generator->hasPortrait(keyOf(shown, false)));
    EXPECT_TRUE(generator->hasPortrait(keyOf(kept, false)));
    EXPECT_FALSE(generator->hasPortrait(keyOf(hero(3, "Zazor_Hair_C.c"), false)));
    EXPECT_FALSE(generator->hasPortrait(keyOf(hero(3, "Zazor_Hair_D.c"), false)));
    EXPECT_EQ(3u, generator->portraitCount());
    EXPECT_TRUE(defined(keyOf(shown, false) + "_profset/" + keyOf(shown, false) + "_prof"));

    // Once the window shows something else, the portrait can go.
    window->setProperty("Image", "");
    generator->getPortrait(hero(3, "Zazor_Hair_F.c"), false);
    EXPECT_FALSE(generator->hasPortrait(keyOf(shown, false)));

    // The generator goes while a window still shows one of its portraits: the window lets go.
    Kest::GUICompat::setProperty(window, "Image", UITest::utf8(generator->getPortrait(kept, false)));
    generator.reset();
    EXPECT_EQ("", UITest::str(window->getProperty("Image")));
    render();
}

} // namespace
