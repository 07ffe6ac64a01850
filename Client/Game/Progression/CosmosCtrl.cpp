/*
 * Decodes the talent chart message into star records kept by name, and turns level, learned stars
 * and free points into chart events. A chart message stores its readable stars before it announces
 * size, stars and lines, since a line event refers to two records. A talent message opens rings,
 * puts the chart back to its plain look and then lights what is learned; another order would wipe
 * the lighting. Until a level has been laid out, a chart message only draws. UI_Change_NowCharID
 * has to precede the talents of that character, because it supplies the id used for centring and
 * requests.
 */
#include "CosmosCtrl.h"

#include "EngineLog.h"
#include "LocalizedText.h"
#include "Marshaling.h"
#include "MessageFields.h"
#include "MessageProcessor.h"
#include "ObjectHandles.h"
#include "TalentMessages.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <set>

using MessageFields::Float;
using MessageFields::Number;
using MessageFields::String;

CosmosCtrl* CosmosCtrl::instance = nullptr;

namespace {

typedef std::map<PropertyValue, PropertyValue> ValueMap;

// The records of every live controller: a star value of an event is read only when it is
// one of these.
std::set<const TalentStar*>& liveStars()
{
    // Built on first use, so the set exists before the first record is entered, whatever the order
    // of static initialisation.
    static std::set<const TalentStar*> stars;
    return stars;
}

void fire(const char* event, const DynamicProperty& args)
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(event, args);
    }
}

void send(int number, const DynamicProperty& fields)
{
    DynamicProperty message = fields;
    // Set after the copy, so the message number replaces a field "0" the caller may have filled.
    // Without a processor the message is dropped silently.
    message.set("0", PropertyValue(number));
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(message);
    }
}

// The map decoders report faults as thrown texts or as runtime errors.
template <typename Body> bool decodes(Body body, std::string& reason)
{
    try {
        body();
        // A success leaves reason as it was, so callers look at it only after false. Exceptions of
        // other types pass through to the caller.
        return true;
    } catch (const std::string& e) {
        reason = e;
    } catch (const std::exception& e) {
        reason = e.what();
    }
    return false;
}

const PropertyValue* field(const ValueMap& map, const char* key)
{
    const auto found = map.find(PropertyValue(key));
    // The pointer leads into the map itself and holds only while that map lives and keeps the
    // entry.
    return found == map.end() ? nullptr : &found->second;
}

// A number field: absent reads 0; present it must be a finite "flt".
bool readNumber(const ValueMap& map, const char* key, double& out, std::string& reason)
{
    // Cleared first, so an absent field cannot leave the caller's old value standing.
    out = 0.0;
    const PropertyValue* value = field(map, key);
    if (!value) {
        return true;
    }
    // An integer value is refused too: only type 2 passes. The finite test keeps NaN and
    // infinities out of the position arithmetic in readStar.
    if (value->type() != 2 || !std::isfinite(value->getDouble())) {
        reason = std::string("\"") + key + "\" is no finite flt";
        return false;
    }
    out = value->getDouble();
    return true;
}

bool readText(const ValueMap& map, const char* key, std::string& out, std::string& reason)
{
    out.clear();
    const PropertyValue* value = field(map, key);
    if (!value) {
        return true;
    }
    if (value->type() != 3) {
        reason = std::string("\"") + key + "\" is no str";
        return false;
    }
    out = value->getString();
    return true;
}

// The keys of a binary map held in a text field, in map order; an empty text is no keys.
bool readNames(const ValueMap& map, const char* key, std::vector<std::string>& out, std::string& reason)
{
    out.clear();
    std::string bytes;
    if (!readText(map, key, bytes, reason)) {
        return false;
    }
    if (bytes.empty()) {
        return true;
    }
    ValueMap names;
    if (!decodes([&] { unmarshalingMapByteArray(ByteArray(bytes.begin(), bytes.end()), names); }, reason)) {
        reason = std::string("\"") + key + "\" does not decode: " + reason;
        return false;
    }
    // Only the keys count, the values are ignored. A bad key halfway leaves the earlier names in
    // out, so a caller has to discard the list on false.
    for (const auto& entry : names) {
        if (entry.first.type() != 3) {
            reason = std::string("a key of \"") + key + "\" is no str";
            return false;
        }
        out.push_back(entry.first.getString());
    }
    return true;
}

} // namespace

CosmosCtrl::CosmosCtrl(LevelSource level) : ownLevel(std::move(level))
{
    subscribeEvent("UI_Try_Click_Star", &CosmosCtrl::onTryClickStar);
    subscribeEvent("UI_NowCharTalent", &CosmosCtrl::onNowCharTalent);
    subscribeEvent("UI_Change_NowCharID", &CosmosCtrl::onChangeNowCharID);
    subscribeEvent("UI_PROCESS_TALENT_BTN", &CosmosCtrl::onProcessTalentButton);
    // Messages from the server arrive as events named after their number, here the chart's.
    subscribeEvent("_p_" + std::to_string(TalentMessages::kChart), &CosmosCtrl::onStarChart);
}

