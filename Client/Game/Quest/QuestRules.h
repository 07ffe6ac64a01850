#pragma once

#include <string>

// The quest dialog's rules on texts from the server, without the GUI: how a detail is
// shown, how its quest page is built and what a quest command asks for.
namespace QuestRules {

// Where the quest page resources live unless the client was told otherwise at start.
extern const char* const kDefaultResourceAddress; // "http://download.qor.test/qor/html/"

enum class DetailForm {
    Text,    // formatted text in the dialog
    Address, // a web address opened in the page
    Refused, // an address the page must never open (local files and the like)
    Page,    // "[html]type|name|body": the generated quest page
};
DetailForm detailForm(const std::string& detail);

// The origin ("scheme://host[:port]") of an http or https address; empty for others.
std::string webOrigin(const std::string& address);

// Every occurrence of the default resource address replaced by the given one ("/"
// appended when it lacks one); the text as it is when none is given.
std::string replaceResourceAddress(const std::string& text, const std::string& resourceBase);

// The page template with its three placeholders filled, in order, by the quest type, the
// quest name and the body of the detail (after "[html]", split at the first two "|"). A
// placeholder met in the server's text is not filled again.
std::string buildQuestPage(const std::string& pageTemplate, const std::string& detail,
                           const std::string& resourceBase);
extern const char* const kTypePlaceholder; // "<!--QUEST_TYPE-->"
extern const char* const kNamePlaceholder; // "<!--QUEST_NAME-->"
extern const char* const kBodyPlaceholder; // "<!--QUEST_BODY-->"

// What a quest command asks for.
struct Command {
    enum Kind {
        Move,    // walk to (x, y)
        Lua,     // run `script`
        Server,  // send it to the server as the player's choice
        Nothing, // a move with too few words
        Invalid, // a move whose position is not two numbers
    } kind = Server;
    double x = 0.0;
    double y = 0.0;
    std::string script;
};
// "move X Y anything" moves, "lua script" runs script, anything else is for the server.
Command parseCommand(const std::string& command);

} // namespace QuestRules
