#pragma once

#include "EventManager.h"

#include <array>
#include <string>

namespace CEGUI {
class EventArgs;
class Window;
} // namespace CEGUI

// The team's member panel on the main screen ("Team.layout"): five slots with a portrait
// each, the leader marker, and on a right click a slot's menu to kick that member or to
// leave. The slot numbers 1 to 5 are the server's. Each slot keeps the member's role id in
// its user string "RoleID" ("0" when empty): the panel keeps no other member list. The
// layout loads with the first team list. Main thread only.
class TeamDlg : public SafeSubscriber {
public:
    static constexpr int kSlots = 5;
    static const char* const kLayout;       // "Team.layout"
    static const char* const kRootName;     // "TeamRoot"
    static const char* const kOfflineImage; // "set:qorDefaultSpec image:OfflineTeamMbr"
    static const char* const kMenuId;       // "TeamMenu"

    TeamDlg();
    ~TeamDlg() override;
    TeamDlg(const TeamDlg&) = delete;
    TeamDlg& operator=(const TeamDlg&) = delete;

    // "UI_TEAM_SHOW": the bag of message 250.
    int onTeamShow(const std::string& name, const DynamicProperty& args);
    // "UI_TEAM_MEMBER_AVATER": {"RoleID", "Avatar" (the description's bytes) when known}.
    int onMemberAvatar(const std::string& name, const DynamicProperty& args);
    bool onSlotClicked(const CEGUI::EventArgs& args);

    // Message 253: the panel goes out of sight until the next team list.
    void hide();

    CEGUI::Window* getRootWindow() const { return root; }
    CEGUI::Window* getSlot(int number) const { return slots.at(number - 1); }
    CEGUI::Window* getSlotImage(int number) const { return slotImages.at(number - 1); }
    CEGUI::Window* getLeaderMarker() const { return leaderMarker; }

private:
    void load();

    CEGUI::Window* leaderMarker = nullptr;
    std::array<CEGUI::Window*, kSlots> slots{};
    std::array<CEGUI::Window*, kSlots> slotImages{};
    CEGUI::Window* root = nullptr;
};