CosmosCtrl::~CosmosCtrl()
{
    // The records are freed with the map right after this body, so their addresses must leave the
    // shared set first; otherwise starAt could return a freed record.
    for (const auto& entry : stars) {
        liveStars().erase(&entry.second);
    }
}

// Searches the live records for one with this handle instead of turning the number into a pointer,
// so a stale or made-up value gives null. The cost grows with the number of stars, on every
// lookup.
const TalentStar* CosmosCtrl::starAt(Integer reference)
{
    for (const TalentStar* star : liveStars()) {
        if (ObjectHandles::of(star) == reference) {
            return star;
        }
    }
    return nullptr;
}

Integer CosmosCtrl::referenceOf(const TalentStar& star)
{
    return ObjectHandles::of(&star);
}

// Tested from the highest step down, so the first match wins: level 29 fails the test for 30,
// passes the one for 15 and gets 18.
int CosmosCtrl::ringLimitFor(int level)
{
    if (level >= 30) {
        return 27;
    }
    if (level >= 15) {
        return 18;
    }
    if (level >= 3) {
        return 10;
    }
    if (level >= 1) {
        return 4;
    }
    return level;
}

int CosmosCtrl::wholeLevel(double level)
{
    // Converting a double outside the int range is undefined; NaN fails both tests.
    if (!(level > std::numeric_limits<int>::min() && level < std::numeric_limits<int>::max())) {
        return 0;
    }
    // The cast cuts toward zero: 29.9 counts as 29 and therefore still opens 18 rings.
    return static_cast<int>(level);
}

// --- the chart ---

int CosmosCtrl::onStarChart(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", String}})) {
        return 0;
    }
    // Decoded into a local map, so a message that fails here leaves the stars and size already
    // held as they were.
    ValueMap chart;
    std::string reason;
    if (!decodes([&] { unmarshalingMap(args.get("1").getString(), chart); }, reason)) {
        MessageFields::logDropped(name, args, "the chart does not decode: " + reason);
        return 0;
    }
    double sides[2] = {0.0, 0.0};
    const char* const sideKeys[2] = {"Width", "Height"};
    for (int i = 0; i < 2; ++i) {
        const bool read = readNumber(chart, sideKeys[i], sides[i], reason);
        // An absent side was read as 0 and fails here. Both sides pass before either member
        // changes, because readStar divides by them.
        if (!read || !(sides[i] > 0.0 && sides[i] <= TalentMessages::kMaxChartSide)) {
            MessageFields::logDropped(name, args,
                                      std::string("the chart's \"") + sideKeys[i] +
                                          "\" is no size of 1 to 16384 pixels");
            return 0;
        }
    }
    width = static_cast<float>(sides[0]);
    height = static_cast<float>(sides[1]);
    const int openRings = ringLimitFor(lastLevel);
    for (const auto& entry : chart) {
        // The two sizes share the map with the stars and must not be taken for stars themselves.
        if (entry.first.type() == 3 &&
            (entry.first.getString() == "Height" || entry.first.getString() == "Width")) {
            continue;
        }
        if (entry.first.type() != 3) {
            Kest::engineLog("Talent chart: an entry whose key is no str is refused");
            continue;
        }
        const std::string starName = entry.first.getString();
        TalentStar star;
        // A star that cannot be read costs only itself; an earlier record of the same name stays
        // in place.
        if (!readStar(starName, entry.second, star, reason)) {
            Kest::engineLog("Talent chart: the star \"" + starName + "\" is refused: " + reason);
            continue;
        }
        // Once the rings are laid out, a star arriving later shows with its ring; otherwise
        // it would wait for the next level change.
        if (levelKnown && star.level <= static_cast<float>(openRings)) {
            star.visible = 1;
        }
        // A known star is overwritten in its existing map node, so its address, its handle and its
        // entry in liveStars stay valid. Stars the new chart leaves out are kept.
        auto found = stars.find(starName);
        if (found == stars.end()) {
            found = stars.emplace(starName, TalentStar()).first;
            liveStars().insert(&found->second);
        } else if (found->second.visible) {
            // A star once shown stays shown, even when the new chart puts it in a ring above the
            // present limit.
            star.visible = 1;
        }
        found->second = std::move(star);
    }
    // Drawing waits until the whole map is stored, since a line may lead to a star that comes
    // later in it.
    drawChart();
    if (levelKnown) {
        // The view makes lines hidden and icons disabled when it places them, so visibility, plain
        // look and lighting have to be sent again after each drawing.
        showVisible();
        resetChartLook();
        lightLearned();
    }
    return 0;
}

