#pragma once

#include "EventManager.h"
#include "QuestUI.h"

#include <map>
#include <set>
#include <string>

// The client's copy of the player's quests and the quest protocol with the game server:
// every quest change (280) is merged into the quest's record and shown by the quest
// dialog; its finished state goes to the Lua scripts' quest table; its hooks subscribe
// the client events after which the server wants to see the quest again (281). The
// dialog's requests go out as 281, 283 and 284. Main thread only.
class QuestCtrl : public SafeSubscriber {
public:
    static QuestCtrl* instance;

    explicit QuestCtrl(const CEGUI::String* lastDeactivatedWindow = nullptr);
    ~QuestCtrl() override;
    QuestCtrl(const QuestCtrl&) = delete;
    QuestCtrl& operator=(const QuestCtrl&) = delete;

    int onQuestMessage(const std::string& name, const DynamicProperty& message);
    int onRequestDetail(const std::string& name, const DynamicProperty& args);
    int onDelete(const std::string& name, const DynamicProperty& args);
    int onDoSelect(const std::string& name, const DynamicProperty& args);
    int onHookEvent(const std::string& name, const DynamicProperty& args);

    QuestUI& ui() { return questUI; }
    const std::map<std::string, DynamicProperty>& questTable() const { return quests; }
    // Hook name to the quests that use it.
    const std::map<std::string, std::set<std::string>>& hookTable() const { return hookQuests; }
    // The client event of each hook.
    const std::map<std::string, std::string>& hookEventTable() const { return hookEvents; }

private:
    void handleQuestMessage(const DynamicProperty& message);
    void addHook(const std::string& hook, const std::string& luaFile);
    void removeHooks(const std::string& luaFile);

    QuestUI questUI;
    std::map<std::string, DynamicProperty> quests;
    std::map<std::string, std::set<std::string>> hookQuests;
    std::map<std::string, std::string> hookEvents;
    std::map<std::string, std::string> eventHooks;
};
