/*
 * Turns a JSON battle description, or a few counts for a generated battle, into a Stream of
 * property bags, and a Stream into server script lines or replay bytes. parseDescription collects
 * the combatants, exchanges roles and only then builds messages, because an "obj" message freezes
 * its combatant's table into packed bytes. Packing nests: each message of a list becomes bytes in
 * a string value, and the list's own bytes become "1" of message 501. The messages stay unpacked
 * in their batches until output, so slowDown, which edits times in place, has to run before
 * scriptLines and replayBytes. A fault in the description leaves as an exception, so no partial
 * Stream is returned.
 */
#include "BattleStream.h"

#include "Marshaling.h"

#include <json/json.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace QorTools::BattleStream {

namespace {

// A combatant of the description: what its "obj" messages show.
struct Combatant {
    // Also the key of the combatants map, so "who" of an "obj" message is matched as a number, not
    // as text.
    double id = 0.0;
    std::string force;
    // The id of the role that owns the combatant; parseDescription compares it with the own role's
    // id when another role takes over.
    double role = 0.0;
    // May be empty, and combatantTable then leaves "RoleName" out.
    std::string roleName;
    std::string name;
    std::string rig;
    double fightPower = 0.0;
    double maxHP = 0.0;
    double hp = 0.0;
    double mp = 0.0;
    double maxMP = 0.0;
};

// Being noreturn, it can end a function that returns a value, as in valueOf, without a return
// after it.
[[noreturn]] void fail(const std::string& where, const std::string& what)
{
    throw DescriptionError(where + ": " + what);
}

// Whole numbers as the server writes them ("1000"), others with every digit they need.
std::string numberText(double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // The bound keeps the cast to long long within range; larger values, infinities and NaN take
    // the other branch. 1000.0 gives "1000" and not "1000.0" or an exponent form.
    if (std::floor(value) == value && std::fabs(value) < 1e15) {
        out << static_cast<long long>(value);
    } else {
        // 17 significant digits are enough for a double to be read back exactly: 9.75 stays
        // "9.75", while 0.1 becomes "0.10000000000000001".
        out.precision(17);
        out << value;
    }
    return out.str();
}

// JSON numbers become doubles even when whole, so 5 is stored as 5.0; {"int": 5} is the way to ask
// for an Integer. Null, lists and other objects end in fail.
PropertyValue valueOf(const Json::Value& v, const std::string& where)
{
    // size() == 1 refuses an object with further members beside "int", which then reaches the fail
    // below.
    if (v.isObject() && v.isMember("int") && v.size() == 1 && v["int"].isIntegral()) {
        return PropertyValue(static_cast<Integer>(v["int"].asInt64()));
    }
    if (v.isBool()) {
        return PropertyValue(v.asBool() ? 1.0 : 0.0);
    }
    if (v.isNumeric()) {
        return PropertyValue(v.asDouble());
    }
    if (v.isString()) {
        return PropertyValue(v.asString());
    }
    fail(where, "a value must be a number, a text, true/false or {\"int\": n}");
}

// Returns a reference into the object, valid only while the object lives and is not changed. A
// member that is present but null passes here and is refused by the type checks of number and
// text.
const Json::Value& required(const Json::Value& object, const char* name, const std::string& where)
{
    if (!object.isMember(name)) {
        fail(where, std::string("\"") + name + "\" is missing");
    }
    return object[name];
}

double number(const Json::Value& object, const char* name, const std::string& where)
{
    const Json::Value& v = required(object, name, where);
    if (!v.isNumeric()) {
        fail(where, std::string("\"") + name + "\" must be a number");
    }
    return v.asDouble();
}

std::string text(const Json::Value& object, const char* name, const std::string& where)
{
    const Json::Value& v = required(object, name, where);
    if (!v.isString()) {
        fail(where, std::string("\"") + name + "\" must be a text");
    }
    return v.asString();
}

// Named fields of a message, each to its key: a number or a text as the value is, a pair
// [a, b] to the key and the one after it.
struct Field {
    // The member's name in the description's JSON; only the key reaches the message.
    const char* name;
    int key;
    // A pair takes key and key + 1, so the next field of the type has to start at key + 2: "to" of
    // "mov" fills 4 and 5, and "stamp" follows at 6.
    bool pair;
    // An absent optional field leaves its key unset instead of getting a default.
    bool optional;
};

// Built once, on the first call. parseMessage walks it, so a named field is added here alone.
// Types without an entry are still accepted; their content comes from "report" and "keys". "obj"
// has no entry because parseMessage builds it separately.
const std::map<std::string, std::vector<Field>>& fieldTable()
{
    static const std::map<std::string, std::vector<Field>> table = {
        {"cur", {{"start", 3, false, false}, {"wait", 4, false, false}}},
        {"map", {{"scene", 3, false, false}}},
        {"mus", {{"music", 3, false, false}}},
        {"mov",
         {{"who", 3, false, false},
          {"to", 4, true, false},
          {"stamp", 6, false, false},
          {"speed", 7, false, true},
          {"face", 8, true, true}}},
        {"dea", {{"who", 3, false, false}, {"flag", 4, false, true}}},
        {"sk1",
         {{"caster", 3, false, false},
          {"target", 4, false, false},
          {"ground", 5, true, false},
          {"originEffect", 7, false, false},
          {"flightEffect", 8, false, false},
          {"targetEffect", 9, false, false},
          {"originType", 10, false, false},
          {"flightType", 11, false, false},
          {"targetType", 12, false, false},
          {"name", 13, false, false},
          {"skill", 14, false, false},
          {"prepare", 15, false, false},
          {"originSound", 16, false, false},
          {"flightSound", 17, false, false},
          {"targetSound", 18, false, false},
          {"casterAt", 19, true, true}}},
        {"sk2",
         {{"caster", 3, false, false},
          {"name", 4, false, false},
          {"skill", 5, false, false},
          {"direction", 6, true, true}}},
        {"sk3", {{"who", 3, false, false}, {"name", 4, false, false}}},
        {"sk4", {{"who", 3, false, false}, {"name", 4, false, false}}},
        {"bf1",
         {{"who", 3, false, false},
          {"name", 4, false, false},
          {"effectType", 5, false, false},
          {"targetEffect", 6, false, false}}},
        {"bf2", {{"who", 3, false, false}, {"name", 4, false, false}}},
        {"ef1", {{"who", 3, false, false}, {"source", 4, false, false}, {"effect", 5, false, false}}},
    };
    return table;
}

// Hit points and magic points go in as text through numberText, while the id and role stay
// numbers; propertyMapText writes the maximum hit points as a number instead.
DynamicProperty combatantTable(const Combatant& c)
{
    DynamicProperty d;
    d.set("CharID", PropertyValue(c.id));
    d.set("Name", PropertyValue(c.name));
    d.set("Motherboard", PropertyValue(c.rig));
    d.set("SelfRole", PropertyValue(c.role));
    if (!c.roleName.empty()) {
        d.set("RoleName", PropertyValue(c.roleName));
    }
    d.set("CharHP", PropertyValue(numberText(c.hp)));
    d.set("CharMaxHP", PropertyValue(numberText(c.maxHP)));
    d.set("CharMP", PropertyValue(numberText(c.mp)));
    d.set("CharMaxMP", PropertyValue(numberText(c.maxMP)));
    return d;
}

// A marshaled map rather than a DynamicProperty, so it goes through marshal and not through pack.
std::string propertyMapText(const Combatant& c)
{
    std::map<PropertyValue, PropertyValue> props;
    props[PropertyValue("Force")] = PropertyValue(c.force);
    props[PropertyValue("FightPower")] = PropertyValue(c.fightPower);
    props[PropertyValue("MaxHP")] = PropertyValue(c.maxHP);
    std::string out;
    marshal(props, out);
    return out;
}

std::string packed(const DynamicProperty& table)
{
    const ByteArray bytes = pack(table);
    // Built from the byte range, so the length is kept and zero bytes inside the packed form do
    // not cut it short.
    return std::string(bytes.begin(), bytes.end());
}

// An "obj" message of the combatant at the time: the whole table with its property map, or
// (props false) only what `set` changes, with an empty map.
DynamicProperty objectMessage(const Combatant& c, double time, bool props, const DynamicProperty& set,
                              bool removed)
{
    DynamicProperty d;
    // Removal wins over props: the table then starts with only the id and the mark, and "5" stays
    // empty even when props is true.
    if (removed) {
        d.set("CharID", PropertyValue(c.id));
        d.set("Removed", PropertyValue(1.0));
    } else if (props) {
        d = combatantTable(c);
    } else {
        d.set("CharID", PropertyValue(c.id));
    }
    // Applied last, so a changed value replaces the combatant's own: a set of "CharHP" to "500"
    // overrides the text made from hp.
    for (const auto& entry : set) {
        d.set(entry.first, entry.second);
    }
    DynamicProperty m;
    m.set("1", PropertyValue("obj"));
    m.set("2", PropertyValue(time));
    m.set("3", PropertyValue(packed(d)));
    // The key is filled even though there is nothing to say: it carries the packed form of an
    // empty table.
    m.set("4", PropertyValue(packed(DynamicProperty())));
    m.set("5", PropertyValue(props && !removed ? propertyMapText(c) : std::string()));
    return m;
}

// Builds one message in layers, each able to overwrite the one before: type and time, then the
// named fields, then "report", then "keys". For "obj" the first layers are replaced by
// objectMessage, and "report" is not read.
DynamicProperty parseMessage(const Json::Value& v, const std::map<double, Combatant>& combatants,
                             const std::string& where)
{
    if (!v.isObject()) {
        fail(where, "a message is an object");
    }
    const std::string type = text(v, "type", where);
    const double time = number(v, "t", where);
    const std::string at = where + " (" + type + ")";
    DynamicProperty m;
    if (type == "obj") {
        const double id = number(v, "who", at);
        // The combatant is taken as the description declares it. Earlier messages do not change
        // it, so a later full "obj" shows the declared hp again unless its "set" says otherwise.
        const auto found = combatants.find(id);
        if (found == combatants.end()) {
            fail(at, "\"who\" names no combatant");
        }
        DynamicProperty set;
        if (v.isMember("set")) {
            for (const std::string& key : v["set"].getMemberNames()) {
                set.set(key, valueOf(v["set"][key], at));
            }
        }
        // Without "props" the full table is sent; only an explicit false reduces the message to
        // the id and the set values.
        const bool props = !v.isMember("props") || v["props"].asBool();
        const bool removed = v.isMember("removed") && v["removed"].asBool();
        m = objectMessage(found->second, time, props, set, removed);
    } else {
        m.set("1", PropertyValue(type));
        m.set("2", PropertyValue(time));
        // An unknown type is no error; it keeps "1" and "2" and whatever "report" and "keys" add.
        const auto fields = fieldTable().find(type);
        if (fields != fieldTable().end()) {
            for (const Field& f : fields->second) {
                if (!v.isMember(f.name)) {
                    if (f.optional) {
                        continue;
                    }
                    fail(at, std::string("\"") + f.name + "\" is missing");
                }
                const Json::Value& value = v[f.name];
                if (f.pair) {
                    // The list and size checks come first, so the elements are indexed only when
                    // both exist.
                    if (!value.isArray() || value.size() != 2 || !value[0].isNumeric() || !value[1].isNumeric()) {
                        fail(at, std::string("\"") + f.name + "\" must be a pair of numbers");
                    }
                    // For "to": [2500, 1880] of a "mov", "4" becomes 2500 and "5" becomes 1880.
                    m.set(std::to_string(f.key), PropertyValue(value[0].asDouble()));
                    m.set(std::to_string(f.key + 1), PropertyValue(value[1].asDouble()));
                } else {
                    m.set(std::to_string(f.key), valueOf(value, at));
                }
            }
        }
        // A battle report carries its own named keys.
        if (v.isMember("report")) {
            const Json::Value& report = v["report"];
            for (const std::string& key : report.getMemberNames()) {
                m.set(key, valueOf(report[key], at));
            }
        }
    }
    // Keys given as the protocol numbers them, for what has no names above.
    if (v.isMember("keys")) {
        for (const std::string& key : v["keys"].getMemberNames()) {
            m.set(key, valueOf(v["keys"][key], at));
        }
    }
    return m;
}

// The text form of the bag, unlike pack, which uses the binary one. The line break is left to the
// caller.
std::string scriptLine(const DynamicProperty& message)
{
    std::string out;
    message.marshaling(out);
    return "bag 1 " + out;
}

} // namespace