// Fills the record field by field, so on false it may be half filled and the caller has to drop
// it. Absent fields read as 0 or empty; present ones of a wrong type refuse the star.
bool CosmosCtrl::readStar(const std::string& starName, const PropertyValue& value, TalentStar& star,
                          std::string& reason) const
{
    if (value.type() != 3) {
        reason = "its map is no str";
        return false;
    }
    const std::string bytes = value.getString();
    ValueMap own;
    if (!decodes([&] { unmarshalingMapByteArray(ByteArray(bytes.begin(), bytes.end()), own); }, reason)) {
        reason = "its map does not decode: " + reason;
        return false;
    }
    double x = 0.0, y = 0.0, type = 0.0, level = 0.0;
    if (!readNumber(own, "X", x, reason) || !readNumber(own, "Y", y, reason) ||
        !readNumber(own, "Type", type, reason) || !readNumber(own, "Level", level, reason) ||
        !readText(own, "Talent", star.talent, reason) || !readText(own, "Icon", star.icon, reason) ||
        !readNames(own, "Next", star.next, reason) || !readNames(own, "Prev", star.prev, reason)) {
        return false;
    }
    star.name = starName;
    // In float, as the view reads the fractions back.
    star.x = (static_cast<float>(x) + width * 0.5f) / width;
    // Chart positions count from the centre and become fractions from the top left corner: with a
    // height of 4000, a Y of -1000 gives (-1000 + 2000) / 4000 = 0.25.
    star.y = (static_cast<float>(y) + height * 0.5f) / height;
    star.type = static_cast<float>(type);
    star.level = static_cast<float>(level);
    // A finite double may still overflow when narrowed to float, so the result is tested again.
    if (!std::isfinite(star.x) || !std::isfinite(star.y)) {
        reason = "its position is out of range";
        return false;
    }
    return true;
}

void CosmosCtrl::drawChart()
{
    DynamicProperty size;
    size.set("width", PropertyValue(static_cast<double>(width)));
    size.set("height", PropertyValue(static_cast<double>(height)));
    // The size goes first because the view answers it by tearing down its cells and building new
    // ones, into which the stars and lines are then placed.
    fire("UI_Cosmos_Size", size);
    for (const auto& entry : stars) {
        DynamicProperty star = size;
        star.set("star", PropertyValue(referenceOf(entry.second)));
        fire("UI_Talent_Star", star);
        for (const std::string& nextName : entry.second.next) {
            // A line to a star the chart does not hold would end at the chart's corner.
            const auto next = stars.find(nextName);
            if (next == stars.end()) {
                Kest::engineLog("Talent chart: no star \"" + nextName + "\" for the line from \"" +
                                entry.first + "\"");
                continue;
            }
            DynamicProperty line = size;
            line.set("star1", PropertyValue(referenceOf(entry.second)));
            line.set("star2", PropertyValue(referenceOf(next->second)));
            fire("UI_Talent_Line", line);
        }
    }
}

void CosmosCtrl::fireStar(const char* event, const TalentStar& star)
{
    DynamicProperty args;
    args.set("star", PropertyValue(referenceOf(star)));
    fire(event, args);
}

void CosmosCtrl::fireLine(const char* event, const TalentStar& from, const TalentStar& to)
{
    DynamicProperty args;
    args.set("star1", PropertyValue(referenceOf(from)));
    args.set("star2", PropertyValue(referenceOf(to)));
    fire(event, args);
}

// --- the shown character ---

int CosmosCtrl::onChangeNowCharID(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"CharID", Number}, {"SkillLeftPoint", Number}})) {
        return 0;
    }
    // Kept for the centring test in onNowCharTalent: the same id sent twice makes both equal, and
    // the player's scroll position survives.
    previousCharId = currentCharId;
    currentCharId = MessageFields::number(args, "CharID");
    DynamicProperty points;
    points.set("SkillLeftPoint", PropertyValue(MessageFields::number(args, "SkillLeftPoint")));
    // Only the presence of "Fake" counts; the view shows its confirm and cancel buttons by it.
    if (args.isExist("Fake")) {
        points.set("Fake", PropertyValue("Fake"));
    }
    fire("UI_Talent_Point", points);
    return 0;
}

int CosmosCtrl::onNowCharTalent(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"SkillLeftPoint", Number}})) {
        return 0;
    }
    points = MessageFields::number(args, "SkillLeftPoint");
    // Replaced, not merged, so the message has to name every learned star. Once the points are
    // taken out, each remaining key counts as a star name.
    learned = args;
    learned.remove("SkillLeftPoint");
    if (previousCharId != currentCharId) {
        fire("UI_Cosmos_Center", DynamicProperty());
    }
    updateRings();
    resetChartLook();
    lightLearned();
    return 0;
}

