/*
 * Shows a web page's texture on an Ogre panel that is created at the first show(). Before that,
 * sizing and positioning calls leave the panel alone and screen coordinates convert to 0.
 * Afterwards the visible flag decides whether the page is drawn, updated and given input, while
 * the render-target callbacks switch the overlay itself on and off. The viewport pointer is
 * borrowed and becomes null when the viewport is removed.
 */
#include "OverlayerWebPage.h"

#include <OgreOverlay.h>
#include <OgreOverlayContainer.h>
#include <OgreOverlayManager.h>
#include <OgrePanelOverlayElement.h>
#include <OgreRenderTarget.h>
#include <OgreViewport.h>

namespace Kest {

OverlayerWebPage::OverlayerWebPage(const std::string& name, Ogre::Viewport* vp, unsigned width,
                                   unsigned height)
    : WebPage(name, width, height), viewport(vp)
{
}

OverlayerWebPage::~OverlayerWebPage()
{
    // The listener was added in show(), and only with a viewport, so both pointers are tested.
    // After viewportRemoved the viewport is null and the listener is already off.
    if (viewport && overlay) {
        viewport->getTarget()->removeListener(this);
    }
    if (overlay) {
        Ogre::OverlayManager& manager = Ogre::OverlayManager::getSingleton();
        // The panel is detached first, so that the overlay does not hold a destroyed element.
        overlay->remove2D(panel);
        manager.destroyOverlayElement(panel);
        manager.destroy(overlay);
        overlay = nullptr;
        panel = nullptr;
    }
}

// The texture can be larger than the page, so the panel shows just the part in use. A page of
// 800x600 in a 1024x1024 texture ends at u = 0.78125 and v = 0.5859.
void OverlayerWebPage::fitTextureCoordinates()
{
    Ogre::TexturePtr texture = getTexutre();
    panel->setUV(0, 0, static_cast<Ogre::Real>(width()) / static_cast<Ogre::Real>(texture->getWidth()),
                 static_cast<Ogre::Real>(height()) / static_cast<Ogre::Real>(texture->getHeight()));
}

// Builds the overlay once; later calls just set the flag again and keep the panel's position.
// Without a viewport no listener is added, and so nothing switches the overlay on.
void OverlayerWebPage::show()
{
    if (!overlay) {
        Ogre::OverlayManager& manager = Ogre::OverlayManager::getSingleton();
        const std::string base = "Chrome/" + getName();
        panel = static_cast<Ogre::PanelOverlayElement*>(manager.createOverlayElement("Panel", base + "/Panel"));
        panel->setMetricsMode(Ogre::GMM_PIXELS);
        panel->setMaterial(getMaterial());
        panel->setDimensions(static_cast<Ogre::Real>(width()), static_cast<Ogre::Real>(height()));
        fitTextureCoordinates();
        overlay = manager.create(base);
        overlay->add2D(panel);
        if (viewport) {
            viewport->getTarget()->addListener(this);
        }
        setPosition(0, 0);
    }
    visible = true;
}

void OverlayerWebPage::hide()
{
    visible = false;
}

void OverlayerWebPage::preViewportUpdate(const Ogre::RenderTargetViewportEvent& evt)
{
    // A page that still needs a redraw is held back, so its outdated picture is not shown.
    if (overlay && evt.source == viewport && visible && !needsRedraw) {
        overlay->show();
    }
}

void OverlayerWebPage::postViewportUpdate(const Ogre::RenderTargetViewportEvent&)
{
    if (overlay) {
        overlay->hide();
    }
}

void OverlayerWebPage::viewportRemoved(const Ogre::RenderTargetViewportEvent& evt)
{
    if (evt.source != viewport) {
        return;
    }
    // The target hands the event to a copy of its listener list, so leaving it here is safe.
    viewport->getTarget()->removeListener(this);
    viewport = nullptr;
    if (overlay) {
        overlay->hide();
    }
}

// Hidden pages skip the update altogether. During a resize the base update may change the texture,
// so the texture coordinates are worked out again after it, not before.
void OverlayerWebPage::update(bool apply)
{
    if (!visible) {
        return;
    }
    if (apply && isResizing() && panel) {
        WebPage::update(apply);
        fitTextureCoordinates();
        return;
    }
    WebPage::update(apply);
}

void OverlayerWebPage::resize(unsigned w, unsigned h)
{
    WebPage::resize(w, h);
    if (panel) {
        panel->setDimensions(static_cast<Ogre::Real>(w), static_cast<Ogre::Real>(h));
    }
}

void OverlayerWebPage::resize(unsigned w, unsigned h, unsigned displayWidth, unsigned displayHeight)
{
    WebPage::resize(w, h);
    if (panel) {
        panel->setDimensions(static_cast<Ogre::Real>(displayWidth), static_cast<Ogre::Real>(displayHeight));
    }
}

void OverlayerWebPage::setPosition(unsigned x, unsigned y)
{
    if (panel) {
        panel->setPosition(static_cast<Ogre::Real>(x), static_cast<Ogre::Real>(y));
    }
}

// Takes off the panel's offset and then the viewport's: screen x 500 with the panel at 100 in a
// viewport starting at 50 gives 350.
int OverlayerWebPage::convertScreenXToPage(int x)
{
    if (!panel) {
        return 0;
    }
    return x - static_cast<int>(panel->getLeft()) - (viewport ? viewport->getActualLeft() : 0);
}

int OverlayerWebPage::convertScreenYToPage(int y)
{
    if (!panel) {
        return 0;
    }
    return y - static_cast<int>(panel->getTop()) - (viewport ? viewport->getActualTop() : 0);
}

// Hiding a page does not take its focus away, so input can still arrive here and in the methods
// below; each drops it while the page is hidden.
void OverlayerWebPage::injectMouseMove(int x, int y, int relX, int relY)
{
    if (visible) {
        WebPage::injectMouseMove(x, y, relX, relY);
    }
}

void OverlayerWebPage::injectMouseDown(MouseButton button)
{
    if (visible) {
        WebPage::injectMouseDown(button);
    }
}

void OverlayerWebPage::injectMouseUp(MouseButton button)
{
    if (visible) {
        WebPage::injectMouseUp(button);
    }
}

void OverlayerWebPage::injectMouseWheel(int vertical)
{
    if (visible) {
        WebPage::injectMouseWheel(vertical);
    }
}

void OverlayerWebPage::injectKeyboardEvent(const WebKeyboardEvent& e)
{
    if (visible) {
        WebPage::injectKeyboardEvent(e);
    }
}

} // namespace Kest
