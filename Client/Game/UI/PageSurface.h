#pragma once

#include <string>
#include <utility>

namespace CEGUI {
class Texture;
class Window;
}
namespace Kest {
class WebPage;
}

// A web page's picture as the image of a GUI window: the GUI's texture over the page's own
// and the image set that names it. Both are made anew whenever the page's texture is (a
// resized page gets a new one), and are let go by their owner before the page or the GUI
// goes.
class PageSurface {
public:
    PageSurface(std::string imageset, std::string image) : imageset(std::move(imageset)), image(std::move(image)) {}
    PageSurface(const PageSurface&) = delete;
    PageSurface& operator=(const PageSurface&) = delete;

    // Shows the page's texture, at the page's size, as the window's "Image"; nothing while
    // the page has no texture yet.
    void show(Kest::WebPage& page, CEGUI::Window& window);
    // Takes the image off the window (if it is still alive), then frees the image set and
    // the texture.
    void release(CEGUI::Window* window);

private:
    std::string imageset;
    std::string image;
    CEGUI::Texture* texture = nullptr;
    bool imagesetDefined = false;
};
