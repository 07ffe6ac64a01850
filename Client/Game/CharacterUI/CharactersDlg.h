#pragma once

#include "CharacterBar.h"
#include "EventManager.h"

#include <memory>
#include <string>

namespace CEGUI {
class Window;
}

// The window of the role's characters: the character bar over the equipment, tactics and
// skills tabs of the current character, and the detail panel. The own dialog has the empty
// prefix; another player's has "Other" on its window names and most of its event names and
// shows the equipment tab only. Made and subscribed by the characters controller. Main thread
// only.
class CharactersDlg : public SafeSubscriber {
public:
    explicit CharactersDlg(const std::string& prefix);
    ~CharactersDlg() override;
    CharactersDlg(const CharactersDlg&) = delete;
    CharactersDlg& operator=(const CharactersDlg&) = delete;

    // "UI_OpenCharactersDlg" ("UI_OpenOtherCharactersDlg") and "UI_CharMoreDetail".
    int onOpenCharactersDlg(const std::string& name, const DynamicProperty& args);
    int onCharMoreDetail(const std::string& name, const DynamicProperty& args);
    // The bar's events.
    int onUpdateCharData(const std::string& name, const DynamicProperty& args)
    {
        return bar->onUpdateCharData(name, args);
    }
    int onSetCharPos(const std::string& name, const DynamicProperty& args) { return bar->onSetCharPos(name, args); }
    int onRemoveChar(const std::string& name, const DynamicProperty& args) { return bar->onRemoveChar(name, args); }

    // Runs the open handling with no keys, then shows the frame in front whatever it decided.
    void show();
    void selectCharacter(double id) { bar->selectCharacter(id); }
    // Selects the tab of that index.
    void selectTab(std::size_t index);

    CharacterBar& getBar() { return *bar; }
    CEGUI::Window* getRoot() const { return mRoot; }
    const std::string& getPrefix() const { return mPrefix; }

private:
    std::string mPrefix;
    bool mIsOther;
    CEGUI::Window* mRoot = nullptr;
    std::unique_ptr<CharacterBar> bar;
};
