#pragma once

// The scripts of the test game server: what the server sends to each client that
// connects, one command per line ('#' starts a comment):
//   bag <flag> <text form>   a message given in the property bag's text form ("DP:...")
//   hex <flag> <hex>         a payload given as hex bytes (compressed for flags 0 and 1)
//   raw <hex>                bytes sent as they are, no framing
//   wait <n> [ms]            waits until the client sends message n (default 10000 ms); a
//                            message that a wait has taken is not taken again, so two
//                            waits for n need two messages n
//   session <text>           derive the session key from the text (the ticket's MD5 hex)
//   startup                  back to the start-up key
//   sleep <ms>
//   close | reset            end the connection with FIN or with RST
// A command that fails ends the script's run for that connection: the rest of the script
// is not sent, and the failure is printed and kept.
//
// Answers, for a world a player walks through in any order:
//   on <n> [condition]...    the lines up to "end" answer every message n the client sends
//   ...                      (bag, hex, sleep, add, set, keep, session, startup, merge,
//                            clear and if/else/fi only),
//   end                      each time it comes, for as long as the connection lasts; with
//                            conditions, only the messages for which every condition holds:
//     key=value              the message's key holds that value (a number as a number,
//                            whether sent as an integer or a double; a text as the text)
//     <n>:key=value          the same of the client's latest message n on this connection
//                            (none sent: it does not hold)
//     key!=value, <n>:key!=value
//                            holds where the condition with "=" does not (a gift names its
//                            receiver: "3!=", key 3 missing or not empty)
//     =NAME<op>value         the number NAME (below) compared with the value by <, <=, >, >=,
//                            = or !=; the value is a number or a placeholder's number
//                            ("${key}", "${<n>:key}", "${=OTHER}"): "=GOLD>=${2}" holds when
//                            the gold covers the bid of key 2, "=GOLD<250" when it does not
//                            cover 250. A placeholder without a number does not hold.
//     =${key}<op>value       a placeholder's number compared the same way: "=${3}>0" holds
//                            when key 3 of the message is a number above 0
//                            Every block that answers a message plays, in the script's order;
//                            which blocks answer is decided before the first of them plays, so
//                            an answer that takes the gold does not make its refusal hold too.
// The answers run beside the lines above, on a thread of their own: they take the client's
// messages one by one in the order they arrived and play the blocks that answer each
// message, before the next. The two parts do not see each other: a wait still takes a
// message that was answered, and the lines go on while an answer plays. Each frame goes
// out whole, so the two parts' frames may follow each other in any order but never mix.
// A login may be an answer too: "session" in an answer changes the key for the frames
// that follow, as the sequential line does.
// In a script with answers, a message of the client that no block answers and no wait takes
// is a request the world leaves unanswered: the server prints "script: unanswered message N:
// <its keys>" and keeps it (unanswered()). A message that needs no answer gets an empty
// block, which says so.
// In an answer's bag line a value may be given as ${key}: the entry "3|${2}|" becomes
// entry 3 with the value of key 2 of the message being answered, typed as the client
// sent it. When that key is missing, the rest of that answer is not sent; the failure is
// printed and kept, and the next message is answered again. "${<n>:<key>}" is the value of
// that key of the latest message n the client sent on this connection, up to the one being
// answered (the name a role was created with, when the role joins). "${now}" is the server's
// clock in seconds, as a double; "${now+3725}" (or "-") that many seconds later (earlier). A name the server
// was given (ScriptOptions::defines, --define NAME=TEXT) is filled in at load instead, as a text value, in
// any bag line, whole or inside a quoted text: "1|${REPLAY_URL}|", "1|\"${SITE}/a-${LANGUAGE}.7z\"|"
// (LANGUAGE is ENG when the server was given none). A value written as a nested bag,
// "1|{Name|${2}|Level|5|flt:1|}|", is the bag those entries make, carried as the bytes of its binary form,
// as a bag inside another travels; its entries take placeholders too. Inside a key's name a placeholder
// stands for the value's plain text (a text as it is, a number in decimal): "Skilled/${2}|8|str:MQ==|" is the
// key named after the star the client chose. A value written as a vector of placeholders,
// "CondCardParam${2}|[${4}]|", is the text form of the vector of those values ("VEC:" and each value's
// entry), as a tactics card's parameters travel; "[]" is the empty one.
//
// A value may also be written readably, without its length: "text" (up to the first "|
// after it; "\n" is a line break, "\\" and "\"" the character, and each ${...} in it the
// placeholder's plain text: "${@SWORD} +${=LEVEL}"), or int:N, flt:N and str:BASE64. An
// entry "%{PATH}|" where a key would stand is every entry of that record (below).
//
// The world's own texts, in the client's language:
//   texts <file>             a table of texts, its path as an include's: tab-separated
//                            columns, the first line naming them ("id ENG CHS"), then an
//                            id and its text in each language ("\n" a line break)
//   ${@ID}                   that text in the language the server was given (--define
//                            LANGUAGE=CHS; ENG when none was): in any bag line, a record's
//                            first entries and inside a quoted text. An id no table gives, a
//                            language a table lacks and a text missing are errors at load.
//                            A text may hold placeholders where its language puts them
//                            ("Level ${=LEVEL} of 5"), filled as the answer plays.
//
// A world that keeps an amount, such as the gold its answers take and give, declares it
// once as a number that each connection starts with, changes it in its answers and sends it:
//   number <NAME> <value>    the connection's number NAME starts at value (not in an answer)
//   add <NAME> <amount>      in an answer: adds the amount (negative to take) to NAME; the
//                            amount "${key}" ("-${key}" to take) is that key's number in the
//                            message being answered (the price a player bid), and any other
//                            placeholder's number may stand there too ("-${=OFFERED}")
//   set <NAME> <amount>      in an answer: NAME becomes the amount (the gold a player offers)
// and "${=NAME}" in an answer's bag line is the number's value then, as a double. A number
// never declared fails that answer, as a missing key does; a condition on one is a problem
// of the script.
//
// What outlives a connection, for as long as the server runs (a role created, a friend
// accepted, seen again after the player logs out and in):
//   world number <NAME> <value>
//                            a number of the whole world: it starts at value when the
//                            server starts, and every connection reads and changes the same
//                            one (a name is declared once, for a connection or the world)
//   world message <n>...     "${<n>:<key>}" and "<n>:key=value" read the world's message n
//                            instead of the client's latest: the last one that an answer kept,
//                            on this connection or any before it (none kept: as none sent)
//   keep                     in an answer of such a message: the world keeps the message
//                            being answered (a creation accepted keeps its name; one refused
//                            leaves the name kept before)
//
// What belongs to the role a player joins with, whichever connection it joins on (its gold,
// its bag, its characters):
//   role <n>:<key>           the role a connection plays is the value of that key of the
//                            client's latest message n on it (the join); until then the
//                            role's numbers and records are not there
//   role number <NAME> <value>
//                            a number each role starts with, kept for that role
//
// Records: bags the world keeps and changes, whose entries its answers send.
//   record <NAME> {entries}  a record each connection starts with; "world record" one of
//                            the world, "role record" one each role starts with
//   merge <PATH> {entries}   in an answer: sets those entries of the record (a nested bag's
//   merge <PATH> ${%OTHER}   entries, placeholders allowed), or every entry of another record
//   clear <PATH>             in an answer: the record becomes empty
// A path is a record's name, then, after each "/", the key of an entry that holds a record
// in the one before ("ITEMS/1003": the record under key 1003 of ITEMS; a merge makes it
// when it is not there yet); placeholders may stand in it ("ITEMS/${1}"). "${%PATH}" is the
// record as a nested bag travels, "${%PATH:key}" one of its values, "%{PATH}|" where a key
// stands all its entries. A number in a record is named "%PATH:key" in add, set and
// comparisons ("=%ITEMS/${1}:Stack>=5", "add %ITEMS/1001:Stack -5").
//
// In an answer, lines between "if <conditions>" and "fi" (an "else" between them: the lines
// after it instead) play only when the conditions hold as the answer reaches the "if", after
// what the lines before it changed; "if"s nest. Conditions are those of an "on" line, and
// "*=value" (or "<n>:*=value") holds when any numbered key ("1", "2", ... while they follow
// each other) of the message holds the value: a list the client sends. In a vector "${*}"
// (or "${<n>:*}") stands for the values of those keys.
//
//   include <file> [only <n>...]
//                            the lines of another script, its path relative to this
//                            script's folder, or "${NAME}/file" under a folder the server
//                            was given as NAME (ScriptOptions::defines, --define NAME=DIR);
//                            with "only", just its bag lines of those message numbers (a
//                            stream made for another use, taken without its waits)
// An include that cannot be read, or that includes itself again, is an error at load; so
// are an "on" without its "end" and a command an answer cannot play. A script with an
// error at load plays nothing.

