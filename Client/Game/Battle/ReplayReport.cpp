// The battle report ("brp"): what one action of the fight did to its target, shown as a
// rising text, written into the target's HP and MP texts and the force bar, shouted into the
// chat and kept in the battle's text log.
#include "ReplaySerializer.h"

#include "BattleRules.h"
#include "GameEntity.h"
#include "GameEntityManager.h"

#include <CEGUI/ColourRect.h>

#include <cmath>
#include <string>

namespace {

using BattleRules::NewValue;
using BattleRules::RiseKind;

// A state value of the combatant as a number; one that is absent or not a finite number
// reads as 0, so a broken text never turns into a broken sum.
double stateNumber(const GameEntity& entity, const char* key)
{
    const DynamicProperty& props = entity.getProperties();
    std::string text;
    if (BattleRules::readText(props, key, text)) {
        return BattleRules::textNumber(text);
    }
    double value = 0.0;
    if (BattleRules::readNumber(props, key, value) && std::isfinite(value)) {
        return value;
    }
    return 0.0;
}

// The maximum as the combatant holds it, to be passed on unchanged.
std::string stateText(const GameEntity& entity, const char* key)
{
    std::string text;
    if (BattleRules::readText(entity.getProperties(), key, text)) {
        return text;
    }
    return BattleRules::numberText(stateNumber(entity, key));
}

void showRise(GameEntity& target, const std::string& text, RiseKind kind, bool ownSide)
{
    const BattleRules::RiseStyle style = BattleRules::riseStyle(kind, ownSide);
    const CEGUI::Colour top(static_cast<CEGUI::argb_t>(style.top));
    const CEGUI::Colour bottom(static_cast<CEGUI::argb_t>(style.bottom));
    target.showRiseText(text, style.scale, CEGUI::ColourRect(top, top, bottom, bottom), style.peak,
                        style.font);
}

struct Gauge {
    const char* value;
    const char* max;
};
const Gauge kHp{"CharHP", "CharMaxHP"};
const Gauge kMp{"CharMP", "CharMaxMP"};

// Tells the HUD first, then the entity, so both show the same text.
void applyState(GameEntity& target, double charId, const Gauge& gauge, const std::string& text)
{
    DynamicProperty state;
    state.set("CharID", PropertyValue(charId));
    state.set(gauge.value, PropertyValue(text));
    state.set(gauge.max, PropertyValue(stateText(target, gauge.max)));
    EventManager::getSingleton().fireEvent("UI_UpdateCharState", state, true);
    target.updateProperties(state);
}

} // namespace

