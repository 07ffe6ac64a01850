#pragma once

#include "WebPage.h"

#include <OgreRenderTargetListener.h>

namespace Ogre {
class Overlay;
class PanelOverlayElement;
class Viewport;
} // namespace Ogre

namespace Kest {

// A web page drawn as a rectangle over one viewport of the game window. The overlay is
// switched on just before its own viewport renders and off after every viewport, so it
// never shows up in another viewport or render target.
class OverlayerWebPage : public WebPage, public Ogre::RenderTargetListener {
public:
    OverlayerWebPage(const std::string& name, Ogre::Viewport* viewport, unsigned width, unsigned height);
    ~OverlayerWebPage() override;

    void resize(unsigned width, unsigned height) override;
    void update(bool apply) override;
    void injectMouseMove(int x, int y, int relX, int relY) override;
    void injectMouseDown(MouseButton button) override;
    void injectMouseUp(MouseButton button) override;
    void injectMouseWheel(int vertical) override;
    void injectKeyboardEvent(const WebKeyboardEvent& e) override;
    int convertScreenXToPage(int x) override;
    int convertScreenYToPage(int y) override;
    // The page keeps its size; the panel shows it stretched to the display size.
    virtual void resize(unsigned width, unsigned height, unsigned displayWidth, unsigned displayHeight);
    virtual void setPosition(unsigned x, unsigned y);

    void show();
    void hide();
    bool isVisible() const { return visible; }
    Ogre::Overlay* getOverlay() const { return overlay; }
    Ogre::PanelOverlayElement* getPanel() const { return panel; }
    Ogre::Viewport* getViewport() const { return viewport; }

    void preViewportUpdate(const Ogre::RenderTargetViewportEvent& evt) override;
    void postViewportUpdate(const Ogre::RenderTargetViewportEvent& evt) override;
    // The page's viewport going away (its window tearing down, or the game removing it)
    // leaves the page without one instead of with a dangling one.
    void viewportRemoved(const Ogre::RenderTargetViewportEvent& evt) override;

private:
    void fitTextureCoordinates();

    Ogre::Overlay* overlay = nullptr;
    Ogre::PanelOverlayElement* panel = nullptr;
    Ogre::Viewport* viewport;
    bool visible = false;
};

} // namespace Kest
