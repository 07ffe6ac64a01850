#pragma once

#include "EventManager.h"

#include <map>
#include <string>

// A battle skill as the server describes it.
struct SkillRecord {
    std::string ID;
    std::string Name;
    std::string Icon;
    std::string Type;
    // The level the server sends, truncated toward zero.
    int Level = 0;
};

// The skills of the server's skill list (message 216), by id; the card data makes cards of
// the same list. Main thread only.
class SkillData : public SafeSubscriber {
public:
    SkillData();
    ~SkillData() override;
    SkillData(const SkillData&) = delete;
    SkillData& operator=(const SkillData&) = delete;

    // Returns 0.
    int onSkillList(const std::string& name, const DynamicProperty& args);

    // Entries are replaced, never removed.
    std::map<std::string, SkillRecord> mSkills;
};
