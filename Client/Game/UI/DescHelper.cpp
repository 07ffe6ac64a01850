/*
 * Links windows to server descriptions through a string key: binding stores it on the window and
 * in the cache, and hover events and server messages later meet through it. Entering a window
 * shows what the cache holds and may send a request; a reply updates the cache first, then the
 * tooltip if its target still carries the matching key. A stamp near zero marks an entry whose
 * description has not arrived, which decides both the request and the loading text. A window has
 * to be bound before hovering does anything, and the tooltip pointer may be null throughout.
 */
#include "DescHelper.h"

#include "GUICompat.h"
#include "ItemTooltip.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "MessageProcessor.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

const char* const DescHelper::kLoadingText = "Loading...";

namespace {

const char* const kKeyString = "DescHelper/ID";

bool isZeroStamp(double stamp)
{
    return std::fabs(stamp) <= 1e-5;
}

// Messages 15 to 17 carry ids of any type.
bool requireAny(const std::string& event, const DynamicProperty& args, const char* key)
{
    // Only presence is checked here, since valueToKeyText turns a value of any type into text.
    if (args.isExist(key)) {
        return true;
    }
    MessageFields::logDropped(event, args, std::string("field \"") + key + "\" is missing");
    return false;
}

} // namespace

DescHelper::DescHelper(ItemTooltip* itemTooltip)
    : self(std::make_shared<DescHelper*>(this)), tooltip(itemTooltip)
{
    subscribeEvent("_p_15", &DescHelper::onDescription);
    subscribeEvent("_p_16", &DescHelper::onCompare);
    subscribeEvent("_p_17", &DescHelper::onExtraText);
}

// The cell outlives the helper as long as a window's handler holds a copy. A late event then finds
// null inside it and reports itself as not handled.
DescHelper::~DescHelper()
{
    *self = nullptr;
}

std::string DescHelper::valueToKeyText(const PropertyValue& value)
{
    switch (value.type()) {
    case MessageFields::String:
        return value.getString();
    case MessageFields::Int:
        return std::to_string(value.getInteger());
    case MessageFields::Float: {
        // 64 bytes are ample: 17 digits with sign, point and exponent take about 24 characters.
        char text[64];
        std::snprintf(text, sizeof(text), "%.17g", value.getDouble());
        std::string key(text);
        // 42.0 prints as "42" and so gives the same key as the integer 42; 12.5 is cut to "12".
        const std::size_t dot = key.find('.');
        if (dot != std::string::npos) {
            key.erase(dot);
        }
        return key;
    }
    default:
        return std::string();
    }
}

// Kind "Item" with id 7 gives "Item/7". Binding, lookup and replies all build their keys here, so
// a change of format must stay in this one place.
std::string DescHelper::makeKey(const std::string& kind, const PropertyValue& id)
{
    return kind + "/" + valueToKeyText(id);
}

void DescHelper::bindWindow(CEGUI::Window* window, const std::string& kind, const PropertyValue& id,
                            bool alwaysRefresh)
{
    const std::string key = makeKey(kind, id);
    // Finds or creates the entry. Text and stamp from an earlier binding or reply stay, so a
    // rebound window can show them at once. Windows with the same kind and id share the entry, and
    // the last binding decides alwaysRefresh for them all.
    Description& entry = cache[key];
    entry.id = id;
    entry.alwaysRefresh = alwaysRefresh;
    entry.kind = kind;
    // Once set this stays set, so boundTexts clears the entry but does not erase it; onMouseEnters
    // can show nothing for a key that has left the cache.
    entry.bound = true;
    touch(entry);
    window->setUserString(kKeyString, utf8ToCEGUIString(key));
    const std::shared_ptr<DescHelper*> helper = self;
    window->subscribeEvent(CEGUI::Window::EventMouseEntersArea, [helper](const CEGUI::EventArgs& args) {
        return *helper && (*helper)->onMouseEnters(args);
    });
    const auto leaves = [helper](const CEGUI::EventArgs& args) {
        return *helper && (*helper)->onMouseLeaves(args);
    };
    window->subscribeEvent(CEGUI::Window::EventMouseLeavesArea, leaves);
    // A press goes through the leave handler too, whose position test decides whether the tooltip
    // stays.
    window->subscribeEvent(CEGUI::Window::EventMouseButtonDown, leaves);
}

// Returns "" both for an unknown key and for an entry still waiting for its text. It sends no
// request and does not count as a use of the entry.
std::string DescHelper::findDescription(const std::string& kind, const PropertyValue& id) const
{
    const auto found = cache.find(makeKey(kind, id));
    return found == cache.end() ? std::string() : found->second.text;
}

