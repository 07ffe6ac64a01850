/*
 * Animates short texts that rise over points of the scene. Adding a text projects its point,
 * creates a window and stores a record in a map keyed by that window; each frame then works out
 * scale, alpha and height from the time elapsed since the start. Glyphs are drawn again only when
 * the window's geometry is empty, so a step that changes their look empties it first. The active
 * list points into the map and must be rebuilt after each insertion or removal. The projection is
 * shared static state, so it can be set before a manager exists.
 */
#include "FastTextManager.h"

#include "EngineLog.h"
#include "GUICompat.h"
#include "KestClock.h"
#include "LayoutLoader.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <OgreCamera.h>
#include <OgreRoot.h>

int FastTextManager::riseTextCounter = 0;

namespace {

FastTextManager::Projection& projection()
{
    static FastTextManager::Projection current;
    return current;
}

// Milliseconds between two readings of the 32-bit clock, across its wrap.
std::int32_t since(std::int32_t start, std::int32_t now)
{
    // Unsigned subtraction makes the wrap harmless: from 2147483600 to -2147483600 gives 96. It
    // holds for gaps below 2^31 ms, about 24 days.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(start));
}

} // namespace

void FastTextManager::setProjection(Projection given)
{
    projection() = std::move(given);
}

FastTextManager::FastTextManager() : FastTextManager(&Kest::monotonicMs) {}

FastTextManager::FastTextManager(std::function<std::int64_t()> givenClock) : clock(std::move(givenClock))
{
    subscribeEvent("MainCameraChanged", &FastTextManager::onCameraChanged);
    if (Ogre::Root* root = Ogre::Root::getSingletonPtr()) {
        root->addFrameListener(this);
        // Remembered so that the destructor removes only a listener that was really added.
        registered = true;
    }
}

FastTextManager::~FastTextManager()
{
    // Either library may already be shut down at this point, so each singleton is looked up again
    // and skipped when null.
    if (CEGUI::WindowManager* windows = CEGUI::WindowManager::getSingletonPtr()) {
        for (auto& [window, record] : texts) {
            windows->destroyWindow(window);
        }
    }
    texts.clear();
    active.clear();
    if (registered) {
        if (Ogre::Root* root = Ogre::Root::getSingletonPtr()) {
            root->removeFrameListener(this);
        }
    }
}

std::int32_t FastTextManager::now() const
{
    // Keeps the low 32 bits, so a reading may be negative; only differences taken with since()
    // mean anything.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(clock()));
}

bool FastTextManager::projectToScreen(const Ogre::Vector3& worldPosition, CEGUI::UVector2& screen)
{
    const Projection& p = projection();
    Ogre::Camera* camera = p.mainCamera ? p.mainCamera() : nullptr;
    // On failure the output is left unwritten, so callers must check the result.
    if (!camera || !p.worldToScreen) {
        return false;
    }
    // y from one unit up the camera's own up axis, as the numbers stand over the figure.
    const Ogre::Vector3 up = camera->getDerivedOrientation() * Ogre::Vector3::UNIT_Y;
    const float sx = p.worldToScreen(*camera, worldPosition).x;
    const float sy = p.worldToScreen(*camera, worldPosition + up).y;
    screen = CEGUI::UVector2(CEGUI::UDim(0, sx), CEGUI::UDim(0, sy));
    return true;
}

void FastTextManager::measure(const RiseText& r, float scale, float& width, float& height)
{
    const CEGUI::Font* font = r.window->getFont();
    width = font ? font->getTextExtent(r.text, scale) : 0.0f;
    height = font ? font->getFontHeight(scale) : 0.0f;
}

// Recomputes the offset for the new scale: a text 180 wide in a clip 220 wide starts at 20.
// Emptying the geometry makes the frame step draw it again.
void FastTextManager::centre(RiseText& r, float scale)
{
    float e = 0.0f;
    float h = 0.0f;
    measure(r, scale, e, h);
    r.textOffset = CEGUI::Vector2f((r.clip.getWidth() - e) / 2.0f, (r.clip.getHeight() - h) / 2.0f);
    r.scale = scale;
    r.window->getGeometryBuffer().reset();
}

void FastTextManager::draw(RiseText& r)
{
    CEGUI::GeometryBuffer& geometry = r.window->getGeometryBuffer();
    // drawText adds to the buffer, so without the reset the old glyphs would stay under the new
    // ones.
    geometry.reset();
    if (const CEGUI::Font* font = r.window->getFont()) {
        font->drawText(geometry, r.text, r.textOffset, &r.clip, r.colours, 0.0f, r.scale, r.scale);
    }
}

// Height is derived from the start position each time, not accumulated, so the frame rate does not
// matter. With 200 pixels over 1300 ms, a text stands 100 pixels higher after 650 ms.
void FastTextManager::place(RiseText& r, std::int32_t time)
{
    const float y = r.screenPosition.d_y.d_offset - r.riseDistance *
                                                        static_cast<float>(since(r.startClock, time)) /
                                                        static_cast<float>(r.lifeMs);
    r.window->setYPosition(CEGUI::UDim(0, y));
}

