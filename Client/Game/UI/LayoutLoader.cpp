/*
 * Converts between the engine's strings and CEGUI's by way of UTF-8, and loads window layouts on
 * top of that. loadLayout hands localiseLayoutProperty to the layout reader, so texts are expanded
 * while the windows are being built; findOrLoadDialog calls it only when the lookup by root name
 * finds nothing.
 */
#include "LayoutLoader.h"

#include "EngineLog.h"
#include "GUICompat.h"
#include "LocalizedText.h"

#include <CEGUI/Exceptions.h>
#include <CEGUI/System.h>
#include <CEGUI/Window.h>

CEGUI::String toCEGUIString(const Kest::AString& text)
{
    const std::string utf8 = text.toUtf8();
    return CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(utf8.c_str()), utf8.size());
}

Kest::AString toAString(const CEGUI::String& text)
{
    std::wstring wide;
    Kest::utf8ToWide(text.c_str(), wide);
    Kest::AString result;
    result.setWideOnly(std::move(wide));
    return result;
}

CEGUI::String& assignToCEGUIString(const Kest::AString& text, CEGUI::String& target)
{
    const std::string utf8 = text.toUtf8();
    target.assign(reinterpret_cast<const CEGUI::utf8*>(utf8.c_str()), utf8.size());
    return target;
}

bool localiseLayoutProperty(CEGUI::Window*, CEGUI::String& name, CEGUI::String& value, void*)
{
    if (name != "Text" && name != "Tooltip" && name != "TooltipText") {
        return true;
    }
    // toAString makes a separate copy first, so value can be overwritten with the expanded text.
    // Returning true lets CEGUI set the property.
    assignToCEGUIString(expandTextReferences(toAString(value)), value);
    return true;
}

CEGUI::Window* loadLayout(const CEGUI::String& filename, const CEGUI::String& prefix)
{
    return Kest::GUICompat::loadLayout(filename, prefix, "", &localiseLayoutProperty, nullptr);
}

CEGUI::String utf8ToCEGUIString(const std::string& text)
{
    return CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(text.c_str()), text.size());
}

std::string ceguiStringToUtf8(const CEGUI::String& text)
{
    return std::string(text.c_str());
}

CEGUI::Window* findOrLoadDialog(const CEGUI::String& rootName, const CEGUI::String& layout, const std::string& owner)
{
    // The window lookup needs a running CEGUI, so this test has to come first.
    if (!CEGUI::System::getSingletonPtr()) {
        return nullptr;
    }
    CEGUI::Window* root = Kest::GUICompat::findWindow(rootName);
    if (!root) {
        try {
            // Only the load is guarded: its exceptions become a log line and null here.
            root = loadLayout(layout);
        } catch (const CEGUI::Exception& e) {
            Kest::engineLog("[" + owner + "]\tno dialog " + std::string(layout.c_str()) + ": " + e.what());
            return nullptr;
        }
    }
    root->setDestroyedByParent(false);
    return root;
}
