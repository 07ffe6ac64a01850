/*
 * Checks the fields of a server message against a handler's rules and reports a message that fails
 * them. accept joins the two steps: check describes the first fault as text, and an empty text
 * means there is none, so logDropped is called only with a reason. number and parseNumber turn a
 * field or a text into a double.
 */
#include "MessageFields.h"

#include "EventManager.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace MessageFields {

namespace {

const char* typeName(int type)
{
    switch (type) {
    case Int:
        return "int";
    case Float:
        return "flt";
    case String:
        return "str";
    case Number:
        return "int or flt";
    default:
        return "empty";
    }
}

} // namespace

std::string check(const DynamicProperty& args, std::initializer_list<Rule> rules)
{
    for (const Rule& rule : rules) {
        const DynamicProperty::const_iterator field = args.find(rule.key);
        if (field == args.end()) {
            if (rule.optional) {
                continue;
            }
            return std::string("field \"") + rule.key + "\" is missing";
        }
        const int type = field->second.type();
        // A Number rule takes either numeric type, while a Float rule refuses an integer. Only
        // keys named in the rules are looked at, so extra fields pass.
        if (type != rule.type && !(rule.type == Number && (type == Int || type == Float))) {
            return std::string("field \"") + rule.key + "\" is " + typeName(type) + ", not " +
                   typeName(rule.type);
        }
    }
    return std::string();
}

double number(const DynamicProperty& args, const std::string& key)
{
    const PropertyValue& value = args.get(key);
    return value.type() == Int ? static_cast<double>(value.getInteger()) : value.getDouble();
}

void logDropped(const std::string& eventName, const DynamicProperty& args, const std::string& reason)
{
    // Handlers are fired by the event manager, so there is one to report to.
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->reportDropped(eventName, args, reason);
    }
}

bool accept(const std::string& eventName, const DynamicProperty& args, std::initializer_list<Rule> rules)
{
    const std::string reason = check(args, rules);
    if (reason.empty()) {
        return true;
    }
    logDropped(eventName, args, reason);
    return false;
}

bool parseNumber(const std::string& text, double& value)
{
    // The characters of a decimal number alone: strtod also reads hexadecimal ("0x10" is
    // 16), "inf" and "nan", and skips leading blanks, none of which a number is written as.
    if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) {
        return false;
    }
    // strtod sets errno on overflow but never clears it; a leftover ERANGE would turn down a good
    // number.
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // The character test lets "1-2" through, but strtod stops after the 1, so end falls short of
    // the text's end. "1e999" is read whole and refused by ERANGE.
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(parsed)) {
        return false;
    }
    value = parsed;
    return true;
}

} // namespace MessageFields
