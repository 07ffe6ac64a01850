#pragma once

#include "CardRecord.h"
#include "EventManager.h"

#include <map>
#include <set>
#include <string>
#include <vector>

// The tactics cards of the game: the catalogue the server describes (message 214), the
// cards the player owns (215) by type and class, and the battle skills (216) made into
// action cards after the skill template card. The owned "Skill" actions are the battle
// skills of the character on show ("LOGIC_NowCharBattleSkill"). It sends nothing and has
// no view. Main thread only.
class CardData : public SafeSubscriber {
public:
    // Class name -> the card ids of that class, in byte order.
    typedef std::map<std::string, std::set<std::string>> CardGroups;

    CardData();
    ~CardData() override;
    CardData(const CardData&) = delete;
    CardData& operator=(const CardData&) = delete;

    // The card data of the game (the one made last), for the views that cannot reach the
    // game itself; null while there is none.
    static CardData* current();

    // A copy of the card's record; an empty record for an unknown id.
    CardRecord getCard(const std::string& id) const;
    // The card's setting text; "" for an unknown id.
    std::string getCardSetting(const std::string& id) const;
    // The owned cards of a type by class; empty for a type without any.
    CardGroups getOwnedCards(const std::string& type);
    // The card's description with its parameters filled in, in UTF-8; "error" for an
    // unknown id. connector is the card before it in the row's reading ("And" opens a
    // condition with the joining words instead of its own opening); params is the "VEC:"
    // text of the card's parameters.
    std::string getCardDesc(const std::string& connector, const std::string& id, const std::string& params) const;

    // Replaces the marks "%p1" ... "%pN" of text by values[0] ... values[N-1] in one pass:
    // a mark takes the most digits that still name a parameter, so "%p12" is parameter 12
    // when there are twelve and parameter 1 followed by "2" when there are fewer. The
    // values themselves are never searched for marks.
    static std::string replaceMarks(const std::string& text, const std::vector<std::string>& values);
    // The elements of a "VEC:" text as texts; empty for "" or a text that is not a vector.
    static std::vector<std::string> parseParams(const std::string& params);

    // Handlers; each returns 0.
    int onOwnedCards(const std::string& name, const DynamicProperty& args);
    int onCardList(const std::string& name, const DynamicProperty& args);
    int onSkillList(const std::string& name, const DynamicProperty& args);
    int onNowCharBattleSkill(const std::string& name, const DynamicProperty& args);

    // Every card and skill card received, by id; entries are replaced, never removed.
    std::map<std::string, CardRecord> mCards;
    // Type -> class -> owned card ids; "Action" -> "Skill" holds the shown character's
    // battle skills.
    std::map<std::string, CardGroups> mOwned;
    // The skill template card: the last card of the catalogue whose class is "Skill".
    std::string mSkillCardID;
};
