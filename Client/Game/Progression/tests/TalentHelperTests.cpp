// Talent icons on the real skin with its generated images and the "Talent" animation:
// sizes, images and looks per kind, clicks through injected input, and the talent sound
// played by the interface sounds on OpenAL Soft's null output.
#include "UITestSupport.h"

#include "AudioFixtures.h"
#include "AudioManager.h"
#include "AudioTestSupport.h"
#include "DescHelper.h"
#include "TalentHelper.h"
#include "UISound.h"

#include <OgreResourceGroupManager.h>

#include <cmath>
#include <limits>

using namespace UITest;

namespace {

// The names of the resources opened since the last clear: the sounds that played.
class OpenedResources : public Ogre::ResourceLoadingListener {
public:
    // Only the name is noted, and the stream is passed on untouched. A sound counts as played when
    // its file is opened.
    void resourceStreamOpened(const Ogre::String& name, const Ogre::String&, Ogre::Resource*,
                              Ogre::DataStreamPtr&) override
    {
        names.push_back(name);
    }
    std::vector<std::string> names;
};

// Runs the icons with real audio and the real interface sounds. Clicks are seen in two places: the
// events that reach record, and the sound files that Ogre opens.
class TalentHelperTest : public UIFixture {
protected:
    static void SetUpTestSuite()
    {
        // Static, so that the folder with the configuration outlives the single tests, each of
        // which starts its own AudioManager.
        static AudioFixtures::TempDir config;
        AudioFixtures::configureOpenAl(config, "");
    }

