/*
 * Makes a web page's texture usable as a GUI window's image and takes it down again. show builds
 * upwards from texture to window property, and release undoes that in reverse, so each piece is
 * let go before what it rests on. Call release before showing a new texture, because show reuses
 * the same names.
 */
#include "PageSurface.h"

#include "GUICompat.h"
#include "GUIManager.h"
#include "WebPage.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>

void PageSurface::show(Kest::WebPage& page, CEGUI::Window& window)
{
    Ogre::TexturePtr pageTexture = page.getTexutre();
    if (!pageTexture) {
        return;
    }
    // False leaves the Ogre texture in the page's ownership.
    texture = &Kest::GUIManager::getSingleton().getRenderer()->createTexture(CEGUI::String(imageset), pageTexture,
                                                                              false);
    Kest::GUICompat::defineImage(
        CEGUI::String(imageset), CEGUI::String(image), *texture,
        CEGUI::Rectf(0.0f, 0.0f, static_cast<float>(page.width()), static_cast<float>(page.height())));
    imagesetDefined = true;
    window.setProperty("Image", CEGUI::String(imageset + "/" + image));
}

void PageSurface::release(CEGUI::Window* window)
{
    if (window && CEGUI::WindowManager::getSingleton().isAlive(window)) {
        window->setProperty("Image", "");
    }
    // Resetting both members lets release be called again without freeing anything twice.
    if (imagesetDefined) {
        Kest::GUICompat::destroyImageset(CEGUI::String(imageset));
        imagesetDefined = false;
    }
    if (texture) {
        Kest::GUIManager::getSingleton().getRenderer()->destroyTexture(*texture);
        texture = nullptr;
    }
}
