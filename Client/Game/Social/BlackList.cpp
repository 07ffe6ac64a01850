/*
 * Keeps the set of blocked names in step with the server's messages and tells the tab about each
 * change through local events. Requests from the tab arrive as events too: blocking a name only
 * sends a message, and the set grows when the confirmation comes, while unblocking changes the set
 * at once. The single-name events go out only when the set really changed, so set and rows stay
 * matched.
 */
#include "BlackList.h"

#include "LocalizedText.h"
#include "MessageFields.h"
#include "MsgBox.h"
#include "ObjectHandles.h"
#include "SocialMessages.h"
#include "SocialRequest.h"

#include <cstdint>

using SocialRequest::messageEvent;

BlackList::BlackList()
{
    subscribeEvent(messageEvent(SocialMessages::kBlackListAll), &BlackList::onWholeList);
    subscribeEvent("BlackList_Test", &BlackList::onWholeList);
    subscribeEvent(messageEvent(SocialMessages::kBlackListAdded), &BlackList::onAdded);
    subscribeEvent(messageEvent(SocialMessages::kBlackListNoPlayer), &BlackList::onNoSuchPlayer);
    subscribeEvent("UI_insertToBlackList", &BlackList::onInsert);
    subscribeEvent("UI_delFromBlackList", &BlackList::onDelete);
}

BlackList::~BlackList() = default;

std::vector<std::string> BlackList::splitList(const std::string& text)
{
    // The list starts with one empty piece, so back() is valid from the first character on.
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != kSeparator) {
            pieces.back() += text[i];
        } else if (i == 0 || text[i - 1] != kSeparator) {
            pieces.emplace_back();
        }
    }
    return pieces;
}

std::string BlackList::joinList(const Names& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += name;
        text += kSeparator;
    }
    // Each name was followed by a separator, so the last one is taken off: "ann" and "bob" give
    // "ann|bob|", then "ann|bob". The test matters because pop_back on an empty string is
    // undefined.
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

void BlackList::sendList() const
{
    SocialRequest::send(SocialMessages::kBlackListSend, {{"1", PropertyValue(joinList(names))}});
}

int BlackList::onWholeList(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", MessageFields::String}})) {
        return 0;
    }
    names.clear();
    // The set sorts the names and merges duplicates. An empty text leaves one empty name, which
    // the tab skips and joinList turns back into an empty text.
    for (const std::string& piece : splitList(args.get("1").getString())) {
        names.insert(piece);
    }
    // The tab reads the set through this reference; the set lives as long as the game.
    DynamicProperty all;
    all.set("blacklist", PropertyValue(ObjectHandles::of(&names)));
    EventManager::getSingleton().fireEvent("UI_addAllBlackList", all);
    return 0;
}

int BlackList::onAdded(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", MessageFields::String}})) {
        return 0;
    }
    // A name confirmed twice is inserted once, so the tab gets no second row. The message's
    // arguments are passed on unchanged, with the name still under "1".
    if (names.insert(args.get("1").getString()).second) {
        EventManager::getSingleton().fireEvent("UI_insertToBlackListUI", args);
    }
    return 0;
}

int BlackList::onNoSuchPlayer(const std::string&, const DynamicProperty&)
{
    new MsgBox(getText("UI_MSGBOX_SYSTEMPROMPT"), getText("UI_NO_THIS_PLAYER"), 0);
    return 0;
}

int BlackList::onInsert(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"input", MessageFields::String}})) {
        return 0;
    }
    SocialRequest::send(SocialMessages::kBlackListAdd, {{"1", PropertyValue(args.get("input").getString())}});
    return 0;
}

int BlackList::onDelete(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"name", MessageFields::String}})) {
        return 0;
    }
    // The tab hears of the removal only if the name was in the set.
    if (names.erase(args.get("name").getString()) != 0) {
        EventManager::getSingleton().fireEvent("UI_delFromBlackListUI", args);
    }
    return 0;
}
