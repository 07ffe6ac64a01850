#pragma once

#include "BlackList.h"
#include "EventManager.h"

#include <string>

namespace CEGUI {
class EventArgs;
class Listbox;
class Window;
} // namespace CEGUI

// The blacklist tab of the mail and friends dialog ("MailDialog/tabBlacklist"): one row per
// blocked name, at most 256, and the buttons that block a name (through the server, which
// confirms it) and unblock the selected one. A whole list replaces the rows; names show as
// written, never as markup. Without its tab window the view is inert. Main thread only.
class BlackListUI : public SafeSubscriber {
public:
    static constexpr std::size_t kMaxRows = 256;

    // The game's blacklist, whose name set alone the whole-list event may name; may be null
    // (no whole list is taken then).
    explicit BlackListUI(const BlackList* blackList);
    ~BlackListUI() override;
    BlackListUI(const BlackListUI&) = delete;
    BlackListUI& operator=(const BlackListUI&) = delete;

    int onAddAll(const std::string& name, const DynamicProperty& args);
    int onInsert(const std::string& name, const DynamicProperty& args);
    int onRemove(const std::string& name, const DynamicProperty& args);
    bool onAddClicked(const CEGUI::EventArgs& args);
    bool onDeleteClicked(const CEGUI::EventArgs& args);

    CEGUI::Listbox* getList() const { return list; }

private:
    // False when the list is full (the player is told) and nothing was added.
    bool addRow(const std::string& name);

    const BlackList* blackList;
    CEGUI::Window* tab = nullptr;
    CEGUI::Listbox* list = nullptr;
};
