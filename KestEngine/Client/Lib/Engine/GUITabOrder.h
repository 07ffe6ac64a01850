#pragma once

#include <CEGUI/Event.h>
#include <CEGUI/String.h>

#include <vector>

namespace CEGUI {
class EventArgs;
class TabControl;
class Window;
} // namespace CEGUI

namespace Kest {

// Keyboard navigation among a dialog's input widgets: Tab moves the focus to the next
// visible and enabled widget of the list, Shift+Tab to the previous one; activating the
// dialog gives the focus back to the widget that had it. The widget with the focus is
// drawn opaque, the others translucent.
class GUITabOrder {
public:
    GUITabOrder() = default;
    ~GUITabOrder();
    GUITabOrder(const GUITabOrder&) = delete;
    GUITabOrder& operator=(const GUITabOrder&) = delete;

    void setParent(const CEGUI::String& windowName);
    void addWidget(const CEGUI::String& windowName);
    // Adds the tab buttons of a tab control, in child order.
    void addWidget(const CEGUI::TabControl* tabControl);

    // The widget that has or last had the focus; empty before the first widget is added.
    CEGUI::String currentWidget() const;

private:
    bool _onParentActivated(const CEGUI::EventArgs& e);
    bool _onActivated(const CEGUI::EventArgs& e);
    bool _onCharacterKey(const CEGUI::EventArgs& e);

    static constexpr float kInactiveAlpha = 0.8f;
    static constexpr float kActiveAlpha = 1.0f;
    static constexpr size_t kNone = static_cast<size_t>(-1);

    std::vector<CEGUI::String> widgets;
    size_t current = kNone;
    std::vector<CEGUI::Event::Connection> connections;
};

} // namespace Kest
