#pragma once

#include "InputManager.h"

#include <string>
#include <vector>

namespace EngineTest {

// A mouse listener that notes what reaches it ("moved", "pressed", "released", "double"), in
// order, and answers every event with the same result.
struct NotingMouseListener : Kest::MouseListener {
    explicit NotingMouseListener(Kest::InputResult answer = Kest::InputResult::NotHandled) : result(answer) {}

    Kest::InputResult mouseMoved(const OIS::MouseEvent&) override { return note("moved"); }
    Kest::InputResult mousePressed(const OIS::MouseEvent&, OIS::MouseButtonID) override { return note("pressed"); }
    Kest::InputResult mouseReleased(const OIS::MouseEvent&, OIS::MouseButtonID) override
    {
        return note("released");
    }
    Kest::InputResult mouseDoubleClicked(const OIS::MouseEvent&, OIS::MouseButtonID) override
    {
        return note("double");
    }

    Kest::InputResult result;
    std::vector<std::string> got;

private:
    Kest::InputResult note(const char* what)
    {
        got.push_back(what);
        return result;
    }
};

} // namespace EngineTest
