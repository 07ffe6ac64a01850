#pragma once

#include "DynamicProperty.h"

#include <CEGUI/Exceptions.h>

#include <exception>
#include <initializer_list>
#include <string>

// Checks of the fields a handler of a server message reads, made before it reads any: a
// message with a field missing or of another type is dropped with one log line instead of
// stopping on the bag's assertion half-way through the handler.
namespace MessageFields {

// The value types of the property bag (PropertyValue::type()).
enum Type { Int = 1, Float = 2, String = 3, Number = 4 };
// Number: a real the server may also send as an integer ("int" or "flt").

struct Rule {
    const char* key;
    Type type;
    bool optional = false;
};

// Empty when the bag has every required field and each present field has its type;
// otherwise why not, naming the first field at fault ("field \"1\" is missing",
// "field \"1\" is int, not flt").
std::string check(const DynamicProperty& args, std::initializer_list<Rule> rules);

// Reports the message as dropped for `reason`, as the event manager reports a handler
// that fails: "dropped message N: reason" in its error sink (the engine log).
void logDropped(const std::string& eventName, const DynamicProperty& args, const std::string& reason);

// Runs a handler's body so that its failure costs its message, logged as logDropped does,
// never the client: the body's result, or `failed` when it threw.
template <typename Body>
int contained(const std::string& eventName, const DynamicProperty& args, int failed, Body body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        logDropped(eventName, args, e.what());
    }
    return failed;
}

// Runs an event handler's body so that its failure, whatever it throws, is one log line as
// logDropped writes it and never reaches whoever fired the event; the remaining handlers
// still run. Always 0, the handlers' "go on".
template <typename Body> int guarded(const std::string& eventName, const DynamicProperty& args, Body body)
{
    try {
        body();
    } catch (const CEGUI::Exception& error) {
        logDropped(eventName, args, error.getMessage().c_str());
    } catch (const std::exception& error) {
        logDropped(eventName, args, error.what());
    } catch (...) {
        logDropped(eventName, args, "unknown error");
    }
    return 0;
}

// The value of a field that check accepted as Number.
double number(const DynamicProperty& args, const std::string& key);

// check, and logDropped when it finds a fault. True when the message can be handled.
bool accept(const std::string& eventName, const DynamicProperty& args, std::initializer_list<Rule> rules);

// A whole decimal text as the server and players write numbers: no blanks around it, nothing
// after it, finite. False leaves the value as it was.
bool parseNumber(const std::string& text, double& value);

} // namespace MessageFields
