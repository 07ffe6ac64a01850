#pragma once

#include "EventManager.h"

#include <string>

// The role's tactics sets on the server: the sets window's save, load and delete requests
// go out as messages 230, 231 and 233 for the character the character dialog shows, and the
// server's list (232) comes back to the window as "UI_Tactics_Set". The registry of feature
// controllers makes the one instance with the game. Main thread only.
class TacticsSetCtrl : public SafeSubscriber {
public:
    static TacticsSetCtrl* instance;

    TacticsSetCtrl();
    ~TacticsSetCtrl() override = default;
    TacticsSetCtrl(const TacticsSetCtrl&) = delete;
    TacticsSetCtrl& operator=(const TacticsSetCtrl&) = delete;

    int onChangeNowCharID(const std::string& name, const DynamicProperty& args);
    int onSave(const std::string& name, const DynamicProperty& args);
    int onLoad(const std::string& name, const DynamicProperty& args);
    int onDelete(const std::string& name, const DynamicProperty& args);
    int onSetList(const std::string& name, const DynamicProperty& args);

    // 0 until the character dialog names a character: requests then name no character.
    double getNowCharID() const { return mNowCharID; }

private:
    double mNowCharID = 0.0;
};
