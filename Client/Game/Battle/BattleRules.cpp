/*
 * Holds the stateless arithmetic and text rules of a battle: reading message fields, converting
 * between numbers and text, filling in names, choosing the look of rising numbers, and working out
 * new hp and mp values. The hp and mp functions return the new value as text together with a
 * change in hp, which is 0 for mp. Where a maximum is reached, the caller's own maxText is
 * returned, so the two texts compare equal.
 */
#include "BattleRules.h"

#include "DynamicProperty.h"
#include "TextForm.h"
#include "WordFilter.h"

#include <cmath>
#include <limits>

namespace BattleRules {

std::int32_t toInt32(double value)
{
    // NaN compares false with both limits and would reach the cast, which is undefined for it, so
    // it is tested first. 2.9 gives 2 and 5e9 gives 2147483647.
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= 2147483647.0) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= -2147483648.0) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

std::int64_t toInt64(double value)
{
    // 2^63 is the first double past the range; every double below it converts exactly.
    constexpr double limit = 9223372036854775808.0;
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value <= -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

std::string numberText(double value)
{
    // A negative zero ("-0" in the general notation) would not compare equal to the "0"
    // that the state texts and forces hold.
    if (value == 0.0) {
        return "0";
    }
    std::string text;
    TextForm::appendDouble17(text, value);
    return text;
}

double textNumber(const std::string& text)
{
    double value = 0.0;
    // Text that does not parse, or parses to an infinity or NaN, counts as 0, so callers cannot
    // tell it from a real "0".
    if (!TextForm::parseDouble(text.data(), text.data() + text.size(), value) || !std::isfinite(value)) {
        return 0.0;
    }
    return value;
}

bool readNumber(const DynamicProperty& message, const char* key, double& value)
{
    // On failure the caller's value is left untouched, so a default set beforehand survives.
    const DynamicProperty::const_iterator it = message.find(key);
    if (it == message.end()) {
        return false;
    }
    switch (it->second.type()) {
    case 1:
        value = static_cast<double>(it->second.getInteger());
        return true;
    case 2:
        value = it->second.getDouble();
        return true;
    default:
        return false;
    }
}

bool readText(const DynamicProperty& message, const char* key, std::string& value)
{
    const DynamicProperty::const_iterator it = message.find(key);
    if (it == message.end() || it->second.type() != 3) {
        return false;
    }
    value = it->second.getString();
    return true;
}

std::string expandPlaceholders(const std::string& text,
                               const std::function<bool(std::int64_t id, std::string& name)>& nameOf)
{
    std::string out = text;
    std::string::size_type from = 0;
    for (;;) {
        // With the name Bob for id 12, "#{12} hits" becomes "Bob hits" and the search goes on at
        // index 3. A minus sign before the digits is accepted.
        const std::string::size_type at = out.find("#{", from);
        if (at == std::string::npos) {
            return out;
        }
        std::string::size_type p = at + 2;
        if (p < out.size() && out[p] == '-') {
            ++p;
        }
        const std::string::size_type digits = p;
        while (p < out.size() && out[p] >= '0' && out[p] <= '9') {
            ++p;
        }
        if (p == digits || p >= out.size() || out[p] != '}') {
            // Moving on by one character keeps a placeholder inside a broken one reachable: in
            // "#{#{5}" the search fails at 0 and finds the inner one at 2.
            from = at + 1;
            continue;
        }
        double id = 0.0;
        std::string name;
        // Digits too many for a double name nobody either.
        if (!TextForm::parseDouble(out.data() + at + 2, out.data() + p, id) || !nameOf(toInt64(id), name)) {
            // The first id without a name ends the whole expansion: names already inserted stay,
            // and later placeholders remain as written.
            return out;
        }
        const std::string inserted = escapeChatText(name);
        out.replace(at, p + 1 - at, inserted);
        // Continuing behind the inserted name keeps a "#{" within it from being expanded in turn.
        from = at + inserted.size();
    }
}

RiseStyle riseStyle(RiseKind kind, bool ownSide)
{
    // Only attacks and misses differ by side; healing and mana look the same for both. The return
    // after the switch serves values outside the enum.
    switch (kind) {
    case RiseKind::AttackCritical:
        return ownSide ? RiseStyle{"QOR_Num18", 0xFFF4B0CC, 0xFFC21B5E, 1.3f, 3.0f}
                       : RiseStyle{"QOR_Num18", 0xFFECF90C, 0xFFEF8B4C, 1.3f, 3.0f};
    case RiseKind::AttackHit:
        return ownSide ? RiseStyle{"QOR_Num14", 0xFFCD2C30, 0xFFCD2C30, 1.0f, 1.0f}
                       : RiseStyle{"QOR_Num14", 0xFFFFFFFF, 0xFFFFFFFF, 1.0f, 1.0f};
    case RiseKind::AttackMiss:
    case RiseKind::ManaMiss:
        return ownSide ? RiseStyle{"QOR_Num14", 0xFFE7508D, 0xFFE7508D, 1.0f, 1.0f}
                       : RiseStyle{"QOR_Num14", 0xFFFFFFFF, 0xFFFFFFFF, 1.0f, 1.0f};
    case RiseKind::HealCritical:
        return RiseStyle{"QOR_Num18", 0xFF60FF60, 0xFF00C800, 1.3f, 3.0f};
    case RiseKind::HealHit:
        return RiseStyle{"QOR_Num14", 0xFF00FE00, 0xFF00FE00, 1.0f, 1.0f};
    case RiseKind::ManaGain:
    case RiseKind::ManaDown:
        return RiseStyle{"QOR_Num14", 0xFF6464FF, 0xFF6464FF, 1.0f, 1.0f};
    }
    return RiseStyle{"QOR_Num14", 0xFFFFFFFF, 0xFFFFFFFF, 1.0f, 1.0f};
}

// n is used as a double throughout: its negation and the sums stay exact where the int
// would overflow at its clamped ends.
NewValue attackHp(double cur, std::int32_t n)
{
    // The reported loss is what was really there: 30.5 hp hit for 50 gives "0" and -30, while 80
    // hp gives "30" and -50.
    if (cur <= n) {
        return {"0", -std::trunc(cur)};
    }
    return {numberText(cur - n), -static_cast<double>(n)};
}

NewValue healHp(double cur, double max, const std::string& maxText, std::int32_t n)
{
    // Healing 30 at 90 of 100 gives maxText and a change of 10, not 30.
    if (max - cur <= n) {
        return {maxText, std::trunc(max - cur)};
    }
    return {numberText(cur + n), static_cast<double>(n)};
}

NewValue initHp(double cur, std::int32_t n)
{
    if (n <= 0) {
        return {"0", -cur};
    }
    // The change is measured from the old value: going from 40 to 100 reports 60.
    return {std::to_string(n), n - cur};
}

NewValue initMp(std::int32_t n)
{
    return {n <= 0 ? std::string("0") : std::to_string(n), 0.0};
}

NewValue shiftHp(double cur, std::int32_t n)
{
    // n is signed here: 30 hp shifted by -50 gives "0" and -30, and by 20 gives "50" and 20. No
    // maximum is applied.
    if (cur <= -static_cast<double>(n)) {
        return {"0", -std::trunc(cur)};
    }
    return {numberText(cur + n), static_cast<double>(n)};
}

NewValue shiftMp(double cur, std::int32_t n)
{
    if (cur <= -static_cast<double>(n)) {
        return {"0", 0.0};
    }
    return {numberText(cur + n), 0.0};
}

NewValue buffHp(double cur, double max, const std::string& maxText)
{
    // Only lowers hp to a smaller maximum; a larger one leaves it alone, and no change is reported
    // in either case.
    if (max < cur) {
        return {maxText, 0.0};
    }
    return {numberText(cur), 0.0};
}

NewValue gainMp(double cur, double max, const std::string& maxText, std::int32_t n)
{
    if (max - cur <= n) {
        return {maxText, 0.0};
    }
    return {numberText(cur + n), 0.0};
}

NewValue loseMp(double cur, std::int32_t n)
{
    // Spending exactly what is left also gives the plain "0".
    if (cur <= n) {
        return {"0", 0.0};
    }
    return {numberText(cur - n), 0.0};
}

} // namespace BattleRules