#include "DynamicProperty.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace QorTools {

class TestGameServer;

// Where a script's includes are found.
struct ScriptOptions {
    // The folder of relative includes (empty: the current one).
    std::string folder;
    // NAME -> folder, for includes written "${NAME}/file".
    std::map<std::string, std::string> defines;
};

class ServerScript {
public:
    explicit ServerScript(std::vector<std::string> lines, const ScriptOptions& options = ScriptOptions());
    // The script of a file, its includes relative to the file's folder. A file that cannot
    // be read is an error at load.
    static ServerScript fromFile(const std::string& path,
                                 const std::map<std::string, std::string>& defines = {});
    // The lines of a script file; false when it cannot be read.
    static bool readFile(const std::string& path, std::vector<std::string>& lines);
    // The texts of a texts file in one language (see "texts" above); false, with the error,
    // as loading it would fail.
    static bool readTexts(const std::string& path, const std::string& language,
                          std::map<std::string, std::string>& texts, std::string& error);

    // The errors at load ("mail.txt line 4: include x.txt: cannot read .../x.txt").
    std::vector<std::string> loadErrors() const;
    // The errors at load and every line that could not be played as written: unknown
    // commands, bag lines that do not decode, hex that is not hex, waits and sleeps
    // without their number. A script made for the client to meet must have none.
    std::vector<std::string> problems() const;
    // The message numbers that have an answer.
    std::vector<long long> answered() const;