bool DescHelper::onMouseEnters(const CEGUI::EventArgs& args)
{
    CEGUI::Window* w = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    if (!w->isUserStringDefined(kKeyString)) {
        return false;
    }
    const auto found = cache.find(ceguiStringToUtf8(w->getUserString(kKeyString)));
    if (found == cache.end()) {
        return false;
    }
    const CEGUI::String name = Kest::GUICompat::fullName(w);
    // Entering the window that is already current must not send a second request or reset the
    // tooltip.
    if (currentWindow == name) {
        return true;
    }
    Description& entry = found->second;
    touch(entry);
    // An alwaysRefresh entry asks on each new entering, passing the stamp it holds, while the
    // cached text is shown in the meantime.
    if (entry.alwaysRefresh || isZeroStamp(entry.stamp)) {
        sendRequest(entry, entry.stamp, nullptr);
    }
    std::string left = kLoadingText;
    std::string right;
    // With no stamp yet the right side stays empty, even if an extra text has already arrived.
    if (!isZeroStamp(entry.stamp)) {
        left = entry.text;
        if (!entry.extraText.empty()) {
            right = entry.extraText;
        }
    }
    currentWindow = name;
    show(w, left, right);
    return true;
}

// A leave event alone does not hide the tooltip. It stays while the event's window is the one
// under the mouse and the pointer lies strictly within the current window; otherwise the current
// window is forgotten, so that the next entering counts as new.
bool DescHelper::onMouseLeaves(const CEGUI::EventArgs& args)
{
    const CEGUI::MouseEventArgs& mouse = static_cast<const CEGUI::MouseEventArgs&>(args);
    CEGUI::Window* w = mouse.window;
    bool inside = false;
    if (w && w->isEffectiveVisible() && !currentWindow.empty()) {
        CEGUI::Window* containing = Kest::GUICompat::context().getWindowContainingMouse();
        CEGUI::Window* c = Kest::GUICompat::findWindow(currentWindow);
        if (containing && c && Kest::GUICompat::fullName(containing) == Kest::GUICompat::fullName(w)) {
            const CEGUI::Vector2f local = CEGUI::CoordConverter::screenToWindow(*c, mouse.position);
            const CEGUI::Sizef size = c->getPixelSize();
            if (size.d_width > 0 && size.d_height > 0) {
                // With a width of 200, a pointer at 50 gives 0.25 and is inside; one at 200 gives
                // 1 and is outside.
                const float x = local.d_x / size.d_width;
                const float y = local.d_y / size.d_height;
                inside = x > 0 && x < 1 && y > 0 && y < 1;
            }
        }
    }
    if (inside) {
        return true;
    }
    currentWindow.clear();
    if (tooltip) {
        tooltip->hide();
    }
    return true;
}

int DescHelper::onDescription(const std::string& name, const DynamicProperty& args)
{
    if (!requireAny(name, args, "1") ||
        !MessageFields::accept(
            name, args,
            {{"2", MessageFields::Float}, {"3", MessageFields::String}, {"4", MessageFields::String}})) {
        return 0;
    }
    // Stays null for a plain description: field "5" is absent or the float 0. Otherwise it holds
    // the full key of the window to compare with.
    const PropertyValue* compareKey = nullptr;
    if (args.isExist("5")) {
        const PropertyValue& value = args.get("5");
        if (value.type() != MessageFields::String && value.type() != MessageFields::Float) {
            MessageFields::logDropped(name, args, "field \"5\" is neither str nor flt");
            return 0;
        }
        if (!(value.type() == MessageFields::Float && value.getDouble() == 0.0)) {
            compareKey = &value;
        }
    }
    const double stamp = args.get("2").getDouble();
    const std::string kind = args.get("3").getString();
    const std::string text = args.get("4").getString();
    const std::string key = makeKey(kind, args.get("1"));
    // A text without a positive stamp can still be shown below, but is not cached.
    if (stamp > 0) {
        Description& entry = cache[key];
        entry.text = text;
        entry.stamp = stamp;
        touch(entry);
        boundTexts(key);
    }
    CEGUI::Window* target = tooltipTarget();
    if (!target) {
        return 0;
    }
    const std::string targetKey = tooltipKey();
    if (compareKey) {
        // In a comparison the left text stays and the new description goes to the right; a plain
        // reply does the reverse.
        if (targetKey == valueToKeyText(*compareKey)) {
            show(target, ceguiStringToUtf8(leftText()), comparisonText(kind, text));
        }
    } else if (targetKey == key) {
        show(target, text, ceguiStringToUtf8(rightText()));
    }
    return 0;
}

