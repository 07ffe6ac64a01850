#pragma once

#include "EventManager.h"

#include <set>
#include <string>
#include <vector>

// The player's blocked role names. The server sends the whole list (172) and confirms each
// addition (174); removals stay local and reach the server with the whole list, sent back at
// logout (176). The chat drops room lines of the speakers it holds. A member of the game
// object, made before the feature controllers. Main thread only.
class BlackList : public SafeSubscriber {
public:
    typedef std::set<std::string> Names;

    // The separator of the names in messages 172 and 176.
    static constexpr char kSeparator = '|';

    BlackList();
    ~BlackList() override;

    bool contains(const std::string& name) const { return names.count(name) != 0; }
    const Names& getNames() const { return names; }

    // Message 176: every name, in set order, joined with the separator.
    void sendList() const;

    // The pieces of a list text: cut at every separator, a run of separators counting as one,
    // while a leading or trailing separator still gives an empty piece ("a||b|" gives "a",
    // "b" and ""; "" gives one empty piece).
    static std::vector<std::string> splitList(const std::string& text);
    // The text of message 176; an empty set gives the empty text.
    static std::string joinList(const Names& names);

    // Message 172 and the local "BlackList_Test": the list replaced.
    int onWholeList(const std::string& name, const DynamicProperty& args);
    int onAdded(const std::string& name, const DynamicProperty& args);
    int onNoSuchPlayer(const std::string& name, const DynamicProperty& args);
    // "UI_insertToBlackList" {"input"}: asks the server; the set waits for its 174.
    int onInsert(const std::string& name, const DynamicProperty& args);
    // "UI_delFromBlackList" {"name"}: removed here only.
    int onDelete(const std::string& name, const DynamicProperty& args);

private:
    Names names;
};
