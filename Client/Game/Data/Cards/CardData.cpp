/*
 * Builds the card catalogue from server messages and answers the views' questions about it.
 * Catalogue cards and skill cards go into one map by id; the owned ids are kept apart, by type and
 * class. Order matters: an owned id is filed only if its card is already known, and a skill card
 * copies its texts from the template card held when the skill list is handled. Descriptions are
 * put together on request from the stored texts and the caller's parameters.
 */
#include "CardData.h"

#include "LocalizedText.h"
#include "Marshaling.h"
#include "MessageFields.h"

#include <exception>
#include <utility>

namespace {

// onCardList reads each of these without a further check, so a field it starts to read must be
// added here too.
const char* const kCardFields[] = {"ID",   "Name",  "Icon",         "Setting",      "Type",
                                   "Class", "LogicDescPre", "LogicDescMid", "LogicDescEnd"};

// The bag of one list entry, or false with the reason logged when the entry does not
// decode or lacks a text field that is read.
template <std::size_t N>
bool decodeEntry(const std::string& name, const DynamicProperty& message, const std::string& key,
                 const PropertyValue& value, const char* const (&fields)[N], DynamicProperty& bag)
{
    // Whatever decoding throws ends here, so one bad entry is dropped and the caller goes on with
    // the next.
    try {
        const std::string bytes = value.getString();
        bag.unmarshalingByteArray(bytes.data(), bytes.size());
    } catch (...) {
        MessageFields::logDropped(name, message, "entry \"" + key + "\" does not decode");
        return false;
    }
    // Checking stops at the first field at fault, and the log names that one.
    for (const char* field : fields) {
        std::string fault = MessageFields::check(bag, {{field, MessageFields::String}});
        if (!fault.empty()) {
            MessageFields::logDropped(name, message, "entry \"" + key + "\": " + fault);
            return false;
        }
    }
    return true;
}

// The search goes on behind the inserted text, so a replacement that itself contains the searched
// text is not expanded again and the loop ends.
void replaceAllIn(std::string& text, const std::string& from, const std::string& to)
{
    // An empty search text matches at every position, so the loop below would not end.
    if (from.empty()) {
        return;
    }
    std::string::size_type at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

// Unlike std::isdigit this ignores the locale and accepts negative char values, which occur in
// UTF-8 text.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Returns a reference to the pointer, so that the constructor and the destructor can assign
// through it.
CardData*& currentCardData()
{
    static CardData* data = nullptr;
    return data;
}

} // namespace

CardData* CardData::current()
{
    return currentCardData();
}

CardData::CardData()
{
    currentCardData() = this;
    subscribeEvent("_p_215", &CardData::onOwnedCards);
    subscribeEvent("_p_214", &CardData::onCardList);
    subscribeEvent("_p_216", &CardData::onSkillList);
    subscribeEvent("LOGIC_NowCharBattleSkill", &CardData::onNowCharBattleSkill);
}

CardData::~CardData()
{
    // Only the registered object clears the pointer: if a second one was made meanwhile,
    // destroying the first leaves the second current. Destroying the second leaves null, not the
    // first.
    if (currentCardData() == this) {
        currentCardData() = nullptr;
    }
}

CardRecord CardData::getCard(const std::string& id) const
{
    const auto found = mCards.find(id);
    return found == mCards.end() ? CardRecord() : found->second;
}

std::string CardData::getCardSetting(const std::string& id) const
{
    const auto found = mCards.find(id);
    return found == mCards.end() ? std::string() : found->second.Setting;
}

CardData::CardGroups CardData::getOwnedCards(const std::string& type)
{
    // The lookup inserts an empty group for a type not seen before, which is why this method is
    // not const. The caller gets a copy.
    return mOwned[type];
}

std::vector<std::string> CardData::parseParams(const std::string& params)
{
    std::vector<std::string> texts;
    if (params.empty()) {
        return texts;
    }
    std::vector<PropertyValue> values;
    try {
        unmarshal(params, values);
    } catch (...) {
        return texts;
    }
    for (const PropertyValue& value : values) {
        try {
            texts.push_back(value.getString());
        } catch (...) {
            // A number among the texts: shown as the server's text form of it.
            texts.push_back(value.marshaling2HumanRead());
        }
    }
    return texts;
}

// With three values, "%p12" is tried as 12, which is out of range, then as 1: values[0] is
// written, and scanning resumes at the "2", which is copied as plain text.
std::string CardData::replaceMarks(const std::string& text, const std::vector<std::string>& values)
{
    std::string out;
    out.reserve(text.size());
    std::string::size_type at = 0;
    while (at < text.size()) {
        if (text.compare(at, 2, "%p") == 0) {
            const std::string::size_type digits = at + 2;
            std::string::size_type end = digits;
            while (end < text.size() && isDigit(text[end])) {
                ++end;
            }
            // The longest run of digits that names a parameter; no number starts with 0.
            bool replaced = false;
            // "%p", "%p0" and "%p01" name no parameter and stay in the text as they are.
            if (end > digits && text[digits] != '0') {
                for (std::string::size_type last = end; last > digits; --last) {
                    const std::string number = text.substr(digits, last - digits);
                    // Nine digits fit even a 32-bit unsigned long; a longer run could make
                    // std::stoul throw. Shorter prefixes of the run are still tried.
                    if (number.size() > 9) {
                        continue;
                    }
                    const std::size_t index = std::stoul(number);
                    if (index >= 1 && index <= values.size()) {
                        out += values[index - 1];
                        at = last;
                        replaced = true;
                        break;
                    }
                }
            }
            // The mark is consumed and at already stands behind it; falling through would copy the
            // next character without looking for a mark there.
            if (replaced) {
                continue;
            }
        }
        out += text[at];
        ++at;
    }
    return out;
}

std::string CardData::getCardDesc(const std::string& connector, const std::string& id,
                                  const std::string& params) const
{
    const auto found = mCards.find(id);
    if (found == mCards.end()) {
        return "error";
    }
    const CardRecord& card = found->second;
    const std::vector<std::string> values = parseParams(params);
    if (card.Type == "Condition") {
        std::string text = connector == "And" ? getText("UI_AND_CONDITION_DESC_PRE").toUtf8() : card.LogicDescPre;
        text += card.LogicDescMid;
        std::vector<std::string> shown;
        shown.reserve(values.size());
        for (const std::string& value : values) {
            const std::string localized = getText("UI_CARD_DESC_" + value).toUtf8();
            // A value without a translation of its own, such as a number, is shown as it came.
            shown.push_back(localized == LanguageTable::kNoText ? value : localized);
        }
        // LogicDescEnd is appended after the replacement, so marks in it would stay as they are.
        return replaceMarks(text, shown) + card.LogicDescEnd;
    }
    // An action's parameters are not filled in here; a skill's card already got its name into this
    // text in onSkillList.
    if (card.Type == "Action") {
        return card.LogicDescMid;
    }
    return getText("UI_ADD_NEW_TACTICS").toUtf8();
}

int CardData::onCardList(const std::string& name, const DynamicProperty& args)
{
    for (const auto& [key, value] : args) {
        if (value.type() != MessageFields::String) {
            continue;
        }
        DynamicProperty bag;
        if (!decodeEntry(name, args, key, value, kCardFields, bag)) {
            continue;
        }
        CardRecord card;
        card.ID = bag.get("ID").getString();
        card.Name = bag.get("Name").getString();
        card.Icon = bag.get("Icon").getString();
        card.Setting = bag.get("Setting").getString();
        card.Type = bag.get("Type").getString();
        card.Class = bag.get("Class").getString();
        card.LogicDescPre = bag.get("LogicDescPre").getString();
        card.LogicDescMid = bag.get("LogicDescMid").getString();
        card.LogicDescEnd = bag.get("LogicDescEnd").getString();
        card.Kind = "Card";
        if (card.Class == "Skill") {
            mSkillCardID = card.ID;
        }
        // std::move is only a cast: the key is looked up from card.ID before the assignment
        // empties the record.
        mCards[card.ID] = std::move(card);
    }
    return 0;
}

// Ids are only added, never taken away. The type and class come from the stored card, so an id not
// yet in the catalogue is skipped, as is the skill template, which is a pattern and no card to
// own.
int CardData::onOwnedCards(const std::string&, const DynamicProperty& args)
{
    for (const auto& entry : args) {
        const PropertyValue& value = entry.second;
        if (value.type() != MessageFields::String) {
            continue;
        }
        const std::string id = value.getString();
        const auto found = mCards.find(id);
        if (found == mCards.end() || id == mSkillCardID) {
            continue;
        }
        mOwned[found->second.Type][found->second.Class].insert(id);
    }
    return 0;
}

int CardData::onSkillList(const std::string& name, const DynamicProperty& args)
{
    static const char* const kSkillFields[] = {"ID", "Name", "Icon"};
    for (const auto& [key, value] : args) {
        if (value.type() != MessageFields::String) {
            continue;
        }
        DynamicProperty bag;
        if (!decodeEntry(name, args, key, value, kSkillFields, bag)) {
            continue;
        }
        // Before the template arrives the skill's card is made of empty texts.
        const CardRecord pattern = getCard(mSkillCardID);
        CardRecord card;
        card.ID = bag.get("ID").getString();
        card.Name = bag.get("Name").getString();
        card.Icon = bag.get("Icon").getString();
        card.Setting = pattern.Setting;
        // The template's first mark stands for the skill's name: "Use %p1" becomes "Use Fireball"
        // for a skill named Fireball. The stored text is final, so a template that arrives later
        // does not change it until the skill list comes again.
        replaceAllIn(card.Setting, "%p1", card.Name);
        card.Type = "Action";
        card.Class = "Skill";
        card.LogicDescPre = pattern.LogicDescPre;
        card.LogicDescMid = pattern.LogicDescMid;
        replaceAllIn(card.LogicDescMid, "%p1", card.Name);
        card.LogicDescEnd = pattern.LogicDescEnd;
        card.Kind = "Skill";
        mCards[card.ID] = std::move(card);
    }
    return 0;
}

// The skill ids are the keys of the message, and its values are not read. The set is emptied
// first, because each message replaces the skills of the character shown before; a message with
// only "CharID" leaves none.
int CardData::onNowCharBattleSkill(const std::string&, const DynamicProperty& args)
{
    std::set<std::string>& skills = mOwned["Action"]["Skill"];
    skills.clear();
    for (const auto& entry : args) {
        if (entry.first != "CharID") {
            skills.insert(entry.first);
        }
    }
    return 0;
}
