#pragma once

#include <CEGUI/Event.h>

namespace CEGUI {
class EventArgs;
class Window;
} // namespace CEGUI

// A count input of whole numbers between a least and a most value: an edit box and up and
// down buttons, children "Edit", "Up" and "Down" of the given window. The installed GUI
// library's own spinner needs regular expressions that it was built without, so its edit
// box cannot even be made. Typed text that is no whole number is put back to the value on
// leaving the box; a number outside the bounds is brought inside them at once.
class CountSpinner {
public:
    CountSpinner() = default;
    ~CountSpinner();
    CountSpinner(const CountSpinner&) = delete;
    CountSpinner& operator=(const CountSpinner&) = delete;

    // Binds the widget's children; nothing is bound when one is missing.
    void bind(CEGUI::Window* spinner);

    double getCurrentValue() const { return value; }
    double getMinimumValue() const { return minimum; }
    double getMaximumValue() const { return maximum; }
    // The value, brought inside the bounds (the least one wins when they cross).
    void setCurrentValue(double number);
    // Each keeps the value inside the new bounds.
    void setMinimumValue(double number);
    void setMaximumValue(double number);

    CEGUI::Window* getEditbox() const { return edit; }

private:
    bool onTextChanged(const CEGUI::EventArgs& args);
    bool onDeactivated(const CEGUI::EventArgs& args);
    bool onUp(const CEGUI::EventArgs& args);
    bool onDown(const CEGUI::EventArgs& args);
    void show();

    CEGUI::Window* edit = nullptr;
    double value = 1;
    double minimum = 1;
    double maximum = 1;
    bool writing = false;
    CEGUI::Event::ScopedConnection connections[4];
};
