/*
 * Builds the clickable icons of talent stars and switches their look and blinking. An icon is a
 * window named after its star with four children, and the later calls find those children again by
 * name, so createTalentIcon has to come before them. enableTalent registers an animation for the
 * blink child, startBlink and stopBlink run over the registered ones, and disableTalent removes
 * one. setIconNormal and setIconDisabled go through disableTalent, so a star that should blink
 * must be enabled after its look is set. Clicks leave as an event carrying the star's name.
 */
#include "TalentHelper.h"

#include "DescHelper.h"
#include "EngineLog.h"
#include "GUICompat.h"
#include "LayoutLoader.h"
#include "UISound.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

#include <limits>

const char* const TalentHelper::kAnimation = "Talent";

namespace {

const char* const kCollection = "TalentsCollection/";
const char* const kColoursNormal = "tl:FFFFFFFF tr:FFFFFFFF bl:FFFFFFFF br:FFFFFFFF";
const char* const kColoursDisabled = "tl:FF7F7F7F tr:FF7F7F7F bl:FF7F7F7F br:FF7F7F7F";
const char* const kPushedNormal = "set:qorDefaultSpec2 image:TalentIconHover";
const char* const kPushedDisabled = "set:qorDefaultSpec2 image:TalentIconClick";

struct KindImages {
    const char* back;
    const char* blink;
    const char* hover;
    const char* click;
};

// Kinds 1 to 3 have their own pictures. Any other kind, including the 0 that kindOf gives for an
// unusable number, gets empty image names, and the icon is still built with all its parts.
KindImages imagesOf(int kind)
{
    switch (kind) {
    case 1:
        return {"set:qorDefaultSpec2 image:TalentIconBack", "set:qorDefaultSpec2 image:TalentBlink",
                "set:qorDefaultSpec2 image:TalentIconHover", "set:qorDefaultSpec2 image:TalentIconClick"};
    case 2:
        return {"set:qorDefaultSpec3 image:TalentIconBackYellow",
                "set:qorDefaultSpec3 image:TalentBlinkYellow",
                "set:qorDefaultSpec3 image:TalentIconHoverYellow",
                "set:qorDefaultSpec3 image:TalentIconClickYellow"};
    case 3:
        return {"set:qorDefaultSpec2 image:TalentIconBackBlue", "set:qorDefaultSpec2 image:TalentBlinkBlue",
                "set:qorDefaultSpec2 image:TalentIconHoverBlue",
                "set:qorDefaultSpec2 image:TalentIconClickBlue"};
    default:
        return {"", "", "", ""};
    }
}

// n pixels in from each side of a square of the given side, kept in proportion when the
// icon is resized.
void inset(CEGUI::Window* window, float pixels, float side)
{
    // Both values are shares of the parent: 4 pixels in a side of 64 give an offset of 0.0625 and
    // an extent of 0.875.
    const float offset = pixels / side;
    const float extent = 1.0f - 2.0f * pixels / side;
    window->setPosition(CEGUI::UVector2(CEGUI::UDim(offset, 0), CEGUI::UDim(offset, 0)));
    window->setSize(CEGUI::USize(CEGUI::UDim(extent, 0), CEGUI::UDim(extent, 0)));
}

CEGUI::Window* addImage(CEGUI::Window* icon, const std::string& name, const char* suffix, unsigned int id,
                        const std::string& image)
{
    CEGUI::Window* child =
        Kest::GUICompat::createWindow("Skined/StaticImage", utf8ToCEGUIString(name + suffix), icon);
    child->setID(id);
    child->setProperty("FrameEnabled", "False");
    setImageProperty(child, "Image", image);
    // The pictures let the mouse through, so they do not take hovering and clicks away from the
    // highlight button.
    child->setMousePassThroughEnabled(true);
    return child;
}

} // namespace

// The shared pointer to this object is what the window handlers hold. The destructor nulls its
// content, so a window destroyed later finds no helper instead of a dangling one.
TalentHelper::TalentHelper() : self(std::make_shared<TalentHelper*>(this)) {}

