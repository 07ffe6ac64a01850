/*
 * Turns ray hits in the scene into events and shows a marker where a walk ends. A click on
 * characters is fired with their ids as comma-separated text; a click that hits none becomes
 * UI_PerformClick, which this class also subscribes to and passes on as Move for button 0. A later
 * LogicPlayerMoveSuccess places the marker. init has to run first, since clicks and hovers are
 * dropped without a scene. encodeIds writes the id text and entityIds reads it back.
 */
#include "ClickManager.h"

#include "MessageFields.h"
#include "WorldScene.h"

#include <OgreMovableObject.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

using MessageFields::Int;
using MessageFields::Number;

// A movable named "Char_42" stands for the character with id 42.
const char* const ClickManager::kCharacterPrefix = "Char_";

namespace {

constexpr const char* kEntities = "Entities";

// The whole text as a decimal 64-bit integer: digits after an optional "-", in range.
bool parseId(const std::string& text, std::int64_t& id)
{
    // Skips one minus, so both "" and "-" fail the size test. The digit check refuses what strtoll
    // alone would accept, such as leading blanks, a plus sign or the "x" of "12x".
    const std::size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == first || text.find_first_not_of("0123456789", first) != std::string::npos) {
        return false;
    }
    // strtoll reports overflow through errno and does not clear it on success.
    // 9223372036854775808, one above the largest value, is refused here, and id stays unchanged.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0) {
        return false;
    }
    id = value;
    return true;
}

void fire(const std::string& name, const DynamicProperty& args)
{
    // Without an event manager the event is dropped.
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(name, args, true);
    }
}

} // namespace

void ClickManager::init(Scene* owner)
{
    scene = owner;
    // A handler set before init is kept, and the built-in marker is then not initialised. The
    // lambda holds this object's address, so the object must stay in place while the handler is in
    // use.
    if (!showMoveMarker) {
        moveMarker.init();
        showMoveMarker = [this](float x, float z) { moveMarker.showAt(x, z); };
    }
    subscribeEvent("UI_PerformClick", &ClickManager::onPerformClick);
    subscribeEvent("LogicPlayerMoveSuccess", &ClickManager::onMoveSuccess);
}

std::vector<std::int64_t> ClickManager::collectCharacters(const HitList& hits)
{
    const std::size_t prefix = std::strlen(kCharacterPrefix);
    std::vector<std::int64_t> ids;
    for (const Ogre::RaySceneQueryResultEntry& hit : hits) {
        // A hit may carry no movable, for instance one on world geometry.
        if (!hit.movable) {
            continue;
        }
        const std::string& name = hit.movable->getName();
        std::int64_t id = 0;
        // Names that merely begin with the prefix, such as "Char_7b", are skipped. Ids keep the
        // order of the hits.
        if (name.compare(0, prefix, kCharacterPrefix) == 0 && parseId(name.substr(prefix), id)) {
            ids.push_back(id);
        }
    }
    return ids;
}

std::string ClickManager::encodeIds(const std::vector<std::int64_t>& ids)
{
    std::string text;
    for (std::int64_t id : ids) {
        // Puts a comma before every id but the first: 7 and -3 give "7,-3", and no ids give an
        // empty text.
        if (!text.empty()) {
            text += ',';
        }
        text += std::to_string(id);
    }
    return text;
}

// All or nothing: one bad piece empties the list and returns false. An empty text is valid and
// means no ids. For "7,12" the pieces start at 0 and 2, and the loop ends at start 5; "7,,9" fails
// on its empty piece.
bool ClickManager::entityIds(const DynamicProperty& args, std::vector<std::int64_t>& ids)
{
    ids.clear();
    if (!args.isExist(kEntities) || args.get(kEntities).type() != MessageFields::String) {
        return false;
    }
    const std::string text = args.get(kEntities).getString();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::int64_t id = 0;
        if (!parseId(text.substr(start, end - start), id)) {
            ids.clear();
            return false;
        }
        ids.push_back(id);
        start = end + 1;
    }
    // In "7," the start reaches the text's size after the 7, so the loop never sees the empty last
    // piece.
    if (!text.empty() && text.back() == ',') {
        ids.clear();
        return false;
    }
    return true;
}

void ClickManager::onClick(const HitList& hits, const DynamicProperty& click)
{
    if (!scene) {
        return;
    }
    const std::vector<std::int64_t> ids = collectCharacters(hits);
    if (ids.empty()) {
        fire("UI_PerformClick", click);
        return;
    }
    // A copy with the ids added, so listeners also get the click's own fields.
    DynamicProperty withIds(click);
    withIds.set(kEntities, PropertyValue(encodeIds(ids)));
    fire("UI_ClickEntities", withIds);
}

void ClickManager::onHover(const HitList& hits, const DynamicProperty& hover)
{
    if (!scene) {
        return;
    }
    DynamicProperty args;
    // Fired even when no character is hit, with an empty text, so listeners learn that the pointer
    // has left them.
    args.set(kEntities, PropertyValue(encodeIds(collectCharacters(hits))));
    for (const char* key : {"screenX", "screenY"}) {
        if (hover.isExist(key)) {
            args.set(key, hover.get(key));
        }
    }
    fire("UI_HoverEntities", args);
}

int ClickManager::onPerformClick(const std::string& name, const DynamicProperty& args)
{
    // Checked first, because the read below needs the field to be there as an integer.
    if (!MessageFields::accept(name, args, {{"button", Int}})) {
        return 0;
    }
    if (args.get("button").getInteger() == 0) {
        fire("Move", args);
    }
    return 0;
}

int ClickManager::onMoveSuccess(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"wx", Number}, {"wy", Number}})) {
        return 0;
    }
    // The marker stands where the walk ends, on the scene's ground and nowhere else.
    if (!WorldScene::onGround(MessageFields::number(args, "wx"), MessageFields::number(args, "wy"))) {
        MessageFields::logDropped(name, args, "the place is outside the scene");
        return 0;
    }
    if (showMoveMarker) {
        // The message's wy is passed as the marker's z. The ground check above uses the numbers
        // before they are narrowed to float.
        showMoveMarker(static_cast<float>(MessageFields::number(args, "wx")),
                       static_cast<float>(MessageFields::number(args, "wy")));
    }
    return 0;
}