ByteArray pack(const DynamicProperty& table)
{
    ByteArray out;
    table.marshalingByteArray(out);
    return out;
}

DynamicProperty batchTable(const Batch& batch)
{
    // Both conditions count: a batch marked single but holding no message or several is still sent
    // as a list.
    if (batch.single && batch.messages.size() == 1) {
        return batch.messages.front();
    }
    DynamicProperty list;
    list.set("ReplayMsgCount", PropertyValue(static_cast<double>(batch.messages.size())));
    // The list's keys count from 1, not 0, and run up to "ReplayMsgCount"; an empty batch gives a
    // count of 0 and no entries.
    for (std::size_t i = 0; i < batch.messages.size(); ++i) {
        list.set(std::to_string(i + 1), PropertyValue(packed(batch.messages[i])));
    }
    return list;
}

DynamicProperty batchMessage(const DynamicProperty& table)
{
    DynamicProperty m;
    m.set("0", PropertyValue(501));
    m.set("1", PropertyValue(packed(table)));
    return m;
}

// The order matters: combatants first, then the role exchange, then the batches, whose "obj"
// messages copy the combatants' data. With `as` null, the roles stay as described.
Stream parseDescription(const std::string& source, const OwnRole* as)
{
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    Json::Value root;
    std::string errors;
    std::istringstream in(source);
    if (!Json::parseFromStream(builder, in, &root, &errors)) {
        throw DescriptionError("not JSON: " + errors);
    }
    if (!root.isObject()) {
        throw DescriptionError("the description is one object");
    }

    std::map<double, Combatant> combatants;
    const Json::Value& list = required(root, "combatants", "description");
    for (const std::string& key : list.getMemberNames()) {
        const std::string where = "combatant " + key;
        const Json::Value& c = list[key];
        Combatant made;
        try {
            // Object keys are always text in JSON, so the id is converted here; stod throws for
            // text without a leading number or out of range, and that becomes an error naming the
            // combatant.
            made.id = std::stod(key);
        } catch (const std::exception&) {
            fail(where, "the key is the combatant's id, a number");
        }
        made.force = text(c, "force", where);
        made.role = number(c, "role", where);
        made.roleName = text(c, "roleName", where);
        made.name = text(c, "name", where);
        made.rig = text(c, "rig", where);
        made.fightPower = number(c, "fightPower", where);
        made.maxHP = number(c, "maxHP", where);
        // A combatant without "hp" starts at full health, so maxHP has to be read before this
        // line; "mp" follows maxMP in the same way.
        made.hp = c.isMember("hp") ? number(c, "hp", where) : made.maxHP;
        made.maxMP = number(c, "maxMP", where);
        made.mp = c.isMember("mp") ? number(c, "mp", where) : made.maxMP;
        combatants[made.id] = made;
    }

    Stream stream;
    const Json::Value& own = required(root, "ownRole", "description");
    const double ownId = number(own, "id", "ownRole");
    std::string ownName = text(own, "name", "ownRole");
    // Done before any message is parsed, since the role id and name are packed into each full
    // "obj" message.
    if (as) {
        for (auto& entry : combatants) {
            Combatant& c = entry.second;
            // One pass with else-if makes this a true exchange: with own role 1 and `as` id 2, a
            // combatant of role 1 becomes 2 and one of role 2 becomes 1. Two separate ifs would
            // turn the first one straight back. Combatants of other roles are untouched, and the
            // exchanged opponents keep their role name.
            if (c.role == ownId) {
                c.role = as->id;
                c.roleName = as->name;
            } else if (c.role == as->id) {
                c.role = ownId;
            }
        }
        ownName = as->name;
    }
    stream.ownRole.set("0", PropertyValue(61));
    stream.ownRole.set("RoleID", PropertyValue(as ? as->id : ownId));
    stream.ownRole.set("CharName", PropertyValue(ownName));

    stream.start.set("0", PropertyValue(500));
    stream.start.set("1", PropertyValue(1.0));
    stream.start.set("2", PropertyValue(1.0));
    stream.start.set("3", PropertyValue(0.0));
    stream.start.set("4", PropertyValue(text(root, "battleId", "description")));

    const Json::Value& batches = required(root, "batches", "description");
    if (!batches.isArray() || batches.empty()) {
        throw DescriptionError("\"batches\" is a list of batches");
    }
    // Counts through all batches, so "message 12" in an error is the twelfth of the whole
    // description, not of its batch.
    int count = 0;
    for (Json::ArrayIndex b = 0; b < batches.size(); ++b) {
        Batch batch;
        const Json::Value& entry = batches[b];
        // The JSON shape decides the form on the wire: [m] is a list with "ReplayMsgCount" 1,
        // while a bare m is sent as the message itself.
        if (entry.isArray()) {
            for (Json::ArrayIndex i = 0; i < entry.size(); ++i) {
                batch.messages.push_back(
                    parseMessage(entry[i], combatants, "message " + std::to_string(++count)));
            }
        } else {
            batch.single = true;
            batch.messages.push_back(parseMessage(entry, combatants, "message " + std::to_string(++count)));
        }
        stream.batches.push_back(std::move(batch));
    }
    return stream;
}