    TalentHelperTest()
    {
        sounds.write("sk1.wav", toneWav(0.05));
        sounds.write("cl.wav", toneWav(0.05));
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        // The sounds are found by name through the default resource group, so the folder must be
        // registered before anything plays.
        groups.addResourceLocation(sounds.path(), "FileSystem",
                                   Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
        // Ogre holds a plain pointer to this one listener, so the destructor has to take it out
        // before the member goes.
        groups.setLoadingListener(&opened);
        audio = std::make_unique<Kest::AudioManager>();
        EXPECT_TRUE(audio->init(0));
        // Made after the audio manager and released before it, because it plays through it.
        uiSound = std::make_unique<UISound>();
        events->subscribe("UI_Try_Click_Star", this, MemberCallback(this, &TalentHelperTest::record));
    }
    ~TalentHelperTest() override
    {
        // Without this the event system would keep a callback into a destroyed fixture.
        events->unsubscribeAll(this);
        uiSound.reset();
        audio.reset();
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.setLoadingListener(nullptr);
        // The group outlives the test, so the location is removed while the temporary folder still
        // exists.
        groups.removeResourceLocation(sounds.path(), Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
    }
    int record(const std::string&, const DynamicProperty& args)
    {
        clicked.push_back(args.get("starName").getString());
        return 0;
    }
    // The icon on the sheet at (x, y), shown.
    CEGUI::Window* placed(const TalentStar& star, float x, float y)
    {
        CEGUI::Window* icon = talents.createTalentIcon(star);
        sheet->addChild(icon);
        icon->setPosition(CEGUI::UVector2(CEGUI::UDim(0, x), CEGUI::UDim(0, y)));
        // createTalentIcon returns a hidden icon without a parent. It takes no clicks until it is
        // on the sheet and shown.
        icon->show();
        return icon;
    }
    // The parts are found by their path, for example "TalentsCollection/Open/Highlight". An empty
    // suffix gives the icon itself. A missing part fails the test, and the caller still receives
    // null.
    static CEGUI::Window* part(const std::string& star, const std::string& suffix)
    {
        CEGUI::Window* w = window("TalentsCollection/" + star + suffix);
        EXPECT_NE(w, nullptr) << star << suffix;
        return w;
    }
    static std::string property(const std::string& star, const std::string& suffix, const char* name)
    {
        CEGUI::Window* w = part(star, suffix);
        return w ? str(w->getProperty(name)) : "<none>";
    }
    // Counts only the talent sound. Other files opened by a click or by the skin are left out.
    std::vector<std::string> sk1Played() const
    {
        std::vector<std::string> out;
        for (const std::string& name : opened.names) {
            if (name == "sk1.wav") {
                out.push_back(name);
            }
        }
        return out;
    }

    AudioFixtures::TempDir sounds;
    OpenedResources opened;
    std::unique_ptr<Kest::AudioManager> audio;
    std::unique_ptr<UISound> uiSound;
    TalentHelper talents;
    std::vector<std::string> clicked;
};

const char* const kFull = "tl:FFFFFFFF tr:FFFFFFFF bl:FFFFFFFF br:FFFFFFFF";
// Each colour channel at 7F, about half of FF, with full alpha: the icon is darkened but not
// see-through.
const char* const kHalf = "tl:FF7F7F7F tr:FF7F7F7F bl:FF7F7F7F br:FF7F7F7F";

} // namespace

TEST_F(TalentHelperTest, IconsTakeSideImagesAndPartsFromTheKind)
{
    struct Case {
        // The kind arrives as a float and is cut to a whole number: 2.9 counts as kind 2, with the
        // large side and the yellow images.
        float type;
        const char* icon;
        float side;
        const char* back;
        const char* blink;
        const char* hover;
        const char* pushed;
        const char* shownIcon;
    };
    // NaN and 1e30 have no int value, and casting them to one is undefined in C++. Both must end
    // up as an unknown kind.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {1.0f, "set:TalentIcons image:Might", 54.0f, "qorDefaultSpec2/TalentIconBack",
         "qorDefaultSpec2/TalentBlink", "qorDefaultSpec2/TalentIconHover", "qorDefaultSpec2/TalentIconClick",
         "TalentIcons/Might"},
        {2.9f, "set:TalentIcons image:Guard", 67.5f, "qorDefaultSpec3/TalentIconBackYellow",
         "qorDefaultSpec3/TalentBlinkYellow", "qorDefaultSpec3/TalentIconHoverYellow",
         "qorDefaultSpec3/TalentIconClickYellow", "TalentIcons/Guard"},
        {3.0f, "set:TalentIcons image:Focus", 54.0f, "qorDefaultSpec2/TalentIconBackBlue",
         "qorDefaultSpec2/TalentBlinkBlue", "qorDefaultSpec2/TalentIconHoverBlue",
         "qorDefaultSpec2/TalentIconClickBlue", "TalentIcons/Focus"},
        // Unknown kinds have no frame images; an icon the skin lacks stays empty.
        {7.0f, "set:TalentIcons image:Swift", 54.0f, "", "", "", "", "TalentIcons/Swift"},
        {nan, "set:NoSuchSet image:Nothing", 54.0f, "", "", "", "", ""},
        {1e30f, "", 54.0f, "", "", "", "", ""},
    };
    // Made before the icons, since the loop looks up an entry for each star in its cache.
    DescHelper descriptions;
    int n = 0;
    for (const Case& c : cases) {
        // Each case needs its own name, because a star that already has an icon gets the same one
        // back.
        const std::string star = "S" + std::to_string(n++);
        SCOPED_TRACE(star);
        CEGUI::Window* icon = talents.createTalentIcon({star, c.icon, c.type});
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(str(Kest::GUICompat::fullName(icon)), "TalentsCollection/" + star);
        EXPECT_EQ(icon->getSize(), CEGUI::USize(CEGUI::UDim(0, c.side), CEGUI::UDim(0, c.side)));
        EXPECT_EQ(icon->getPosition(), CEGUI::UVector2(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0)));
        EXPECT_FALSE(icon->isVisible());
        EXPECT_TRUE(icon->isAlwaysOnTop());

