#pragma once

#include "DynamicProperty.h"
#include "EventManager.h"
#include "KestSingleton.h"
#include "PropertyValue.h"

#include <CEGUI/String.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace CEGUI {
class EventArgs;
class Window;
} // namespace CEGUI

class ItemTooltip;

// Hover descriptions from the game server. A bound window carries the key of its object
// (kind + "/" + id text); entering it shows the shared item tooltip with the cached text,
// or "Loading...", and asks the server (message 14) unless the cache can serve. Replies 15
// (the description), 16 (an object to compare with) and 17 (a second text) fill the cache
// and the tooltip while it still shows their object. Main thread only.
class DescHelper : public SafeSubscriber, public Kest::Singleton<DescHelper> {
public:
    struct Description {
        PropertyValue id;
        std::string kind;
        bool alwaysRefresh = false;
        std::string text;
        std::string extraText;
        double stamp = 0.0;
        // Not part of the protocol: whether a window was bound to this key, and when the
        // entry was last used, for bounding the texts held.
        bool bound = false;
        std::uint64_t lastUse = 0;
    };

    // The most descriptions whose texts the cache holds; beyond it the least recently used
    // texts are dropped (and asked for again on the next hover).
    static const std::size_t kMaxDescriptions = 4096;
    static const char* const kLoadingText; // "Loading..."

    // The tooltip is the game's; it may be set later (null: nothing is shown).
    explicit DescHelper(ItemTooltip* tooltip = nullptr);
    ~DescHelper() override;

    void setTooltip(ItemTooltip* itemTooltip) { tooltip = itemTooltip; }

    void bindWindow(CEGUI::Window* window, const std::string& kind, const PropertyValue& id,
                    bool alwaysRefresh);
    std::string findDescription(const std::string& kind, const PropertyValue& id) const;

    bool onMouseEnters(const CEGUI::EventArgs& args);
    bool onMouseLeaves(const CEGUI::EventArgs& args);

    int onDescription(const std::string& name, const DynamicProperty& args);
    int onCompare(const std::string& name, const DynamicProperty& args);
    int onExtraText(const std::string& name, const DynamicProperty& args);

    // "str" as it is; "int" in decimal; "flt" as %.17g cut at the first "."; empty: "".
    static std::string valueToKeyText(const PropertyValue& value);
    static std::string makeKey(const std::string& kind, const PropertyValue& id);

    const std::map<std::string, Description>& getCache() const { return cache; }
    const CEGUI::String& getCurrentWindow() const { return currentWindow; }

    // The character chosen in the character dialog; every request names it.
    double selectedCharacterId = 0.0;

private:
    void sendRequest(const Description& entry, double stamp, const PropertyValue* compareKey);
    std::string comparisonText(const std::string& kind, const std::string& description) const;
    // The window the tooltip shows a description for, and its key ("" without one).
    CEGUI::Window* tooltipTarget() const;
    std::string tooltipKey() const;
    void show(CEGUI::Window* target, const std::string& left, const std::string& right);
    CEGUI::String leftText() const;
    CEGUI::String rightText() const;
    void touch(Description& entry) { entry.lastUse = ++useClock; }
    void boundTexts(const std::string& keep);

    // Bound windows can outlive the helper (and fire their leave events while they are
    // destroyed); their handlers reach it only through this cell, emptied as it goes.
    std::shared_ptr<DescHelper*> self;
    std::map<std::string, Description> cache;
    CEGUI::String currentWindow;
    ItemTooltip* tooltip = nullptr;
    std::uint64_t useClock = 0;
};
