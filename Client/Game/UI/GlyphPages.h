#pragma once

#include <CEGUI/Event.h>
#include <CEGUI/String.h>

#include <OgreFrameListener.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace CEGUI {
class Font;
class Window;
} // namespace CEGUI
namespace Ogre {
class Root;
}

// The glyph pages (of 256 code points each) that the GUI's fonts draw for texts from outside
// the game: what the server, another player or a page wrote. A font draws every glyph of a
// page onto a texture the first time a character of the page is measured or shown, some 6 to
// 25 ms a page, so one text with a character of every page held a frame for seconds. Every
// window that shows such a text (chat rows, mail, friends, names, quest and NPC texts, notices,
// tooltips) asks here before the text is set: together they have at most kNewPagesPerFrame new
// pages drawn in a frame, and a text that needs more waits, whole, for the frames that draw
// them (the first page, of Latin letters, is drawn at once: every font draws it for the game's
// own texts). No text is changed; a text whose pages are drawn shows at once. The game's own texts
// (its layouts and localised texts) are not asked for. Main thread only.
class GlyphPages : private Ogre::FrameListener {
public:
    static constexpr std::size_t kNewPagesPerFrame = 2;

    // The one allowance of the process.
    static GlyphPages& shared();

    // Whether the font has drawn the glyph page of the code point.
    static bool drawn(const CEGUI::Font& font, CEGUI::utf32 codepoint);

    // True when every glyph page of the text is drawn in the font; the missing ones are drawn
    // now while the frame's allowance lasts (measuring one character of a page draws it all).
    bool ready(const CEGUI::Font& font, const CEGUI::String& text);

    // A text and the font it is drawn in (null: the font of the window it goes to).
    struct Text {
        const CEGUI::Font* font;
        CEGUI::String text;
    };

    // Runs `show` now when the texts' glyph pages are drawn in their fonts, or else in the
    // first frame that has drawn them all. `slot` names what of the window the texts go to
    // ("" for its text, a property's name, a row's key): a later call for the same window and
    // slot replaces a waiting one, which never runs; a window destroyed meanwhile drops its
    // waiting texts. The texts of one window show in the order they came. `show` sets the
    // texts, and whatever follows from them (a measure, a layout).
    void whenDrawn(CEGUI::Window& window, const std::string& slot, std::vector<Text> texts,
                   std::function<void()> show);
    void whenDrawn(CEGUI::Window& window, const std::string& slot, const CEGUI::String& text,
                   std::function<void()> show)
    {
        whenDrawn(window, slot, std::vector<Text>{{nullptr, text}}, std::move(show));
    }
    // The window's text, set through whenDrawn.
    void setText(CEGUI::Window& window, const CEGUI::String& text);
    // A property of the window holding text (a list row's column), set through whenDrawn.
    void setProperty(CEGUI::Window& window, const CEGUI::String& property, const CEGUI::String& text);

    // Drops what waits for the window's slot, or for any slot of the window.
    void cancel(CEGUI::Window& window, const std::string& slot = std::string());
    void cancelAll(CEGUI::Window& window) { forget(&window); }

    // Texts that wait for their pages.
    std::size_t waiting() const { return pending.size(); }
    // Whether a text waits for the window's slot.
    bool waits(const CEGUI::Window& window, const std::string& slot = std::string()) const;

    // Draws the pages of the waiting texts and shows those that are ready, in the order they
    // came; the frames do this by themselves.
    void showReady();

private:
    GlyphPages() = default;
    ~GlyphPages() override;
    GlyphPages(const GlyphPages&) = delete;
    GlyphPages& operator=(const GlyphPages&) = delete;

    bool frameStarted(const Ogre::FrameEvent& event) override;
    void listen(bool on);
    void forget(const CEGUI::Window* window);

    struct Waiting {
        CEGUI::Window* window;
        std::string slot;
        std::vector<Text> texts;
        std::function<void()> show;
    };
    bool readyAll(const CEGUI::Window& window, const std::vector<Text>& texts);
    std::vector<Waiting> pending;
    // One connection to each waiting window's destruction.
    std::map<const CEGUI::Window*, CEGUI::Event::Connection> watched;
    // The frame (of that root) whose allowance is being spent.
    unsigned long frame = 0;
    const Ogre::Root* frameRoot = nullptr;
    std::size_t drawnThisFrame = 0;
    // The root whose frames show the waiting texts; none while nothing waits.
    Ogre::Root* listenedTo = nullptr;
};