TalentHelper::~TalentHelper()
{
    *self = nullptr;
    // The animation manager may already be gone at shutdown, hence the pointer test. The instances
    // are destroyed here because they belong to this map and not to their windows.
    if (CEGUI::AnimationManager* manager = CEGUI::AnimationManager::getSingletonPtr()) {
        for (const auto& [key, instance] : animations) {
            manager->destroyAnimationInstance(instance);
        }
    }
    animations.clear();
}

int TalentHelper::kindOf(float type)
{
    // Converting a float outside the int range is undefined; NaN fails both tests.
    if (!(type > static_cast<float>(std::numeric_limits<int>::min()) &&
          type < static_cast<float>(std::numeric_limits<int>::max()))) {
        return 0;
    }
    return static_cast<int>(type);
}

CEGUI::Window* TalentHelper::createTalentIcon(const TalentStar& star)
{
    const std::string name = kCollection + star.name;
    // An icon already made for this name is returned unchanged, even if the star's type or picture
    // differs now. A second call is therefore harmless but does not refresh anything.
    if (CEGUI::Window* existing = Kest::GUICompat::findWindow(utf8ToCEGUIString(name))) {
        return existing;
    }
    const int kind = kindOf(star.type);
    const float side = kind == 2 ? kLargeSide : kSide;
    const KindImages images = imagesOf(kind);

    CEGUI::Window* icon = Kest::GUICompat::createWindow("DefaultWindow", utf8ToCEGUIString(name));
    icon->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0)));
    icon->setSize(CEGUI::USize(CEGUI::UDim(0, side), CEGUI::UDim(0, side)));
    icon->setAlwaysOnTop(true);
    // The new icon is hidden at the origin; the caller has to place and show it.
    icon->hide();

    CEGUI::Window* back = addImage(icon, name, "/Back", 1, images.back);
    inset(back, 4, side);
    CEGUI::Window* blink = addImage(icon, name, "/Blink", 2, images.blink);
    blink->setArea(CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(1, 0), CEGUI::UDim(1, 0)));
    blink->hide();
    CEGUI::Window* image = addImage(icon, name, "/Icon", 3, star.icon);
    inset(image, 11, side);

    // The button is created after the pictures and so lies above them. Its user strings hold the
    // star's name for onStarClicked and the state that enableTalent and disableTalent write.
    CEGUI::Window* highlight =
        Kest::GUICompat::createWindow("Skined/ImageButton", utf8ToCEGUIString(name + "/Highlight"), icon);
    highlight->setID(4);
    setImageProperty(highlight, "HoverImage", images.hover);
    setImageProperty(highlight, "PushedImage", images.click);
    inset(highlight, 7, side);
    setImageProperty(highlight, "MouseCursorImage", "set:qorDefault image:MouseHandCursor");
    highlight->setUserString("TalentEnable", "False");
    highlight->setUserString("StarName", utf8ToCEGUIString(star.name));

    // The handler is static and bound to no helper, so the icon's clicks keep working after the
    // helper is destroyed.
    highlight->subscribeEvent(CEGUI::PushButton::EventClicked,
                              CEGUI::Event::Subscriber(&TalentHelper::onStarClicked));
    // The interface sounds are looked up at the click: they may come and go on their own.
    highlight->subscribeEvent(CEGUI::PushButton::EventClicked, [](const CEGUI::EventArgs& args) {
        if (UISound* sounds = UISound::getSingletonPtr()) {
            sounds->onTalentClicked(args);
        }
        return false;
    });
    if (DescHelper* descriptions = DescHelper::getSingletonPtr()) {
        descriptions->bindWindow(highlight, "Talent", PropertyValue(star.name), true);
    }
    return icon;
}

bool TalentHelper::onStarClicked(const CEGUI::EventArgs& args)
{
    // The window in the arguments is the highlight that was clicked, and its user string names the
    // star. The event is fired whatever TalentEnable holds.
    const CEGUI::Window* highlight = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    DynamicProperty bag;
    bag.set("starName", PropertyValue(ceguiStringToUtf8(highlight->getUserString("StarName"))));
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent("UI_Try_Click_Star", bag);
    }
    return false;
}

