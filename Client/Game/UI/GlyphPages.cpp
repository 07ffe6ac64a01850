#include "GlyphPages.h"

#include <CEGUI/Font.h>
#include <CEGUI/Window.h>
#include <OgreRoot.h>

#include <algorithm>

namespace {

// Which glyph pages a font has drawn: its own record, which CEGUI keeps to the font and its
// subclasses, read through a pointer to the member, never through a cast.
struct FontPages : CEGUI::Font {
    static bool drawn(const CEGUI::Font& font, CEGUI::utf32 codepoint)
    {
        if (codepoint > font.*(&FontPages::d_maxCodepoint)) {
            return true; // past the font's last glyph: nothing to draw
        }
        const CEGUI::uint* bits = font.*(&FontPages::d_glyphPageLoaded);
        if (!bits) {
            return true; // a font that draws no pages
        }
        const std::size_t page = codepoint / 256;
        return (bits[page / 32] >> (page % 32)) & 1u;
    }
};

unsigned long currentFrame()
{
    const Ogre::Root* root = Ogre::Root::getSingletonPtr();
    return root ? root->getNextFrameNumber() : 0;
}

} // namespace

bool GlyphPages::drawn(const CEGUI::Font& font, CEGUI::utf32 codepoint)
{
    return FontPages::drawn(font, codepoint);
}

GlyphPages& GlyphPages::shared()
{
    static GlyphPages pages;
    return pages;
}

GlyphPages::~GlyphPages()
{
    listen(false);
}

bool GlyphPages::ready(const CEGUI::Font& font, const CEGUI::String& text)
{
    const Ogre::Root* root = Ogre::Root::getSingletonPtr();
    const unsigned long now = currentFrame();
    if (now != frame || root != frameRoot) {
        frame = now;
        frameRoot = root;
        drawnThisFrame = 0;
    }
    for (std::size_t i = 0; i < text.length(); ++i) {
        const CEGUI::utf32 c = text[i];
        if (FontPages::drawn(font, c)) {
            continue;
        }
        // The first page (Latin) is drawn at once and not counted: the game's own texts draw
        // it in every font they use, so it costs a frame at most once a font, and a text of
        // plain letters never waits behind one of many pages.
        if (c < 256) {
            font.getGlyphData(c);
            continue;
        }
        if (drawnThisFrame >= kNewPagesPerFrame) {
            return false;
        }
        font.getGlyphData(c);
        ++drawnThisFrame;
    }
    return true;
}

bool GlyphPages::waits(const CEGUI::Window& window, const std::string& slot) const
{
    return std::any_of(pending.begin(), pending.end(),
                       [&](const Waiting& w) { return w.window == &window && w.slot == slot; });
}

bool GlyphPages::readyAll(const CEGUI::Window& window, const std::vector<Text>& texts)
{
    for (const Text& t : texts) {
        const CEGUI::Font* font = t.font ? t.font : window.getFont();
        if (font && !ready(*font, t.text)) {
            return false;
        }
    }
    return true;
}

void GlyphPages::whenDrawn(CEGUI::Window& window, const std::string& slot, std::vector<Text> texts,
                           std::function<void()> show)
{
    // A newer text for the same place replaces the one that waits.
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&](const Waiting& w) { return w.window == &window && w.slot == slot; }),
                  pending.end());
    // Texts wait in the order they came: one behind a waiting text waits too, so that a
    // window's texts never show out of their order.
    const bool behind =
        std::any_of(pending.begin(), pending.end(), [&](const Waiting& w) { return w.window == &window; });
    // Without the engine's frames there is nothing to draw pages over.
    if (!Ogre::Root::getSingletonPtr() || (!behind && readyAll(window, texts))) {
        show();
        return;
    }
    pending.push_back({&window, slot, std::move(texts), std::move(show)});
    if (watched.count(&window) == 0) {
        watched[&window] =
            window.subscribeEvent(CEGUI::Window::EventDestructionStarted,
                                  CEGUI::Event::Subscriber([this](const CEGUI::EventArgs& args) {
                                      // The connection goes with the window: it is not cut while its event
                                      // fires.
                                      const CEGUI::Window* dying =
                                          static_cast<const CEGUI::WindowEventArgs&>(args).window;
                                      watched.erase(dying);
                                      forget(dying);
                                      return false;
                                  }));
    }
    listen(true);
}

void GlyphPages::setText(CEGUI::Window& window, const CEGUI::String& text)
{
    CEGUI::Window* target = &window;
    whenDrawn(window, std::string(), text, [target, text] { target->setText(text); });
}

void GlyphPages::setProperty(CEGUI::Window& window, const CEGUI::String& property, const CEGUI::String& text)
{
    CEGUI::Window* target = &window;
    whenDrawn(window, property.c_str(), text,
              [target, property, text] { target->setProperty(property, text); });
}

void GlyphPages::cancel(CEGUI::Window& window, const std::string& slot)
{
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&](const Waiting& w) { return w.window == &window && w.slot == slot; }),
                  pending.end());
    if (std::none_of(pending.begin(), pending.end(), [&](const Waiting& w) { return w.window == &window; })) {
        forget(&window);
    }
}

void GlyphPages::forget(const CEGUI::Window* window)
{
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [window](const Waiting& w) { return w.window == window; }),
                  pending.end());
    const auto found = watched.find(window);
    if (found != watched.end()) {
        found->second->disconnect();
        watched.erase(found);
    }
    if (pending.empty()) {
        listen(false);
    }
}

void GlyphPages::showReady()
{
    // Each text in its turn; a show may set further texts, which queue behind.
    for (std::size_t i = 0; i < pending.size();) {
        Waiting& w = pending[i];
        const bool earlier = std::any_of(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(i),
                                         [&](const Waiting& other) { return other.window == w.window; });
        if (earlier || !readyAll(*w.window, w.texts)) {
            ++i;
            continue;
        }
        std::function<void()> show = std::move(w.show);
        CEGUI::Window* window = w.window;
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        if (std::none_of(pending.begin(), pending.end(),
                         [window](const Waiting& other) { return other.window == window; })) {
            const auto found = watched.find(window);
            if (found != watched.end()) {
                found->second->disconnect();
                watched.erase(found);
            }
        }
        show();
    }
    if (pending.empty()) {
        listen(false);
    }
}

bool GlyphPages::frameStarted(const Ogre::FrameEvent&)
{
    showReady();
    return true;
}

void GlyphPages::listen(bool on)
{
    Ogre::Root* root = Ogre::Root::getSingletonPtr();
    if (on) {
        // Added every time: a root made since (the engine started again, perhaps where the
        // last one stood) never heard of the listener, and adding it twice adds it once.
        if (root) {
            root->addFrameListener(this);
        }
        listenedTo = root;
        return;
    }
    if (root && listenedTo == root) {
        root->removeFrameListener(this);
    }
    listenedTo = nullptr;
}