    // Plays the script on the current connection. False when a command failed.
    bool run(TestGameServer& server);
    // Makes the server play the script for every connection (the server keeps what it
    // needs of the script, should the script go first).
    void playOn(TestGameServer& server);

    // Runs that have played the whole script, and the failures so far ("line 3: wait 10:
    // the client sent no message 10 within 90000 ms").
    int completedRuns() const;
    std::vector<std::string> failures() const;
    // The client's messages that no answer and no wait took ("unanswered message 740: 1 =
    // 101"), in the order they came, over every connection so far.
    std::vector<std::string> unanswered() const;
    // How many of the frames the server received (TestGameServer::received(), over every
    // connection) the answers have taken, each answered when a block answers it: once it
    // reaches the count received, every request so far has had its answer sent.
    std::size_t framesTaken() const;

private:
    struct State;
    std::shared_ptr<State> state;
};

// The client's messages the server received, in order, as property bags (frames that hold
// no bag, such as the close frame, are left out).
std::vector<DynamicProperty> clientBags(const TestGameServer& server);

// The client's messages of one number ("0"), in the order the server received them.
std::vector<DynamicProperty> clientMessages(const TestGameServer& server, long long number);

// The latest of them, or an empty bag when the client sent none.
DynamicProperty lastClientMessage(const TestGameServer& server, long long number);

} // namespace QorTools