Stream readDescription(const std::string& path, const OwnRole* as)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw DescriptionError("cannot read " + path);
    }
    // The whole file is read before parsing; JSON faults are reported by parseDescription.
    std::ostringstream text;
    text << in.rdbuf();
    return parseDescription(text.str(), as);
}

// The order of the lines is the order of play: both waits hold their place relative to the bags
// around them. The marker number appears in the heading text and in the wait, both from
// markerMessage.
std::vector<std::string> scriptLines(const Stream& stream, int markerMessage, const std::string& sourceName)
{
    std::vector<std::string> lines = {
        "# Made by qor-battle-stream from " + sourceName + ": change the description, not this file.",
        "# The player is admitted (39) and told its own role (61); once the test listens it",
        "# sends message " + std::to_string(markerMessage) +
            ", and the live battle follows: its start table (500) and its",
        "# batches (501). The client answers the scene with its kind (43 \"battle\").",
        scriptLine([] {
            DynamicProperty admitted;
            admitted.set("0", PropertyValue(39));
            return admitted;
        }()),
        scriptLine(stream.ownRole),
        "wait " + std::to_string(markerMessage),
        scriptLine(stream.start),
    };
    for (const Batch& batch : stream.batches) {
        // One line for each batch: the inner table is packed into "1" of message 501, and that bag
        // is then written as text.
        lines.push_back(scriptLine(batchMessage(batchTable(batch))));
    }
    lines.push_back("wait 43");
    return lines;
}