        // The parts in order of adding, with their IDs and insets.
        const char* suffixes[] = {"/Back", "/Blink", "/Icon", "/Highlight"};
        // Insets in pixels, which the icon stores as a share of its side. The back of a 54 pixel
        // icon starts at 4 / 54 = 0.074 and is 1 - 2 * 0.074 = 0.852 wide.
        const float insets[] = {4, 0, 11, 7};
        ASSERT_EQ(icon->getChildCount(), 4u);
        for (unsigned int i = 0; i < 4; ++i) {
            CEGUI::Window* child = icon->getChildAtIdx(i);
            EXPECT_EQ(child, part(star, suffixes[i]));
            EXPECT_EQ(child->getID(), i + 1);
            const float offset = insets[i] / c.side;
            EXPECT_FLOAT_EQ(child->getXPosition().d_scale, offset) << suffixes[i];
            EXPECT_FLOAT_EQ(child->getWidth().d_scale, 1 - 2 * offset) << suffixes[i];
            // Only the highlight, the last part, takes the mouse. The three before it let it
            // through, so hover and click images and the clicks have one owner.
            EXPECT_EQ(child->isMousePassThroughEnabled(), i < 3) << suffixes[i];
        }
        EXPECT_FALSE(part(star, "/Blink")->isVisible());
        EXPECT_EQ(property(star, "/Back", "Image"), c.back);
        EXPECT_EQ(property(star, "/Blink", "Image"), c.blink);
        EXPECT_EQ(property(star, "/Icon", "Image"), c.shownIcon);
        EXPECT_EQ(property(star, "/Highlight", "HoverImage"), c.hover);
        EXPECT_EQ(property(star, "/Highlight", "PushedImage"), c.pushed);
        EXPECT_EQ(property(star, "/Highlight", "MouseCursorImage"), "qorDefault/MouseHandCursor");
        CEGUI::Window* highlight = part(star, "/Highlight");
        // The enabled state and the star's name are kept as strings on the highlight, the window
        // that receives the click.
        EXPECT_EQ(str(highlight->getUserString("TalentEnable")), "False");
        EXPECT_EQ(str(highlight->getUserString("StarName")), star);
        EXPECT_EQ(str(highlight->getUserString("DescHelper/ID")), "Talent/" + star);
        EXPECT_TRUE(descriptions.getCache().at("Talent/" + star).alwaysRefresh);

        // Asked again, even with another kind, the star keeps its icon.
        EXPECT_EQ(talents.createTalentIcon({star, "", 2.0f}), icon);
        // Kind 2 would make a side of 67.5, so an unchanged 54 shows that the second request did
        // not restyle the icon.
        EXPECT_EQ(icon->getSize().d_width, CEGUI::UDim(0, c.side));
        CEGUI::WindowManager::getSingleton().destroyWindow(icon);
    }
}

TEST_F(TalentHelperTest, ClicksFireTheStarAndSoundOnlyWhileEnabled)
{
    placed({"Open", "set:TalentIcons image:Might", 1.0f}, 100, 100);
    placed({"Shut", "set:TalentIcons image:Guard", 2.0f}, 300, 100);
    talents.enableTalent("Open");

    click(part("Open", "/Highlight"));
    EXPECT_EQ(clicked, std::vector<std::string>{"Open"});
    EXPECT_EQ(sk1Played().size(), 1u);

    click(part("Shut", "/Highlight"));
    // The event is fired for a talent that is not enabled as well. Whether a click learns anything
    // is decided by the listener, not by the icon.
    EXPECT_EQ(clicked, (std::vector<std::string>{"Open", "Shut"}));
    EXPECT_EQ(sk1Played().size(), 1u) << "a talent that is not enabled is silent";

    talents.setIconNormal("Open");
    click(part("Open", "/Highlight"));
    EXPECT_EQ(clicked.size(), 3u);
    EXPECT_EQ(sk1Played().size(), 1u) << "the normal look takes the enabled state away";

    // Without the interface sounds the click still reaches the chart.
    talents.enableTalent("Shut");
    // Shut is enabled at this point, so the silence that follows comes from the missing interface
    // sounds alone.
    uiSound.reset();
    click(part("Shut", "/Highlight"));
    EXPECT_EQ(clicked.size(), 4u);
    EXPECT_EQ(sk1Played().size(), 1u);
}