int ReplaySerializerImpl_v1_0::battleReport(const DynamicProperty& message)
{
    if (beforeStart()) {
        return 0;
    }
    double from = 0.0;
    if (BattleRules::readNumber(message, "From", from) && from != 0.0 &&
        !findCombatant("battleReport", from)) {
        return 0;
    }
    double to = 0.0;
    GameEntity* target = nullptr;
    if (BattleRules::readNumber(message, "To", to) && to != 0.0) {
        target = findCombatant("battleReport", to);
        if (!target) {
            return 0;
        }
    }

    std::string kind;
    BattleRules::readText(message, "EventType", kind);
    std::string hitType;
    BattleRules::readText(message, "hit_type", hitType);
    const bool hit = hitType == "critical" || hitType == "hit";

    // Only the colours ask for the side. A target the player never placed in a force counts
    // as of the force "" without being entered into the table.
    auto ownSide = [this, to] {
        const auto it = mCharForce.find(to);
        return (it == mCharForce.end() ? std::string() : it->second) == mSelfForce;
    };
    auto number = [&message](const char* key, std::int32_t& n) {
        double value = 0.0;
        if (!BattleRules::readNumber(message, key, value)) {
            return false;
        }
        n = BattleRules::toInt32(value);
        return true;
    };

    std::int32_t n = 0;
    if (kind == "end") {
        // A number names its force in the general notation, so the number 2 and the text
        // "2" name the same force; without a winner the player's force has not won.
        std::string winner;
        double value = 0.0;
        bool named = BattleRules::readNumber(message, "win_force", value);
        if (named) {
            winner = BattleRules::numberText(value);
        } else {
            named = BattleRules::readText(message, "win_force", winner);
        }
        DynamicProperty finish;
        finish.set("win", PropertyValue(named && winner == mSelfForce ? 1.0 : 0.0));
        EventManager::getSingleton().fireEvent("Logic_Battle_Finish", finish, true);
    } else if (target) {
        // The other kinds change their target; a report without one only shouts and is logged.
        if (kind == "attack") {
            if (hit && number("hp", n)) {
                showRise(*target, std::to_string(n),
                         hitType == "critical" ? RiseKind::AttackCritical : RiseKind::AttackHit, ownSide());
                const NewValue v = BattleRules::attackHp(stateNumber(*target, kHp.value), n);
                applyState(*target, to, kHp, v.text);
                updateForceBar(to, v.barChange);
                if (target->getActionMachine().currentStateName() == "StandActionState") {
                    target->playAnime("Hurt", "Stand", 1.0f);
                }
            } else if (hitType == "miss") {
                showRise(*target, "MISS", RiseKind::AttackMiss, ownSide());
            }
        } else if (kind == "status") {
            std::string msgType;
            BattleRules::readText(message, "msg_type", msgType);
            const bool init = msgType == "init";
            if (number("hp", n)) {
                const double cur = stateNumber(*target, kHp.value);
                const NewValue v = init ? BattleRules::initHp(cur, n) : BattleRules::shiftHp(cur, n);
                applyState(*target, to, kHp, v.text);
                updateForceBar(to, v.barChange);
            }
            if (number("mp", n)) {
                const NewValue v =
                    init ? BattleRules::initMp(n) : BattleRules::shiftMp(stateNumber(*target, kMp.value), n);
                applyState(*target, to, kMp, v.text);
            }
        } else if (kind == "heal") {
            if (hit && number("hp", n)) {
                showRise(*target, "+" + std::to_string(n),
                         hitType == "critical" ? RiseKind::HealCritical : RiseKind::HealHit, ownSide());
                const NewValue v =
                    BattleRules::healHp(stateNumber(*target, kHp.value), stateNumber(*target, kHp.max),
                                        stateText(*target, kHp.max), n);
                applyState(*target, to, kHp, v.text);
                updateForceBar(to, v.barChange);
            }
        } else if (kind == "buff") {
            const NewValue v = BattleRules::buffHp(
                stateNumber(*target, kHp.value), stateNumber(*target, kHp.max), stateText(*target, kHp.max));
            applyState(*target, to, kHp, v.text);
        } else if (kind == "mpgain") {
            if (number("mp", n)) {
                showRise(*target, "+" + std::to_string(n), RiseKind::ManaGain, ownSide());
                const NewValue v =
                    BattleRules::gainMp(stateNumber(*target, kMp.value), stateNumber(*target, kMp.max),
                                        stateText(*target, kMp.max), n);
                applyState(*target, to, kMp, v.text);
            }
        } else if (kind == "mpdown") {
            if (hitType == "hit" && number("mp", n)) {
                showRise(*target, "-" + std::to_string(n), RiseKind::ManaDown, ownSide());
                applyState(*target, to, kMp, BattleRules::loseMp(stateNumber(*target, kMp.value), n).text);
            } else if (hitType == "miss") {
                showRise(*target, "MISS", RiseKind::ManaMiss, ownSide());
            }
        }
    }

    std::string yell;
    if (BattleRules::readText(message, "yell", yell)) {
        DynamicProperty shout;
        shout.set("text", PropertyValue(expandNamePlaceholders(yell)));
        EventManager::getSingleton().fireEvent("ClientSystemMsg", shout, true);
    }
    mBattleRecord.recordReport(message);
    return 0;
}

std::string ReplaySerializerImpl_v1_0::expandNamePlaceholders(const std::string& text) const
{
    return BattleRules::expandPlaceholders(text, [this](std::int64_t id, std::string& name) {
        const GameEntity* entity = mEntityManager ? mEntityManager->getGameEntity(id) : nullptr;
        if (!entity) {
            return false;
        }
        name = entity->getName();
        return true;
    });
}
