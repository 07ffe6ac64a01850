#pragma once

#include "EventManager.h"

namespace CEGUI {
class EventArgs;
class TabControl;
class Window;
class WindowManager;
} // namespace CEGUI

// The add-friend dialog, "AddFriendDialog": a tab that asks the social service for a
// platform friend and a tab that asks the game server for a game friend by role name, each
// with a name box, a request box of at most 46 characters and a send button. When the
// service is relayed by the game server ("SNSMODULE" is "GS") the platform tab is not there.
// Opens on "UI_addFriendUIShow" (with "GameFriend", on the game tab with that name); a send
// fires "UI_addNexFriend" or "UI_addGameFriend" and hides it. Owned by the mail and friends
// dialog. Main thread only.
class AddFriendUI : public SafeSubscriber {
public:
    static const char* const kRootName; // "AddFriendDialog"
    static const char* const kLayout;   // "AddFriendDialog.layout"
    static constexpr std::size_t kRequestLength = 46;

    AddFriendUI();
    ~AddFriendUI() override;
    AddFriendUI(const AddFriendUI&) = delete;
    AddFriendUI& operator=(const AddFriendUI&) = delete;

    int onShow(const std::string& name, const DynamicProperty& args);
    bool onSendPlatform(const CEGUI::EventArgs& args);
    bool onSendGame(const CEGUI::EventArgs& args);
    bool onClose(const CEGUI::EventArgs& args);

    CEGUI::Window* getRootWindow() const { return root; }
    CEGUI::TabControl* getTabControl() const { return tabs; }

private:
    CEGUI::WindowManager* windows = nullptr;
    CEGUI::Window* root = nullptr;
    CEGUI::Window* attachedSheet = nullptr;
    CEGUI::TabControl* tabs = nullptr;
    CEGUI::Window* name1 = nullptr;
    CEGUI::Window* name2 = nullptr;
    CEGUI::Window* request1 = nullptr;
    CEGUI::Window* request2 = nullptr;
};