TEST_F(TalentHelperTest, EnabledTalentsBlinkTogetherWithOneAnimationEach)
{
    placed({"A", "set:TalentIcons image:Might", 1.0f}, 100, 100);
    placed({"B", "set:TalentIcons image:Guard", 3.0f}, 200, 100);
    // With nothing enabled there is nothing to start.
    talents.startBlink();
    talents.stopBlink();
    EXPECT_TRUE(talents.getAnimations().empty());

    talents.enableTalent("A");
    // The second call for A must find the animation it already has, or there would be three
    // instances instead of two.
    talents.enableTalent("A");
    talents.enableTalent("B");
    ASSERT_EQ(talents.getAnimations().size(), 2u);
    // The animations are keyed by the star's name with "_Anime" added.
    CEGUI::AnimationInstance* a = talents.getAnimations().at("A_Anime");
    // The animation works on the blink frame only, so the back and the icon keep their alpha while
    // it fades.
    EXPECT_EQ(a->getTarget(), static_cast<CEGUI::PropertySet*>(part("A", "/Blink")));
    EXPECT_EQ(str(a->getDefinition()->getName()), "Talent");
    EXPECT_TRUE(part("A", "/Blink")->isVisible());
    EXPECT_EQ(str(part("A", "/Highlight")->getUserString("TalentEnable")), "True");
    EXPECT_FALSE(a->isRunning()) << "enabling does not start the blink";

    talents.startBlink();
    EXPECT_TRUE(a->isRunning());
    EXPECT_TRUE(talents.getAnimations().at("B_Anime")->isRunning());
    // The animations are stepped by hand, 0.6 seconds in two steps, so the result does not depend
    // on real time.
    CEGUI::AnimationManager::getSingleton().autoStepInstances(0.3f);
    CEGUI::AnimationManager::getSingleton().autoStepInstances(0.3f);
    EXPECT_LT(part("A", "/Blink")->getAlpha(), 0.5f) << "the frame fades as it blinks";
    talents.stopBlink();
    EXPECT_FALSE(a->isRunning());

    talents.setIconDisabled("A");
    // Disabling undoes what enabling did: the animation is removed, the frame is hidden and the
    // flag goes back to "False". It also darkens the back and the icon.
    EXPECT_EQ(talents.getAnimations().count("A_Anime"), 0u);
    EXPECT_FALSE(part("A", "/Blink")->isVisible());
    EXPECT_EQ(str(part("A", "/Highlight")->getUserString("TalentEnable")), "False");
    EXPECT_EQ(property("A", "/Back", "ImageColours"), kHalf);
    EXPECT_EQ(property("A", "/Icon", "ImageColours"), kHalf);
    EXPECT_EQ(property("A", "/Highlight", "PushedImage"), "qorDefaultSpec2/TalentIconClick");

    // Both looks set the first kind's pushed image, whatever the star's kind.
    talents.setIconNormal("B");
    // A's animation went when it was disabled and B's goes now, so none is left.
    EXPECT_TRUE(talents.getAnimations().empty());
    EXPECT_EQ(property("B", "/Back", "ImageColours"), kFull);
    EXPECT_EQ(property("B", "/Icon", "ImageColours"), kFull);
    // B is of kind 3, yet it gets the plain image and not the blue one. The normal look uses the
    // hover image for pushed, while the disabled look above uses the click image.
    EXPECT_EQ(property("B", "/Highlight", "PushedImage"), "qorDefaultSpec2/TalentIconHover");

    // An enabled talent whose icon goes away takes its animation with it; blinking the
    // rest stays safe.
    talents.enableTalent("B");
    // The empty suffix destroys the whole icon, and with it the blink frame that the animation
    // points to. An entry left behind would make the next startBlink work on a dead window.
    CEGUI::WindowManager::getSingleton().destroyWindow(part("B", ""));
    EXPECT_TRUE(talents.getAnimations().empty());
    talents.startBlink();
    CEGUI::AnimationManager::getSingleton().autoStepInstances(0.3f);

    // A star without an icon is logged and left alone.
    talents.enableTalent("Missing");
    talents.setIconDisabled("Missing");
    EXPECT_TRUE(talents.getAnimations().empty());
}

TEST_F(TalentHelperTest, TheGeneratedImagesDraw)
{
    // The large icon's centre shows the talent's own icon; its rim shows the yellow back.
    placed({"Drawn", "set:TalentIcons image:Might", 2.0f}, 200, 200);
    // The pointer is moved well off the icon, so that no hover image lies over the pixels read
    // below.
    Kest::GUICompat::context().injectMousePosition(700, 500);
    render();
    const Ogre::Image shot = screenshot("talent_icon.png");
    // The large icon has a side of 67.5, so its centre lies at 200 + 33.75, about pixel 234.
    const Ogre::ColourValue centre = shot.getColourAt(234, 234, 0);
    EXPECT_GT(centre.r, 0.7f);
    EXPECT_LT(centre.g, 0.45f);
    EXPECT_LT(centre.b, 0.35f);
    // Six pixels below the icon's top edge. The back begins 4 pixels in, the highlight 7 and the
    // talent's own icon 11, so only the back is drawn here.
    const Ogre::ColourValue rim = shot.getColourAt(234, 206, 0);
    EXPECT_GT(rim.r, 0.8f);
    EXPECT_GT(rim.g, 0.6f);
    EXPECT_LT(rim.b, 0.4f);
}
