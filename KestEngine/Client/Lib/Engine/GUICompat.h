#pragma once

#include <CEGUI/Rect.h>
#include <CEGUI/String.h>

namespace CEGUI {
class BasicImage;
class GUIContext;
class Texture;
class Window;
} // namespace CEGUI

// The game's windows, layouts and markup were written for the older GUI library, which
// named every window globally ("1_MessageBox/btnOK"), referred to images as
// "set:X image:Y", used other property names and took input on the system object. This
// layer keeps those habits working on CEGUI 0.8, where names are local to a parent and may
// not hold "/", images are "X/Y", and input goes to a GUI context.
namespace Kest::GUICompat {

// The context that receives input and draws the windows: CEGUI's default context.
CEGUI::GUIContext& context();

// The window at the root of the context (the older library's "GUI sheet"), or null.
CEGUI::Window* activeSheet();

// The window that has the keyboard focus: the active child of the sheet, or null.
CEGUI::Window* focusedWindow();

// What a layout load calls for each property before it is set: it may rewrite the value,
// and its result says whether the property is set at all.
typedef bool PropertyCallback(CEGUI::Window* window, CEGUI::String& name, CEGUI::String& value,
                              void* userData);

// Loads a layout and registers every window of it under its full name: the prefix
// followed by the path of names from the layout's root window ("1_" + "MessageBox/btnOK").
// The root's own name takes the prefix too, so that copies can sit side by side. A window
// whose path is not the name the game knows it by carries that name as its user string
// "Alias" ("ForgeDialog/Page/Tab 1" for a page inside a tab control's pane); it and its
// children are registered under the prefix followed by the alias as well. The callback,
// when given, sees every property of the layout first.
CEGUI::Window* loadLayout(const CEGUI::String& filename, const CEGUI::String& prefix = "",
                          const CEGUI::String& resourceGroup = "", PropertyCallback* callback = nullptr,
                          void* userData = nullptr);

// Creates a window under a full name that may hold "/" ("W/KestFormated/Select/1",
// "ItemsCollection/1/7"), which CEGUI 0.8 refuses in a name. With a parent whose full name
// begins the given one, the window's own name is the rest of it; otherwise the whole name.
// Either way each "/" of that name becomes "." and the window is added to the parent. The
// full name finds it again (findWindow, fullName), and markup of the parent's text reaches
// it as "[window='" + its own name + "']".
CEGUI::Window* createWindow(const CEGUI::String& type, const CEGUI::String& fullName,
                            CEGUI::Window* parent = nullptr);

// Registers the windows of a tree created some other way, as loadLayout does.
void registerWindowTree(CEGUI::Window* root, const CEGUI::String& prefix = "");

// Looks a window up by full name: the registered names first, then a name path from the
// sheet (with or without the sheet's own name in front). Null when there is none.
CEGUI::Window* findWindow(const CEGUI::String& fullName);

// As findWindow, but throws CEGUI's UnknownObjectException for a missing window, as the
// older window manager's lookup did.
CEGUI::Window* getWindow(const CEGUI::String& fullName);

bool isWindowPresent(const CEGUI::String& fullName);

// The name by which findWindow finds the window again.
CEGUI::String fullName(const CEGUI::Window* window);

// Forgets every registration (the GUI is going away).
void clearRegistry();

// Window types of our own that stand in for CEGUI 0.8.7's where its own misbehave (the
// schemes map the game's looks onto them); the GUI registers them once it stands:
// "Qor/ItemListbox", an item list that never asks for its content pane to be destroyed a
// second time.
void registerWindowTypes();

// "set:X image:Y" becomes "X/Y"; any other text is returned unchanged.
CEGUI::String convertImageReference(const CEGUI::String& reference);

// The property's CEGUI 0.8 name ("UnifiedAreaRect" becomes "Area"); unknown names are
// returned unchanged.
CEGUI::String convertPropertyName(const CEGUI::String& name);

// Property access under the older names and value forms: names are converted, image
// references in values are converted, and the single-axis unified properties
// ("UnifiedXPosition", "UnifiedWidth", ...) read and write one part of Position or Size.
void setProperty(CEGUI::Window* window, const CEGUI::String& name, const CEGUI::String& value);
CEGUI::String getProperty(const CEGUI::Window* window, const CEGUI::String& name);

// Named image sets over a GUI texture, as the older library's imagesets were: images are
// "set/image" in the image manager. Defining an image that exists re-targets it.
CEGUI::BasicImage& defineImage(const CEGUI::String& set, const CEGUI::String& image, CEGUI::Texture& texture,
                               const CEGUI::Rectf& area);
// Every image of the set over the whole texture area: the set shows a new picture.
void retextureImageset(const CEGUI::String& set, CEGUI::Texture& texture);
// Removes every image of the set; nothing when there is none.
void destroyImageset(const CEGUI::String& set);
bool isImagesetDefined(const CEGUI::String& set);

} // namespace Kest::GUICompat
