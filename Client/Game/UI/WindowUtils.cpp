/*
 * Helpers for finding, arranging, filling and closing CEGUI windows, and for loading pictures as
 * Ogre textures. Two pieces of state outlive the calls: the stack of dialog names that
 * closeTopWindow works down, and the function that yields the main screen's root window. The stack
 * holds names and not pointers, so each use looks the window up again, and a dialog destroyed
 * elsewhere leaves only a stale name behind.
 */
#include "WindowUtils.h"

#include "EngineLog.h"
#include "GUICompat.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "QOREngine.h"
#include "TextHelpers.h"

#include <CEGUI/CEGUI.h>
#include <OgreImage.h>
#include <OgreResourceGroupManager.h>
#include <OgreTextureManager.h>

#include <locale>
#include <sstream>

std::vector<CEGUI::String> closeWindowStack;

namespace {

// False for a name that no window has as well as for a hidden window; a window under a hidden
// parent counts as hidden too.
bool isShowing(const CEGUI::String& name)
{
    const CEGUI::Window* window = Kest::GUICompat::findWindow(name);
    return window && window->isEffectiveVisible();
}

std::function<CEGUI::Window*()>& rootSource()
{
    // A local static is built on first use, so a source can be set or asked for at any time, even
    // while other globals are still being built.
    static std::function<CEGUI::Window*()> source;
    return source;
}

} // namespace

void closeTopWindow()
{
    // Stale names on top must go first, or Escape would be spent on a dialog nobody sees. After
    // this loop the top name, if there is one, belongs to a visible window, so the lookup below
    // finds it.
    while (!closeWindowStack.empty() && !isShowing(closeWindowStack.back())) {
        closeWindowStack.pop_back();
    }
    if (closeWindowStack.empty()) {
        return;
    }
    CEGUI::Window* window = Kest::GUICompat::findWindow(closeWindowStack.back());
    // The name goes before the event fires, because a close handler may show another dialog and
    // append to the stack; popping afterwards would drop that new name instead.
    closeWindowStack.pop_back();
    CEGUI::KeyEventArgs args(window);
    args.scancode = CEGUI::Key::Escape;
    args.handled = 0;
    window->fireEvent(CEGUI::FrameWindow::EventCloseClicked, args, "");
    // The handler may have hidden or destroyed further dialogs, so the top is tidied again.
    while (!closeWindowStack.empty() && !isShowing(closeWindowStack.back())) {
        closeWindowStack.pop_back();
    }
}

void layoutWindowsInRow(const std::vector<CEGUI::Window*>& windows, float gap, float startX)
{
    float x = startX;
    for (CEGUI::Window* window : windows) {
        window->setPosition(CEGUI::UVector2(CEGUI::UDim(0, x), CEGUI::UDim(0, 0)));
        // With startX 10, gap 5 and widths of 40 and 60 the windows land at 10 and 55, and x ends
        // at 120.
        x += window->getWidth().d_offset + gap;
    }
}

void setTextAndFitWidth(CEGUI::Window* window, const CEGUI::String& text)
{
    window->setText(text);
    const CEGUI::RenderedString& rendered = window->getRenderedString();
    // A text without any line measures 0, which leaves the window one pixel wide.
    const float width = rendered.getLineCount() > 0 ? rendered.getPixelSize(window, 0).d_width : 0.0f;
    window->setWidth(CEGUI::UDim(0, width + 1));
}

void setMousePassThroughRecursive(CEGUI::Window* window, bool passThrough)
{
    for (size_t i = 0; i < window->getChildCount(); ++i) {
        CEGUI::Window* child = window->getChildAtIdx(i);
        child->setMousePassThroughEnabled(passThrough);
        setMousePassThroughRecursive(child, passThrough);
    }
}

unsigned findComboboxItemIndex(CEGUI::Combobox* combobox)
{
    const CEGUI::String text = combobox->getText();
    for (size_t i = 0; i < combobox->getItemCount(); ++i) {
        if (combobox->getListboxItemFromIndex(i)->getText() == text) {
            return static_cast<unsigned>(i);
        }
    }
    // The same result as a match on the first item, so a caller cannot tell the two apart.
    return 0;
}

void destroyChildrenMatching(CEGUI::Window* parent, const std::string& pattern)
{
    const Kest::AString wildcard(pattern);
    size_t i = 0;
    while (i < parent->getChildCount()) {
        CEGUI::Window* child = parent->getChildAtIdx(i);
        if (Kest::AString(Kest::GUICompat::fullName(child).c_str()).wildcardMatch(wildcard)) {
            parent->removeChild(child);
            CEGUI::WindowManager::getSingleton().destroyWindow(child);
            // Removing a child shifts the indices of those after it, so the scan starts over. It
            // ends because each restart has one child fewer.
            i = 0;
        } else {
            ++i;
        }
    }
}

namespace Display {

std::string intToString(const std::uint32_t& value)
{
    std::ostringstream text;
    text.imbue(std::locale());
    text << value;
    return text.str();
}

} // namespace Display

