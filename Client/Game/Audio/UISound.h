#pragma once

#include "EventManager.h"
#include "KestSingleton.h"

#include <CEGUI/Event.h>

#include <string>
#include <vector>

namespace CEGUI {
class EventArgs;
} // namespace CEGUI

// The sounds of the user interface: push button clicks, item icons picked up and dropped,
// the inventory opening and closing, equipment changes, talent icons, and sounds the
// server asks for. Each plays once through the audio manager from the default resource
// group. Also re-announces the mouse entering a push button as a push button event.
class UISound : public Kest::Singleton<UISound>, public SafeSubscriber {
public:
    UISound();
    ~UISound() override;

    // Handlers of the GUI library's global events; all return true.
    bool onMouseEnters(const CEGUI::EventArgs& args);
    bool onButtonClicked(const CEGUI::EventArgs& args);
    bool onDragStarted(const CEGUI::EventArgs& args);
    bool onDragEnded(const CEGUI::EventArgs& args);
    // Connected by the talent chart to each talent icon's click.
    bool onTalentClicked(const CEGUI::EventArgs& args);

    // Handlers of the event manager; all return 0.
    int onInventoryShow(const std::string& eventName, const DynamicProperty& args);
    int onInventoryClose(const std::string& eventName, const DynamicProperty& args);
    int onEquipChanged(const std::string& eventName, const DynamicProperty& args);
    // Server message 21: key "1" names the sound file.
    int onPlaySound(const std::string& eventName, const DynamicProperty& args);

private:
    // The global subscriptions go with this object, so no handler outlives it.
    std::vector<CEGUI::Event::Connection> mGuiConnections;
};
