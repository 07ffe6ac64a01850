#pragma once

#include "EventManager.h"
#include "View.h"

#include <memory>
#include <string>
#include <vector>

namespace CEGUI {
class EventArgs;
class Listbox;
class Window;
} // namespace CEGUI

// The tactics sets window ("TacticsSave"): the sets the server keeps for the role, then the
// new-set entry. Save asks for a name (the set's own, or "New TacticsSet" for the new
// entry) and saves the shown character's tactics under the selected set's number; Load and
// Delete ask first. The list changes only when the server sends it again. The main screen
// makes the view; it owns its frame. Main thread only.
class TacticsSetUI : public View, public SafeSubscriber {
public:
    static const char* const kLayout;  // "TacticsSave.layout"
    static const char* const kNewName; // "New TacticsSet"

    TacticsSetUI();
    ~TacticsSetUI() override;
    TacticsSetUI(const TacticsSetUI&) = delete;
    TacticsSetUI& operator=(const TacticsSetUI&) = delete;

    CEGUI::Window* getRootWindow() override { return mRoot; }

    int onShow(const std::string& name, const DynamicProperty& args);
    int onClose(const std::string& name, const DynamicProperty& args);
    int onTacticsSet(const std::string& name, const DynamicProperty& args);
    int onSaveOk(const std::string& name, const DynamicProperty& args);

    bool onActivated(const CEGUI::EventArgs& args);
    bool onCloseClicked(const CEGUI::EventArgs& args);
    bool onSaveClicked(const CEGUI::EventArgs& args);
    bool onLoadClicked(const CEGUI::EventArgs& args);
    bool onDeleteClicked(const CEGUI::EventArgs& args);

    CEGUI::Listbox* getList() const { return mList; }
    // The set names by set number: "" first, the listed sets, "New TacticsSet" last.
    const std::vector<std::string>& getNames() const { return mNames; }
    double getSelectedSet() const { return mSelectedSet; }

private:
    void init();
    // Takes the selected entry's id as the set acted on; false when nothing is selected.
    bool takeSelection();
    // A Yes/No box whose Yes fires the event with the set acted on when Yes is clicked.
    void confirm(const char* textId, const char* eventName);

    CEGUI::Window* mRoot = nullptr;
    CEGUI::Window* mParent = nullptr;
    CEGUI::Listbox* mList = nullptr;
    double mSelectedSet = 0.0;
    std::vector<std::string> mNames;
    // Boxes answered after the view went find no view through this.
    std::shared_ptr<TacticsSetUI*> mSelf;
};