Kest::AString formatTimeSpan(std::int64_t seconds)
{
    std::int32_t parts[4] = {0, 0, 0, 0};
    splitSeconds(seconds, parts[0], parts[1], parts[2], parts[3]);
    const Kest::AString unitTexts[4] = {getText("TIME_DAY"), getText("TIME_HOUR"), getText("TIME_MINUTE"),
                                        getText("TIME_SEC")};
    // Stops at the first unit above zero and adds the one after it, even when that is 0: 3605
    // seconds split into 0, 1, 0 and 5, which gives one hour and zero minutes, and the 5 seconds
    // are dropped.
    for (int i = 0; i < 4; ++i) {
        if (parts[i] <= 0) {
            continue;
        }
        std::wstring text;
        Kest::ansiToWide(Display::intToString(static_cast<std::uint32_t>(parts[i])).c_str(), text);
        text += unitTexts[i].getWString();
        // Seconds are the last unit and have none to follow them.
        if (i < 3) {
            std::wstring next;
            Kest::ansiToWide(Display::intToString(static_cast<std::uint32_t>(parts[i + 1])).c_str(), next);
            text += L" " + next + unitTexts[i + 1].getWString();
        }
        return Kest::AString(text);
    }
    return Kest::AString();
}

Ogre::TexturePtr loadImageTexture(const Kest::AString& filename)
{
    Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr();
    const long limit = engine ? engine->GetMaxTextureWidth() : 0;
    // A limit of 0 means no limit; it is passed on when there is no engine or it reports no
    // positive width.
    return loadImageTexture(filename, limit > 0 ? static_cast<unsigned>(limit) : 0u);
}

Ogre::TexturePtr loadImageTexture(const Kest::AString& filename, unsigned limit)
{
    const std::string name = filename.getString();
    const std::string group = Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME;
    Ogre::TextureManager& textures = Ogre::TextureManager::getSingleton();
    Ogre::DataStreamPtr stream =
        Ogre::ResourceGroupManager::getSingleton().openResource(name, group, nullptr, true);
    Ogre::Image image;
    const std::string::size_type dot = name.find_last_of('.');
    // The extension tells the decoder the format, "png" for "a.b.png"; without a dot the type is
    // left blank and Ogre goes by the data.
    image.load(stream, dot == std::string::npos ? Ogre::BLANKSTRING : name.substr(dot + 1));
    if (limit == 0 || image.getWidth() <= limit) {
        // A texture of that name in any group: the picture is loaded already.
        if (Ogre::TexturePtr existing = textures.getByName(name, Ogre::RGN_AUTODETECT)) {
            return existing;
        }
        // The GUI samples no mipmaps: making them would only cost time.
        return textures.loadImage(name, group, image, Ogre::TEX_TYPE_2D, 0, 1.0f, false, Ogre::PF_UNKNOWN);
    }
    const std::string resized = name + "_resized";
    if (Ogre::TexturePtr existing = textures.getByName(resized, group)) {
        return existing;
    }
    // Both sides become the limit, so the picture's proportions are not kept; it is meant to be
    // drawn stretched to its window's area.
    image.resize(static_cast<Ogre::ushort>(limit), static_cast<Ogre::ushort>(limit),
                 Ogre::Image::FILTER_BILINEAR);
    Ogre::TexturePtr texture = textures.createManual(resized, group, Ogre::TEX_TYPE_2D, limit, limit, 0,
                                                     Ogre::PF_A8R8G8B8, Ogre::TU_DEFAULT);
    texture->loadImage(image);
    return texture;
}

CEGUI::Window* mainScreenRootWindow()
{
    // The source is asked on each call and its window never stored, so a rebuilt main screen is
    // picked up at once.
    return rootSource() ? rootSource()() : nullptr;
}

void setMainScreenRootWindowSource(std::function<CEGUI::Window*()> source)
{
    rootSource() = std::move(source);
}

bool setImageProperty(CEGUI::Window* window, const CEGUI::String& property, const std::string& reference)
{
    const CEGUI::String image = Kest::GUICompat::convertImageReference(utf8ToCEGUIString(reference));
    // An empty name skips the lookup, since it is how a caller clears the image.
    if (!image.empty() && !CEGUI::ImageManager::getSingleton().isDefined(image)) {
        Kest::engineLog("no image \"" + reference + "\" for " +
                            ceguiStringToUtf8(Kest::GUICompat::fullName(window)),
                        Ogre::LML_CRITICAL);
        return false;
    }
    window->setProperty(property, image);
    return true;
}

void TextPattern::setRegexString(const CEGUI::String& regex)
{
    text = regex;
    // std::regex throws std::regex_error for a malformed expression, and that reaches the caller.
    pattern = std::regex(regex.c_str());
}

CEGUI::RegexMatcher::MatchState TextPattern::getMatchStateOfString(const CEGUI::String& str) const
{
    // There is no partial match: a text that is only the start of a valid one is invalid, so a
    // pattern has to accept what stands in the box halfway through typing.
    return std::regex_match(str.c_str(), pattern) ? MS_VALID : MS_INVALID;
}
