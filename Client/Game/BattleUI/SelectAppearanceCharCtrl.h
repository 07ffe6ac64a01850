#pragma once

#include "EventManager.h"
#include "SelectAppearanceCharUI.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace CEGUI {
class EventArgs;
}

// Keeps the role's candidate characters and the server's appearance list, and lets the
// player choose up to five characters for the battle, always with the commanding one. OK
// sends the choice as message 64. Created by the game's controller registry; main thread.
class SelectAppearanceCharCtrl : public SafeSubscriber {
public:
    // The registry's instance.
    static SelectAppearanceCharCtrl* instance;

    SelectAppearanceCharCtrl();
    ~SelectAppearanceCharCtrl() override;

    int onUpdateCharInfo(const std::string& name, const DynamicProperty& args);
    int onRemoveCharInfo(const std::string& name, const DynamicProperty& args);
    int onSetSelfCharId(const std::string& name, const DynamicProperty& args);
    int onSetAppearanceChars(const std::string& name, const DynamicProperty& args);
    int show(const std::string& name, const DynamicProperty& args);
    int onForceHide(const std::string& name, const DynamicProperty& args);

    bool onOK(const CEGUI::EventArgs& args);
    bool onCancel(const CEGUI::EventArgs& args);
    bool onReset(const CEGUI::EventArgs& args);
    bool onSlotClicked(const CEGUI::EventArgs& args);
    bool onSlotEntered(const CEGUI::EventArgs& args);
    bool onSlotLeft(const CEGUI::EventArgs& args);

    SelectAppearanceCharUI& getView() { return *view; }
    const std::map<double, AppearanceChar>& getCandidates() const { return candidates; }
    const std::vector<double>& getServerList() const { return serverList; }
    const std::vector<double>& getSelection() const { return selection; }
    double getCommanderId() const { return commanderId; }

private:
    void refresh();
    void announce(const std::string& text);
    void close();
    template <typename Body> bool guarded(const char* what, Body body);

    std::unique_ptr<SelectAppearanceCharUI> view;
    std::map<double, AppearanceChar> candidates;
    std::vector<double> serverList;
    std::vector<double> selection;
    double commanderId = 0.0;
};
