#pragma once

#include <cstdint>
#include <functional>
#include <string>

class DynamicProperty;

// The arithmetic and texts of battle reports, apart from the entities they land on: the
// numbers the server sends are doubles of any size, the state texts of the combatants are
// decimal texts, and both reach the screen and the HUD as text.
namespace BattleRules {

// Truncation toward zero that cannot overflow: NaN gives 0, values beyond the range give
// its nearest end.
std::int32_t toInt32(double value);
std::int64_t toInt64(double value);

// 17 significant digits in general notation, without trailing zeros or point ("1250",
// "12.5", "0"), whatever the process locale.
std::string numberText(double value);

// A combatant's state text as a number: a finite decimal number, else 0.
double textNumber(const std::string& text);

// A number key of a message: "flt", or "int" taken as a number. False when the key is
// absent or holds text.
bool readNumber(const DynamicProperty& message, const char* key, double& value);
// A text key; false when absent or not text.
bool readText(const DynamicProperty& message, const char* key, std::string& value);

// Fills the placeholders "#{<id>}" (an optional minus sign and decimal digits) from left to
// right with the names `nameOf` gives for the ids (the digits read as a double, truncated to
// 64 bits). The first id without a name ends the filling there: it and every later
// placeholder stay as they are. An inserted name is escaped for markup and never searched
// again, so a name holding a placeholder is shown as it is.
std::string expandPlaceholders(const std::string& text,
                               const std::function<bool(std::int64_t id, std::string& name)>& nameOf);

// How a rising text looks: its font, the colours (ARGB) of its top and bottom edges, the
// scale it starts at and the peak of its pop.
struct RiseStyle {
    const char* font;
    std::uint32_t top;
    std::uint32_t bottom;
    float scale;
    float peak;
};
enum class RiseKind {
    AttackCritical,
    AttackHit,
    AttackMiss,
    HealCritical,
    HealHit,
    ManaGain,
    ManaDown,
    ManaMiss
};
// ownSide: the target is on the player's own force.
RiseStyle riseStyle(RiseKind kind, bool ownSide);

// A combatant's new HP or MP text after a report, and the change of HP its force's strength
// takes (0 where the row changes none).
struct NewValue {
    std::string text;
    double barChange;
};
// cur and max: the combatant's current value and maximum; maxText: the maximum as the
// combatant holds it (copied where a row caps at the maximum); n: the report's number.
NewValue attackHp(double cur, std::int32_t n);
NewValue healHp(double cur, double max, const std::string& maxText, std::int32_t n);
NewValue initHp(double cur, std::int32_t n);
NewValue initMp(std::int32_t n);
NewValue shiftHp(double cur, std::int32_t n);
NewValue shiftMp(double cur, std::int32_t n);
NewValue buffHp(double cur, double max, const std::string& maxText);
NewValue gainMp(double cur, double max, const std::string& maxText, std::int32_t n);
NewValue loseMp(double cur, std::int32_t n);

} // namespace BattleRules
