#pragma once

#include "EventManager.h"

#include <string>

// The mouse cursor's look while the player is in a scene: what the pointer is over asks for
// a style by "UI_SetMouseStyle" {"style"}, and "UI_HideMouse" and "UI_ShowMouse" hide and
// show the cursor. The scene holds one for as long as it lives. Main thread only.
class MouseView : public SafeSubscriber {
public:
    // The image set whose images the styles select.
    static const char* const kImageset; // "qorDefault"

    MouseView();
    ~MouseView() override = default;
    MouseView(const MouseView&) = delete;
    MouseView& operator=(const MouseView&) = delete;

    // The image of a style ("hand" is "MouseHandCursor"); null for a style of no image.
    static const char* imageOf(const std::string& style);

    int onSetMouseStyle(const std::string& name, const DynamicProperty& args);
    int onHideMouse(const std::string& name, const DynamicProperty& args);
    int onShowMouse(const std::string& name, const DynamicProperty& args);

    // The style asked for last; empty before the first request.
    const std::string& currentStyle() const { return style; }

private:
    std::string style;
};
