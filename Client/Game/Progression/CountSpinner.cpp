/*
 * Keeps one whole number in step with an edit box and two buttons. Setters, button clicks and
 * typing all bring the number inside the bounds, and show() writes it back to the box. Before
 * bind() succeeds the number still works, just with no box to write to.
 */
#include "CountSpinner.h"

#include "LayoutLoader.h"
#include "MessageFields.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <cmath>

CountSpinner::~CountSpinner() = default;

void CountSpinner::bind(CEGUI::Window* spinner)
{
    // Checked before any getChild() call, because CEGUI throws when a named child does not exist.
    if (!spinner || !spinner->isChild("Edit") || !spinner->isChild("Up") || !spinner->isChild("Down")) {
        return;
    }
    edit = spinner->getChild("Edit");
    connections[0] = edit->subscribeEvent(CEGUI::Window::EventTextChanged,
                                          CEGUI::Event::Subscriber(&CountSpinner::onTextChanged, this));
    connections[1] = edit->subscribeEvent(CEGUI::Window::EventDeactivated,
                                          CEGUI::Event::Subscriber(&CountSpinner::onDeactivated, this));
    connections[2] = spinner->getChild("Up")->subscribeEvent(
        CEGUI::PushButton::EventClicked, CEGUI::Event::Subscriber(&CountSpinner::onUp, this));
    connections[3] = spinner->getChild("Down")->subscribeEvent(
        CEGUI::PushButton::EventClicked, CEGUI::Event::Subscriber(&CountSpinner::onDown, this));
    show();
}

void CountSpinner::setCurrentValue(double number)
{
    // The fraction is dropped before the bounds apply: with bounds 1 to 9, 4.7 gives 4 and 12
    // gives 9.
    value = std::max(std::min(std::floor(number), maximum), minimum);
    show();
}

void CountSpinner::setMinimumValue(double number)
{
    minimum = number;
    setCurrentValue(value);
}

void CountSpinner::setMaximumValue(double number)
{
    maximum = number;
    setCurrentValue(value);
}

void CountSpinner::show()
{
    if (edit) {
        // setText() fires the text-changed event, so the flag keeps onTextChanged() from parsing
        // our own write as typing.
        writing = true;
        edit->setText(utf8ToCEGUIString(std::to_string(static_cast<long long>(value))));
        writing = false;
    }
}

bool CountSpinner::onTextChanged(const CEGUI::EventArgs&)
{
    if (writing) {
        return true;
    }
    const std::string text = ceguiStringToUtf8(edit->getText());
    double typed = 0;
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
        MessageFields::parseNumber(text, typed)) {
        const double inside = std::max(std::min(typed, maximum), minimum);
        value = inside;
        // The box is rewritten only when the number was moved: with bounds 10 to 99, typing "5"
        // turns into "10" at once, while "007" stays as typed until the box is left.
        if (inside != typed) {
            show();
        }
    }
    return true;
}

bool CountSpinner::onDeactivated(const CEGUI::EventArgs&)
{
    show();
    return true;
}

bool CountSpinner::onUp(const CEGUI::EventArgs&)
{
    setCurrentValue(value + 1);
    return true;
}

bool CountSpinner::onDown(const CEGUI::EventArgs&)
{
    setCurrentValue(value - 1);
    return true;
}
