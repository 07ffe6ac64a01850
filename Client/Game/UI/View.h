#pragma once

namespace CEGUI {
class Window;
}

// What every main-screen dialog offers the controllers: its root window (null for views
// without one, such as the scene and the chat views).
class View {
public:
    virtual CEGUI::Window* getRootWindow() = 0;
    virtual ~View() = default;
};
