#pragma once

#include "DynamicProperty.h"
#include "EventManager.h"

#include <map>
#include <string>

// What the client knows of the player's own role: its ids, union and army, experience and
// level, fatigue, gold and the table of its characters. It fills itself from the server's
// messages 61, 62, 65 and 66 and republishes each as "UI_SetUserInfo" for the HUD and the
// other views, which also read its fields directly through the game. It sends nothing.
// Main thread only.
class Role : public SafeSubscriber {
public:
    Role();
    ~Role() override;
    Role(const Role&) = delete;
    Role& operator=(const Role&) = delete;

    std::string getArmyAbbr() const { return ArmyAbbr; }

    // Handlers of the server's messages; each returns 0. A message with a field missing
    // or of another type is dropped with a log line before anything is stored or fired.
    // _p_61: the fields it holds, then "UI_SetUserInfo" with every field's current value.
    int onRoleInfo(const std::string& name, const DynamicProperty& args);
    // _p_62: "UI_SetUserInfo" with the new gold, which is stored after that event.
    int onGold(const std::string& name, const DynamicProperty& args);
    // _p_65 and _p_66: passed on in "UI_SetUserInfo", not kept.
    int onPoints(const std::string& name, const DynamicProperty& args);
    int onPrivilege(const std::string& name, const DynamicProperty& args);

    // The events fired.
    static const char* const kUserInfoEvent;  // "UI_SetUserInfo"
    static const char* const kRoleIdSetEvent; // "UI_UpdateMyRoleIDInBattle"

    // The fields, each the last value the server sent (0 or empty before).
    double RoleID = 0.0;
    double SelfCharID = 0.0;
    std::string UnionAbbr;
    std::string UnionName;
    std::string ArmyAbbr;
    std::string ArmyName;
    std::string ArmyRank;
    double ArmyRankLevel = 0.0;
    double Race = 0.0;
    std::string CharName;
    double Exp = 0.0;
    double PrevExp = 0.0;
    double NextExp = 0.0;
    double Level = 0.0;
    double SelfCharLevel = 0.0;
    double Tired = 0.0;
    double MaxTired = 0.0;
    double BattleDate = 0.0;
    double TiredIncrease = 0.0;
    double Vigorous = 0.0;
    double UnboundGold = 0.0;
    double BoundGold = 0.0;
    // The last information bag of each of the role's characters, by character id. The
    // character bar writes it; the role only owns it.
    std::map<double, DynamicProperty> mCharacters;
};
