#pragma once

#include "DynamicProperty.h"

#include <CEGUI/Event.h>

#include <array>
#include <string>
#include <vector>

namespace CEGUI {
class EventArgs;
class PushButton;
class Window;
} // namespace CEGUI

// The tavern's window "Tavern": the hire page with three candidates, their costs and hire
// buttons, and the character page with the hired character's values and portrait. Built on
// the first message and then shown and hidden; the window belongs to the GUI. Its
// controller calls it; it fires the tavern's UI events itself. Main thread only.
class TavernUI {
public:
    static const char* const kLayout; // "Tavern.layout"
    static constexpr int kCandidates = 3;
    // The bars of the character page in the order of the message's keys "2" to "13".
    static const std::array<const char*, 12> kBars;
    // Each bar is this many pixels narrower than its share of the track: base bars, then
    // increment bars.
    static constexpr float kBaseBarInset = -4.0f;
    static constexpr float kIncrementBarInset = -6.0f;

    TavernUI() = default;
    // Lets go of the window's events: the window stays with the GUI.
    virtual ~TavernUI();
    TavernUI(const TavernUI&) = delete;
    TavernUI& operator=(const TavernUI&) = delete;

    // The hire page with the three cost texts (UTF-8), all buttons enabled, in front.
    void showHire(const std::array<std::string, kCandidates>& costs);
    // The character page from message 662, whose fields the caller has checked. Throws
    // std::runtime_error, with nothing of the window changed, when the appearance in "14" is
    // not a property bag.
    void showCharacter(const DynamicProperty& message);

    bool isShown() const;
    CEGUI::Window* root() const { return mRoot; }

private:
    void init();
    bool onHireClicked(const CEGUI::EventArgs& args);
    bool onHide(const CEGUI::EventArgs& args);
    bool onGiveUp(const CEGUI::EventArgs& args);
    // The GUI destroys the window (with the main screen's root): built again on the next
    // message.
    bool onDestroyed(const CEGUI::EventArgs& args);

    CEGUI::Window* mRoot = nullptr;
    CEGUI::Window* mHirePage = nullptr;
    CEGUI::Window* mCharacterPage = nullptr;
    std::array<CEGUI::Window*, kCandidates> mHireButtons{};
    std::vector<CEGUI::Event::Connection> mConnections;
};
