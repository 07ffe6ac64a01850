/*
 * Keeps an ordered list of CEGUI window names and one index into it, and moves focus and opacity
 * along that list as window events arrive. Names are stored rather than pointers, so the handlers
 * look a window up again at each use and pass over one that no longer exists. The add and parent
 * calls only subscribe and fill the list; the three handlers then do the work, sharing the index.
 */
#include "GUITabOrder.h"

#include "GUICompat.h"

#include <CEGUI/CEGUI.h>

namespace Kest {

GUITabOrder::~GUITabOrder()
{
    // The subscriptions call back into this object; they end with it.
    for (CEGUI::Event::Connection& connection : connections) {
        connection->disconnect();
    }
}

void GUITabOrder::setParent(const CEGUI::String& windowName)
{
    CEGUI::Window* parent = GUICompat::getWindow(windowName);
    connections.push_back(parent->subscribeEvent(
        CEGUI::Window::EventCharacterKey, CEGUI::Event::Subscriber(&GUITabOrder::_onCharacterKey, this)));
    connections.push_back(parent->subscribeEvent(
        CEGUI::Window::EventActivated, CEGUI::Event::Subscriber(&GUITabOrder::_onParentActivated, this)));
}

void GUITabOrder::addWidget(const CEGUI::String& windowName)
{
    CEGUI::Window* widget = GUICompat::getWindow(windowName);
    connections.push_back(widget->subscribeEvent(
        CEGUI::Window::EventCharacterKey, CEGUI::Event::Subscriber(&GUITabOrder::_onCharacterKey, this)));
    connections.push_back(widget->subscribeEvent(CEGUI::Window::EventActivated,
                                                 CEGUI::Event::Subscriber(&GUITabOrder::_onActivated, this)));
    widget->setAlpha(kInactiveAlpha);
    if (widgets.empty()) {
        // The name is not in the list yet, so an activation event raised here finds the list empty
        // and _onActivated returns at once; that is why the alpha is set by hand below.
        widget->activate();
        widget->setAlpha(kActiveAlpha);
    }
    widgets.push_back(windowName);
    current = 0;
}

// Goes through the overload by name, so the first button takes the focus if the list was still
// empty.
void GUITabOrder::addWidget(const CEGUI::TabControl* tabControl)
{
    const CEGUI::Window* buttons = tabControl->getChild("__auto_TabPane__Buttons");
    for (size_t i = 0; i < buttons->getChildCount(); ++i) {
        addWidget(GUICompat::fullName(buttons->getChildAtIdx(i)));
    }
}

CEGUI::String GUITabOrder::currentWidget() const
{
    // The initial kNone is the largest size_t, so this one range test also covers the state before
    // any widget was added.
    return current < widgets.size() ? widgets[current] : CEGUI::String();
}

bool GUITabOrder::_onParentActivated(const CEGUI::EventArgs&)
{
    if (current < widgets.size()) {
        // A widget whose window is gone is skipped.
        if (CEGUI::Window* widget = GUICompat::findWindow(widgets[current])) {
            widget->activate();
        }
    }
    return true;
}

bool GUITabOrder::_onActivated(const CEGUI::EventArgs& e)
{
    if (widgets.empty()) {
        return true;
    }
    const CEGUI::Window* activated = static_cast<const CEGUI::WindowEventArgs&>(e).window;
    CEGUI::Window* currentWindow =
        current < widgets.size() ? GUICompat::findWindow(widgets[current]) : nullptr;
    // Tab and the parent's activation come through here with the index already on the activated
    // widget, so nothing is left to change.
    if (currentWindow && currentWindow == activated) {
        return true;
    }
    if (currentWindow) {
        currentWindow->setAlpha(kInactiveAlpha);
    }
    for (size_t i = 0; i < widgets.size(); ++i) {
        CEGUI::Window* widget = GUICompat::findWindow(widgets[i]);
        if (widget && widget == activated) {
            current = i;
            widget->setAlpha(kActiveAlpha);
            return true;
        }
    }
    // Something outside the list: the first widget becomes current without taking the focus.
    current = 0;
    if (CEGUI::Window* first = GUICompat::findWindow(widgets[0])) {
        first->setAlpha(kActiveAlpha);
    }
    return true;
}

bool GUITabOrder::_onCharacterKey(const CEGUI::EventArgs& e)
{
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(e);
    if (key.codepoint != '\t' || widgets.empty()) {
        return false;
    }
    const size_t count = widgets.size();
    auto isActive = [&](size_t i) {
        const CEGUI::Window* w = GUICompat::findWindow(widgets[i]);
        return w && w->isActive();
    };

    size_t start = kNone;
    if (current < count && isActive(current)) {
        start = current;
    } else {
        for (size_t i = 0; i < count && start == kNone; ++i) {
            if (isActive(i)) {
                start = i;
            }
        }
    }
    if (start == kNone) {
        // No listed widget is active, so the walk starts from the last known position.
        start = current < count ? current : 0;
    }

    const bool backwards = (key.sysKeys & CEGUI::Shift) != 0;
    size_t i = start;
    for (;;) {
        // Indexes are unsigned, so stepping back from 0 must wrap explicitly: with three widgets,
        // 0 goes back to 2, and 2 goes forward to 0.
        i = backwards ? (i == 0 ? count - 1 : i - 1) : (i + 1) % count;
        // A full circle found no other usable widget, as with a list of one; the key is left
        // unhandled.
        if (i == start) {
            return false;
        }
        CEGUI::Window* next = GUICompat::findWindow(widgets[i]);
        if (next && next->isEffectiveVisible() && !next->isEffectiveDisabled()) {
            if (CEGUI::Window* from = GUICompat::findWindow(widgets[start])) {
                from->setAlpha(kInactiveAlpha);
            }
            // Set before activate(), so that _onActivated sees the new widget as current and
            // leaves the alphas to this method.
            current = i;
            next->activate();
            next->setAlpha(kActiveAlpha);
            return true;
        }
    }
}

} // namespace Kest
