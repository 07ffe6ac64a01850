#pragma once

#include "EventManager.h"

#include <functional>
#include <string>

// Conversations with NPCs, the entities with negative ids: a click on one asks the server
// for its page (90), each page (91) shows in the shared talk dialog "Npc", and a choice
// there either walks the player on the current map ("move x y map") or goes back to the
// server (92) with the page's input fields. The conversation's state lives on the server
// and the page in its dialog; the controller keeps none. The city controller makes it.
// Main thread only.
class NpcTalkCtrl : public SafeSubscriber {
public:
    // The name of the map the player is on, as the game knows it.
    typedef std::function<std::string()> MapName;

    // The controller of the city the player is in, published by the city controller.
    static NpcTalkCtrl* instance;

    // The talk dialog's name, its window and the event of its choices.
    static const char* const kDialogName;    // "Npc"
    static const char* const kWindow;        // "NpcTalkWindow"
    static const char* const kSelectedEvent; // "NpcDialog_Selected"

    // Without a map name every "move" choice is off the map.
    explicit NpcTalkCtrl(MapName currentMap = MapName());
    ~NpcTalkCtrl() override;
    NpcTalkCtrl(const NpcTalkCtrl&) = delete;
    NpcTalkCtrl& operator=(const NpcTalkCtrl&) = delete;

    // "Logic_EntityClicked": 90 for an NPC.
    int onEntityClicked(const std::string& name, const DynamicProperty& args);
    // Message 91: the page in the talk dialog, which carries the NPC id as "NpcID".
    int onNpcTalk(const std::string& name, const DynamicProperty& args);
    // A choice ("Cmd", "NpcID" and the input fields). 1 closes the page; only a "move"
    // command of fewer than 4 words keeps it open (0).
    int onNpcTalkSelected(const std::string& name, const DynamicProperty& args);
    // "UI_ForceCloseNpcTalk": the open page closes as its close button would.
    int onForceClose(const std::string& name, const DynamicProperty& args);

private:
    int choose(const std::string& name, const DynamicProperty& args);

    MapName currentMap;
};
