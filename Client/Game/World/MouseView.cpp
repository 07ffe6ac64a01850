#include "MouseView.h"

#include "GUICompat.h"
#include "MessageFields.h"

#include <CEGUI/CEGUI.h>

const char* const MouseView::kImageset = "qorDefault";

namespace {

struct StyleImage {
    const char* style;
    const char* image;
};

const StyleImage kStyles[] = {
    {"none", "MouseArrow"},
    {"hand", "MouseHandCursor"},
    {"talk", "MouseTalkCursor"},
    {"sell", "MouseSellCursor"},
};

} // namespace

MouseView::MouseView()
{
    subscribeEvent("UI_SetMouseStyle", &MouseView::onSetMouseStyle);
    subscribeEvent("UI_HideMouse", &MouseView::onHideMouse);
    subscribeEvent("UI_ShowMouse", &MouseView::onShowMouse);
}

const char* MouseView::imageOf(const std::string& requested)
{
    for (const StyleImage& entry : kStyles) {
        if (requested == entry.style) {
            return entry.image;
        }
    }
    return nullptr;
}

int MouseView::onSetMouseStyle(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"style", MessageFields::String}})) {
        return 0;
    }
    const std::string requested = args.get("style").getString();
    // The hover sends a request on every move over an entity: only a change reaches the GUI.
    if (requested == style) {
        return 0;
    }
    // An unknown style is kept as the current one with the image left as it was, so that
    // the next known style after it is set again.
    style = requested;
    const char* image = imageOf(requested);
    if (!image || !CEGUI::System::getSingletonPtr()) {
        return 0;
    }
    const CEGUI::String full = CEGUI::String(kImageset) + "/" + image;
    CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
    if (!images.isDefined(full)) {
        // A skin without the cursor keeps the one on screen rather than ending the hover.
        MessageFields::logDropped(name, args, std::string("the skin has no cursor image ") + full.c_str());
        return 0;
    }
    Kest::GUICompat::context().getMouseCursor().setImage(&images.get(full));
    return 0;
}

int MouseView::onHideMouse(const std::string&, const DynamicProperty&)
{
    if (CEGUI::System::getSingletonPtr()) {
        Kest::GUICompat::context().getMouseCursor().hide();
    }
    return 0;
}

int MouseView::onShowMouse(const std::string&, const DynamicProperty&)
{
    if (CEGUI::System::getSingletonPtr()) {
        Kest::GUICompat::context().getMouseCursor().show();
    }
    return 0;
}