void FastTextManager::addRiseText(const Ogre::Vector3& worldPosition, const Kest::AString& text,
                                  float baseScale, const CEGUI::ColourRect& colours, float peakScale,
                                  const std::string& fontName)
{
    if (text.empty()) {
        return;
    }
    CEGUI::UVector2 screen;
    if (!projectToScreen(worldPosition, screen)) {
        // Logged once per run, as each further text would repeat it.
        static bool reported = false;
        if (!reported) {
            Kest::engineLog("FastTextManager: no main camera to place rising texts with; they are not shown");
            reported = true;
        }
        return;
    }
    CEGUI::Window* parent = mainScreenRootWindow();
    if (!parent) {
        parent = Kest::GUICompat::activeSheet();
    }
    if (!parent) {
        return;
    }
    ++riseTextCounter;
    const std::uint32_t n = static_cast<std::uint32_t>(riseTextCounter);
    CEGUI::Window* window = Kest::GUICompat::createWindow(
        "DefaultWindow", CEGUI::String("RiseText/") + Display::intToString(n), nullptr);
    window->setFont(utf8ToCEGUIString(fontName));
    window->setMousePassThroughEnabled(true);
    // The GUI empties a window's geometry whenever it redraws the window itself (a change of
    // the sheet, rendering switched back on): the text goes back in at once, or that frame
    // would show the window empty.
    window->subscribeEvent(CEGUI::Window::EventRenderingEnded, [this, window](const CEGUI::EventArgs&) {
        // Looked up by window because the record is stored only at the end of this method and may
        // be gone later; without one there is nothing to draw.
        const auto found = texts.find(window);
        if (found != texts.end()) {
            draw(found->second);
        }
        return true;
    });
    parent->addChild(window);

    RiseText r;
    r.text = toCEGUIString(text);
    r.colours = colours;
    r.baseScale = baseScale;
    r.peakScale = peakScale;
    r.worldPosition = worldPosition;
    r.startClock = now();
    r.window = window;

    float e = 0.0f;
    float h = 0.0f;
    measure(r, baseScale, e, h);
    // Wide enough for the peak of the pop from the start, so the window never grows.
    const float m = std::max(baseScale, peakScale);
    // For a text of 100 by 20 at base scale 1 and peak 2, the window is (100 + 10) * 2 = 220 wide
    // and 60 high.
    const float w = (e + kMargin) * m;
    const float hb = (h + kMargin) * m;
    r.clip = CEGUI::Rectf(0.0f, 0.0f, w, hb);
    // Shifted by half the size so that the window's centre lies on the projected point.
    r.screenPosition = CEGUI::UVector2(CEGUI::UDim(0, screen.d_x.d_offset - w / 2.0f),
                                       CEGUI::UDim(0, screen.d_y.d_offset - hb / 2.0f));
    window->setPosition(r.screenPosition);
    window->setSize(CEGUI::USize(CEGUI::UDim(0, w), CEGUI::UDim(0, hb)));
    window->show();
    r.textOffset = CEGUI::Vector2f((w - e) / 2.0f, (hb - h) / 2.0f);
    r.scale = baseScale;

    texts[window] = r;
    rebuildActive();
}

// Erases the record, so a reference to it must not be used after this call. An unknown window is
// ignored.
void FastTextManager::removeRiseText(CEGUI::Window* window)
{
    const auto found = texts.find(window);
    if (found == texts.end()) {
        return;
    }
    CEGUI::WindowManager::getSingleton().destroyWindow(window);
    texts.erase(found);
    rebuildActive();
}

// Map elements do not move when others come or go, so these pointers hold until their own record
// is erased.
void FastTextManager::rebuildActive()
{
    active.clear();
    active.reserve(texts.size());
    for (auto& [window, record] : texts) {
        active.push_back(&record);
    }
}

bool FastTextManager::frameRenderingQueued(const Ogre::FrameEvent&)
{
    for (std::size_t i = 0; i < active.size();) {
        RiseText& r = *active[i];
        const std::int32_t time = now();
        const std::int32_t elapsed = since(r.startClock, time);
        if (elapsed > r.lifeMs) {
            // Removal rebuilds the list in the same order without this record, so index i now
            // holds the next text and must not advance.
            removeRiseText(r.window);
            continue;
        }
        float scale = r.baseScale;
        // With the default life this is elapsed - 500, so fading starts after 500 ms. At 900 ms t
        // is 400 and alpha is 0.4; at 1300 ms it reaches 0.
        const std::int32_t t = elapsed - r.lifeMs + kFadeMs;
        if (t > 0) {
            r.colours.setAlpha(static_cast<float>(kFadeMs - t) / 1000.0f);
            r.window->getGeometryBuffer().reset();
        } else if (elapsed < kPopMs) {
            // Climbs to 1 at 125 ms and falls back after it: at 200 ms 1.6 becomes 0.4, so base 1
            // and peak 2 give scale 1.4.
            float k = static_cast<float>(elapsed) / static_cast<float>(kPeakMs);
            if (k > 1.0f) {
                k = 2.0f - k;
            }
            scale = r.baseScale + (r.peakScale - r.baseScale) * k;
            centre(r, scale);
            r.phase = 1;
        } else if (r.phase == 1) {
            centre(r, r.baseScale);
            r.phase = 2;
        }
        place(r, time);

        if (r.window->getGeometryBuffer().getVertexCount() == 0) {
            r.scale = scale;
            draw(r);
        }
        ++i;
    }
    // Returning false would end Ogre's rendering loop.
    return true;
}

int FastTextManager::onCameraChanged(const std::string&, const DynamicProperty&)
{
    const std::int32_t time = now();
    for (RiseText* r : active) {
        CEGUI::UVector2 screen;
        if (!projectToScreen(r->worldPosition, screen)) {
            continue;
        }
        r->screenPosition = CEGUI::UVector2(CEGUI::UDim(0, screen.d_x.d_offset - r->clip.getWidth() / 2.0f),
                                            CEGUI::UDim(0, screen.d_y.d_offset - r->clip.getHeight() / 2.0f));
        r->window->setPosition(r->screenPosition);
        // The start clock is unchanged, so the text keeps the height it has already risen above
        // its new position.
        place(*r, time);
    }
    return 0;
}
