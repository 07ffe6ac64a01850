/*
 * Keeps the server's skill list as records by id. Each text entry is decoded, checked and stored
 * on its own, so a bad one is logged and skipped while the rest still arrive. A skill missing from
 * a later list keeps its old record.
 */
#include "SkillData.h"

#include "MessageFields.h"

#include <cmath>
#include <limits>
#include <utility>

namespace {

// The level as an int, truncated toward zero; beyond the int range it stays at the
// nearest end, and a level that is not a number counts as 0.
int truncatedLevel(double level)
{
    // NaN would fail both range tests below and reach the cast, whose result is undefined for it.
    if (std::isnan(level)) {
        return 0;
    }
    // The ends are tested before the cast because converting a double beyond the int range is
    // undefined. Inside the range the cast drops the fraction: 3.9 gives 3 and -3.9 gives -3.
    if (level >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (level <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(level);
}

} // namespace

SkillData::SkillData()
{
    subscribeEvent("_p_216", &SkillData::onSkillList);
}

SkillData::~SkillData() = default;

int SkillData::onSkillList(const std::string& name, const DynamicProperty& args)
{
    for (const auto& [key, value] : args) {
        if (value.type() != MessageFields::String) {
            continue;
        }
        DynamicProperty bag;
        try {
            const std::string bytes = value.getString();
            bag.unmarshalingByteArray(bytes.data(), bytes.size());
        } catch (...) {
            MessageFields::logDropped(name, args, "entry \"" + key + "\" does not decode");
            continue;
        }
        // All five fields are required. An entry that fails leaves a record stored earlier under
        // the same id untouched.
        const std::string fault = MessageFields::check(bag, {{"ID", MessageFields::String},
                                                             {"Name", MessageFields::String},
                                                             {"Icon", MessageFields::String},
                                                             {"Type", MessageFields::String},
                                                             {"Level", MessageFields::Number}});
        if (!fault.empty()) {
            MessageFields::logDropped(name, args, "entry \"" + key + "\": " + fault);
            continue;
        }
        SkillRecord skill;
        skill.ID = bag.get("ID").getString();
        skill.Name = bag.get("Name").getString();
        skill.Icon = bag.get("Icon").getString();
        skill.Type = bag.get("Type").getString();
        skill.Level = truncatedLevel(MessageFields::number(bag, "Level"));
        mSkills[skill.ID] = std::move(skill);
    }
    return 0;
}