// Multiplies in place, so a second call multiplies again: with factor 3, a time of 10 becomes 30,
// then 90. Only "2" is scaled; the speed in "7" of a "mov", for example, keeps its value.
void slowDown(Stream& stream, double factor)
{
    for (Batch& batch : stream.batches) {
        for (DynamicProperty& m : batch.messages) {
            // The type is compared with that of a double, so getDouble is called only on a number;
            // a message without "2" or with another type there is left alone.
            if (m.isExist("2") && m.get("2").type() == PropertyValue(0.0).type()) {
                m.set("2", PropertyValue(m.get("2").getDouble() * factor));
            }
        }
    }
}

// Batch borders vanish and the message order stays: batches of 3 and 2 messages with one "cur"
// among them give one list with "ReplayMsgCount" 4. The result is the bare list, not wrapped in
// message 501.
ByteArray replayBytes(const Stream& stream)
{
    // single keeps its default of false, so even one remaining message is written as a list.
    Batch all;
    for (const Batch& batch : stream.batches) {
        for (const DynamicProperty& m : batch.messages) {
            if (m.get("1").getString() != "cur") {
                all.messages.push_back(m);
            }
        }
    }
    return pack(batchTable(all));
}

// `messages` includes one placing move for each fighter but not the opening batch: 10 fighters and
// 100 messages give 10 placements and 90 messages from the cycle. If there are no more messages
// than fighters, only the placements are queued. The cycle needs at least two fighters, and
// perBatch must be at least 1.
Stream syntheticBattle(int combatantCount, int messages, double seconds, int perBatch)
{
    Stream stream;
    stream.ownRole.set("0", PropertyValue(61));
    stream.ownRole.set("RoleID", PropertyValue(1.0));
    stream.start.set("0", PropertyValue(500));
    stream.start.set("1", PropertyValue(1.0));
    stream.start.set("2", PropertyValue(0.0));
    stream.start.set("3", PropertyValue(0.0));
    stream.start.set("4", PropertyValue("synthetic"));

    std::vector<Combatant> fighters;
    for (int i = 0; i < combatantCount; ++i) {
        Combatant c;
        c.id = 1000 + i;
        // Even indexes form force "1" under role 1, the RoleID announced above; odd ones form
        // force "2" under role 2.
        c.force = i % 2 == 0 ? "1" : "2";
        c.role = c.force == "1" ? 1.0 : 2.0;
        c.roleName = c.force == "1" ? "Blue" : "Red";
        c.name = "Fighter " + std::to_string(i);
        c.rig = "Zazor_Female_Blank.c";
        c.fightPower = 100 + 10 * i;
        c.maxHP = c.hp = 1000 + 50 * i;
        c.maxMP = c.mp = 200;
        fighters.push_back(c);
    }
    const auto at = [&](int i) {
        // Two ranks facing each other across the sample city's eastern flat.
        const int rank = i % 2;
        // i / 2 is an integer division, so fighters 4 and 5 share x = 2500 + 40 * 2 = 2580 and
        // stand at y = 1880 and 2040.
        return std::pair<double, double>(2500.0 + 40.0 * (i / 2), 1880.0 + 160.0 * rank);
    };

    // The scene comes first and then every fighter's full table, all at time 0 and in one batch
    // whatever perBatch is, so the messages that follow refer to fighters already introduced.
    Batch opening;
    DynamicProperty map;
    map.set("1", PropertyValue("map"));
    map.set("2", PropertyValue(0.0));
    map.set("3", PropertyValue("SampleCity.scene"));
    opening.messages.push_back(map);
    for (const Combatant& c : fighters) {
        opening.messages.push_back(objectMessage(c, 0.0, true, DynamicProperty(), false));
    }
    stream.batches.push_back(opening);

    std::vector<DynamicProperty> queued;
    for (std::size_t i = 0; i < fighters.size(); ++i) {
        DynamicProperty place;
        place.set("1", PropertyValue("mov"));
        // Between the opening at 0 and the first cycle message at 0.001, so the fighters have
        // their places before the fight.
        place.set("2", PropertyValue(0.0001));
        place.set("3", PropertyValue(fighters[i].id));
        place.set("4", PropertyValue(at(static_cast<int>(i)).first));
        place.set("5", PropertyValue(at(static_cast<int>(i)).second));
        place.set("6", PropertyValue(0.0));
        queued.push_back(place);
    }
    const char* const cycle[] = {"mov", "sk1", "sk2", "brp", "sk3", "bf1", "ef1", "brp", "sk4", "bf2"};
    const std::size_t n = fighters.size();
    // The bound is the queue's size, which already holds the placements, while k starts at 0 for
    // the cycle alone.
    for (int k = 0; static_cast<int>(queued.size()) < messages; ++k) {
        // seconds is a double, so no fraction is lost. With 10 fighters, 100 messages and 60
        // seconds the step is 0.6, and the last one, k = 89, falls at 53.401.
        const double time = 0.001 + seconds * k / messages;
        const std::size_t a = static_cast<std::size_t>(k) % n;
        // The offset from a lies between 1 and n - 1, so b is never a; it moves on every seven
        // messages. With n = 4 and k = 9, a is 1, the offset is 1 + 1 % 3 = 2 and b is 3. With one
        // fighter the modulus would be zero.
        const std::size_t b = (a + 1 + static_cast<std::size_t>(k / 7) % (n - 1)) % n;
        const std::string type = cycle[k % 10];
        // One name for each round of ten: "sk1" at k = 11 and "sk4" at k = 18 both carry "s1", and
        // "bf1" and "bf2" of that round carry "bs1".
        const std::string effect = "s" + std::to_string(k / 10);
        DynamicProperty m;
        m.set("1", PropertyValue(type));
        m.set("2", PropertyValue(time));
        m.set("3", PropertyValue(fighters[a].id));
        if (type == "mov") {
            const auto p = at(static_cast<int>(b));
            // Ends 16 units off b's starting place on both axes: for fighter 5 at (2580, 2040)
            // this is (2596, 2024).
            m.set("4", PropertyValue(p.first + 16.0));
            m.set("5", PropertyValue(p.second - 16.0));
            m.set("6", PropertyValue(time));
            m.set("7", PropertyValue(120.0));
        } else if (type == "sk1") {
            const auto p = at(static_cast<int>(b));
            m.set("4", PropertyValue(fighters[b].id));
            m.set("5", PropertyValue(p.first));
            m.set("6", PropertyValue(p.second));
            const char* names[] = {"7", "8", "9"};
            const char* templates[] = {"Effect/Skill/Cast", "Effect/Skill/Fireball", "Effect/Skill/Hit"};
            for (int j = 0; j < 3; ++j) {
                m.set(names[j], PropertyValue(templates[j]));
            }
            m.set("10", PropertyValue("Repeat"));
            // "sk1" comes up at k = 1, 11, 21 and so on, so this alternates: "Once" at 1 and 21,
            // "Fly" at 11 and 31.
            m.set("11", PropertyValue(k % 20 == 1 ? "Once" : "Fly"));
            m.set("12", PropertyValue("Once"));
            m.set("13", PropertyValue(effect));
            m.set("14", PropertyValue("cst"));
            m.set("15", PropertyValue(1.0));
            for (const char* key : {"16", "17", "18"}) {
                m.set(key, PropertyValue(""));
            }
        } else if (type == "sk2") {
            m.set("4", PropertyValue(effect));
            m.set("5", PropertyValue("cst"));
        } else if (type == "sk3" || type == "sk4" || type == "bf2") {
            m.set("4", PropertyValue(type == "bf2" ? "b" + effect : effect));
        } else if (type == "bf1") {
            m.set("4", PropertyValue("b" + effect));
            m.set("5", PropertyValue("Repeat"));
            m.set("6", PropertyValue("Effect/Skill/Cast"));
        } else if (type == "ef1") {
            m.set("4", PropertyValue("trap"));
            m.set("5", PropertyValue("Effect/Skill/Hit"));
        } else {
            // Reports: small hits and heals, so that nobody falls and the state panel and the
            // force bar keep moving.
            m.remove("3");
            // Decided by the round, so every third one heals: the reports at k = 13 and 17 are
            // attacks, those at 23 and 27 heals. "hp" is positive in both cases, and "EventType"
            // tells them apart.
            const bool heal = (k / 10) % 3 == 2;
            m.set("EventType", PropertyValue(heal ? "heal" : "attack"));
            m.set("From", PropertyValue(fighters[a].id));
            m.set("To", PropertyValue(fighters[b].id));
            m.set("hit_type", PropertyValue(k % 7 == 0 ? "critical" : "hit"));
            m.set("hp", PropertyValue(heal ? 12.5 : 9.75));
            m.set("skill_name", PropertyValue("Strike"));
        }
        queued.push_back(m);
    }
    // The last batch takes what is left: 25 queued messages with perBatch 10 give batches of 10,
    // 10 and 5.
    for (std::size_t i = 0; i < queued.size(); i += static_cast<std::size_t>(perBatch)) {
        Batch batch;
        for (std::size_t j = i; j < queued.size() && j < i + static_cast<std::size_t>(perBatch); ++j) {
            batch.messages.push_back(queued[j]);
        }
        stream.batches.push_back(batch);
    }
    return stream;
}

} // namespace QorTools::BattleStream