int DescHelper::onCompare(const std::string& name, const DynamicProperty& args)
{
    if (!requireAny(name, args, "1") || !requireAny(name, args, "2") ||
        !MessageFields::accept(name, args, {{"3", MessageFields::String}})) {
        return 0;
    }
    const PropertyValue& id = args.get("1");
    const PropertyValue& compareKey = args.get("2");
    const std::string kind = args.get("3").getString();
    // A negative float id means there is nothing to compare with, which empties the right side.
    const bool none = id.type() == MessageFields::Float && id.getDouble() < 0;
    const std::string key = makeKey(kind, id);
    const auto found = cache.find(key);
    if (!none && (found == cache.end() || isZeroStamp(found->second.stamp))) {
        // A temporary entry carries the request, so asking adds nothing to the cache.
        Description request;
        request.kind = kind;
        request.id = id;
        sendRequest(request, 0.0, &compareKey);
        return 0;
    }
    CEGUI::Window* target = tooltipTarget();
    if (!target || tooltipKey() != valueToKeyText(compareKey)) {
        return 0;
    }
    if (none) {
        show(target, ceguiStringToUtf8(leftText()), std::string());
    } else {
        // The iterator is valid here: without "none", a missing entry has already returned above.
        touch(found->second);
        show(target, ceguiStringToUtf8(leftText()), comparisonText(kind, found->second.text));
    }
    return 0;
}

int DescHelper::onExtraText(const std::string& name, const DynamicProperty& args)
{
    if (!requireAny(name, args, "1") ||
        !MessageFields::accept(
            name, args,
            {{"2", MessageFields::Float}, {"3", MessageFields::String}, {"4", MessageFields::String}})) {
        return 0;
    }
    const std::string key = makeKey(args.get("3").getString(), args.get("1"));
    const std::string text = args.get("4").getString();
    // May create an entry before its description arrives. The stamp is left alone, so the next
    // hover still asks for the main text.
    Description& entry = cache[key];
    entry.extraText = text;
    touch(entry);
    boundTexts(key);
    CEGUI::Window* target = tooltipTarget();
    if (target && tooltipKey() == key) {
        show(target, ceguiStringToUtf8(leftText()), text);
    }
    return 0;
}

// Requests carry the kind in "1" and the id in "2", while replies carry the id in "1" and the kind
// in "3".
void DescHelper::sendRequest(const Description& entry, double stamp, const PropertyValue* compareKey)
{
    DynamicProperty request;
    request.set("0", PropertyValue(14));
    request.set("1", PropertyValue(entry.kind));
    request.set("2", entry.id);
    request.set("3", PropertyValue(stamp));
    request.set("4", PropertyValue(selectedCharacterId));
    if (compareKey) {
        request.set("5", *compareKey);
    }
    // Without a connection the request is dropped: the next hover asks again.
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(request);
    }
}

std::string DescHelper::comparisonText(const std::string& kind, const std::string& description) const
{
    std::string text;
    if (kind == "Item") {
        text = getText("UI_ITEMTIP_NOWEQUIP").toUtf8();
    }
    return text + "\n" + description;
}

CEGUI::Window* DescHelper::tooltipTarget() const
{
    return tooltip ? tooltip->target : nullptr;
}

std::string DescHelper::tooltipKey() const
{
    CEGUI::Window* target = tooltipTarget();
    if (!target || !target->isUserStringDefined(kKeyString)) {
        return std::string();
    }
    return ceguiStringToUtf8(target->getUserString(kKeyString));
}

void DescHelper::show(CEGUI::Window* target, const std::string& left, const std::string& right)
{
    if (tooltip) {
        tooltip->show(target, utf8ToCEGUIString(left), utf8ToCEGUIString(right));
    }
}

CEGUI::String DescHelper::leftText() const
{
    return tooltip ? tooltip->left->getText() : CEGUI::String();
}

// A hidden right side counts as empty, so its old text is not carried into the next show.
CEGUI::String DescHelper::rightText() const
{
    return tooltip && tooltip->right->isVisible() ? tooltip->right->getText() : CEGUI::String();
}

void DescHelper::boundTexts(const std::string& keep)
{
    if (cache.size() <= kMaxDescriptions) {
        return;
    }
    std::vector<std::map<std::string, Description>::iterator> held;
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        // Bound entries without texts are not counted, so the cache itself may grow past the limit
        // with the number of bound keys.
        if (it->first != keep &&
            (!isZeroStamp(it->second.stamp) || !it->second.extraText.empty() || !it->second.bound)) {
            held.push_back(it);
        }
    }
    if (held.size() + 1 <= kMaxDescriptions) {
        return;
    }
    std::sort(held.begin(), held.end(),
              [](const auto& a, const auto& b) { return a->second.lastUse < b->second.lastUse; });
    // The added 1 stands for the entry in keep. With 4096 others held, 4096 + 1 - 4096 drops one,
    // the least recently used.
    const std::size_t drop = held.size() + 1 - kMaxDescriptions;
    for (std::size_t i = 0; i < drop; ++i) {
        if (held[i]->second.bound) {
            // A bound window keeps its entry; only the texts go, asked for again on hover.
            held[i]->second.text.clear();
            held[i]->second.extraText.clear();
            held[i]->second.stamp = 0.0;
        } else {
            // Erasing from a map leaves the other iterators in held valid.
            cache.erase(held[i]);
        }
    }
}