// Finds a child by its full name, as createTalentIcon composed it. A missing one is logged and
// gives null, which callers must check.
CEGUI::Window* TalentHelper::part(const std::string& starName, const char* suffix)
{
    CEGUI::Window* window = Kest::GUICompat::findWindow(utf8ToCEGUIString(kCollection + starName + suffix));
    if (!window) {
        Kest::engineLog("TalentHelper: no icon for the star \"" + starName + "\"", Ogre::LML_CRITICAL);
    }
    return window;
}

void TalentHelper::enableTalent(const std::string& starName)
{
    CEGUI::Window* blink = part(starName, "/Blink");
    CEGUI::Window* highlight = part(starName, "/Highlight");
    if (!blink || !highlight) {
        return;
    }
    blink->show();
    const std::string key = starName + "_Anime";
    CEGUI::AnimationManager& manager = CEGUI::AnimationManager::getSingleton();
    // One instance per star: enabling a star twice keeps the first. The instance is only
    // registered here and moves once startBlink is called.
    if (!animations.count(key) && manager.isAnimationPresent(kAnimation)) {
        CEGUI::AnimationInstance* instance = manager.instantiateAnimation(kAnimation);
        instance->setTargetWindow(blink);
        animations[key] = instance;
        // An animation left on a destroyed window would step on freed memory: the instance
        // goes with its window.
        const std::shared_ptr<TalentHelper*> helper = self;
        blink->subscribeEvent(CEGUI::Window::EventDestructionStarted,
                              [helper, key, instance](const CEGUI::EventArgs&) {
                                  if (*helper) {
                                      (*helper)->forgetAnimation(key, instance);
                                  }
                                  return false;
                              });
    } else if (!manager.isAnimationPresent(kAnimation)) {
        Kest::engineLog("TalentHelper: the skin has no animation \"Talent\"", Ogre::LML_CRITICAL);
    }
    highlight->setUserString("TalentEnable", "True");
}

void TalentHelper::forgetAnimation(const std::string& key, CEGUI::AnimationInstance* instance)
{
    const auto found = animations.find(key);
    // After disabling and enabling again, the blink window still has the handler of the earlier
    // instance. Comparing the pointers makes that handler do nothing, where it would otherwise
    // remove the current instance early or destroy one twice.
    if (found != animations.end() && found->second == instance) {
        CEGUI::AnimationManager::getSingleton().destroyAnimationInstance(instance);
        animations.erase(found);
    }
}

void TalentHelper::disableTalent(const std::string& starName)
{
    const auto found = animations.find(starName + "_Anime");
    if (found != animations.end()) {
        // The instance and its map entry go together; an entry left behind would hand a dead
        // pointer to startBlink, stopBlink or the destructor.
        CEGUI::AnimationManager::getSingleton().destroyAnimationInstance(found->second);
        animations.erase(found);
        if (CEGUI::Window* blink = part(starName, "/Blink")) {
            blink->hide();
        }
    }
    if (CEGUI::Window* highlight = part(starName, "/Highlight")) {
        highlight->setUserString("TalentEnable", "False");
    }
}

void TalentHelper::setLook(const std::string& starName, const char* colours, const char* pushedImage)
{
    // Blinking ends first, which also sets TalentEnable to "False", for the normal look as well as
    // the disabled one.
    disableTalent(starName);
    for (const char* suffix : {"/Back", "/Icon"}) {
        if (CEGUI::Window* window = part(starName, suffix)) {
            window->setProperty("ImageColours", colours);
        }
    }
    if (CEGUI::Window* highlight = part(starName, "/Highlight")) {
        setImageProperty(highlight, "PushedImage", pushedImage);
    }
}

void TalentHelper::setIconNormal(const std::string& starName)
{
    setLook(starName, kColoursNormal, kPushedNormal);
}

void TalentHelper::setIconDisabled(const std::string& starName)
{
    setLook(starName, kColoursDisabled, kPushedDisabled);
}

// CEGUI starts an instance from position 0, so stars started by one call blink in step. A star
// enabled afterwards waits for the next call.
void TalentHelper::startBlink()
{
    for (const auto& [key, instance] : animations) {
        instance->start();
    }
}

// The stopped instances stay registered, so startBlink can set them going again without another
// enableTalent.
void TalentHelper::stopBlink()
{
    for (const auto& [key, instance] : animations) {
        instance->stop();
    }
}