void CosmosCtrl::updateRings()
{
    const int level = wholeLevel(ownLevel ? ownLevel() : 0.0);
    // The first call at level 0 ends here too, as lastLevel starts at 0, and levelKnown stays
    // false.
    if (level == lastLevel) {
        return;
    }
    // Chosen by the level being left, so the first layout, which leaves 0, announces nothing.
    switch (lastLevel) {
    case 29:
        prompt("COSMOS_PROMPT_LEVEL_FOUR");
        break;
    case 14:
        prompt("COSMOS_PROMPT_LEVEL_THREE");
        break;
    case 2:
        prompt("COSMOS_PROMPT_LEVEL_TOW");
        break;
    default:
        break;
    }
    lastLevel = level;
    levelKnown = true;
    const float limit = static_cast<float>(ringLimitFor(level));
    DynamicProperty fog;
    fog.set("Level", PropertyValue(static_cast<double>(lastLevel)));
    fire("UI_Cosmos_SetBrumeWindow", fog);
    for (auto& entry : stars) {
        // Stars are only ever opened here: a level that falls lowers the limit but hides none of
        // those already shown.
        if (entry.second.level <= limit) {
            entry.second.visible = 1;
        }
    }
    showVisible();
}

void CosmosCtrl::showVisible()
{
    for (const auto& entry : stars) {
        // Sent for hidden stars as well; the view checks the visible mark of the record before it
        // shows an icon or a line.
        fireStar("UI_Visible_Star", entry.second);
        for (const std::string& nextName : entry.second.next) {
            const auto next = stars.find(nextName);
            if (next != stars.end()) {
                fireLine("UI_Visible_Line", entry.second, next->second);
            }
        }
    }
}

void CosmosCtrl::prompt(const char* textId)
{
    const std::string text = getText(textId).toUtf8();
    DynamicProperty chat;
    chat.set("text", PropertyValue("[font='DroidSansFallback14']" + text));
    fire("ClientSystemMsg", chat);
    DynamicProperty banner;
    banner.set("message", PropertyValue("[font='DroidSansFallback18']" + text));
    fire("UI_Announce", banner);
}

void CosmosCtrl::resetChartLook()
{
    for (const auto& entry : stars) {
        fireStar("UI_Normal_Star", entry.second);
        for (const std::string& nextName : entry.second.next) {
            const auto next = stars.find(nextName);
            if (next != stars.end()) {
                fireLine("UI_Normal_Line", entry.second, next->second);
            }
        }
    }
}

void CosmosCtrl::lightLearned()
{
    DynamicProperty help;
    help.set("visible", PropertyValue("true"));
    fire("UI_Cosmos_Help", help);
    int count = 0;
    // With A learned and leading to B and C, B learned too and one point left, A and B are lit,
    // the line from A to B is lit and C blinks. With no points left C stays plain.
    for (const auto& key : learned) {
        // Every learned key counts, also one the chart does not hold; the third one hides the
        // help.
        if (++count > 2) {
            // The help is for beginners: it goes once a few stars are learned.
            help.set("visible", PropertyValue("false"));
            fire("UI_Cosmos_Help", help);
        }
        const auto star = stars.find(key.first);
        if (star == stars.end()) {
            continue;
        }
        fireStar("UI_HighLight_Star", star->second);
        for (const std::string& nextName : star->second.next) {
            const auto next = stars.find(nextName);
            if (next == stars.end()) {
                continue;
            }
            if (learned.isExist(nextName)) {
                fireLine("UI_HighLight_Line", star->second, next->second);
            } else if (points > 0.0) {
                fireStar("UI_Blink_Star", next->second);
            }
        }
    }
    fire("UI_Cosmos_DrawEnd", DynamicProperty());
}

// --- the player's choices ---

int CosmosCtrl::onTryClickStar(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"starName", String}})) {
        return 0;
    }
    const std::string starName = args.get("starName").getString();
    const auto star = stars.find(starName);
    if (star == stars.end()) {
        return 0;
    }
    // Only a star that follows a learned one can be learned; the server decides the rest.
    for (const std::string& prevName : star->second.prev) {
        // One learned predecessor is enough, and returning after it keeps a click to one request.
        // A star without predecessors never gets a request from here.
        if (stars.count(prevName) && learned.isExist(prevName)) {
            DynamicProperty request;
            request.set("1", PropertyValue(currentCharId));
            request.set("2", PropertyValue(starName));
            send(TalentMessages::kLearn, request);
            return 0;
        }
    }
    return 0;
}

int CosmosCtrl::onProcessTalentButton(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", Number}})) {
        return 0;
    }
    DynamicProperty request;
    request.set("1", PropertyValue(currentCharId));
    // Passed on as it comes: the view sends 1 for confirm and 0 for cancel.
    request.set("2", PropertyValue(MessageFields::number(args, "1")));
    send(TalentMessages::kConfirm, request);
    return 0;
}
