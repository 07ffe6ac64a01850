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

#include "DynamicProperty.h"

#include <memory>
#include <string>
#include <vector>

namespace QorTools {

class TestGameServer;

class ServerScript {
public:
    explicit ServerScript(std::vector<std::string> lines);
    // The lines of a script file; false when it cannot be read.
    static bool readFile(const std::string& path, std::vector<std::string>& lines);

    // Plays the script on the current connection. False when a command failed.
    bool run(TestGameServer& server);
    // Makes the server play the script for every connection (the server keeps what it
    // needs of the script, should the script go first).
    void playOn(TestGameServer& server);

    // Runs that have played the whole script, and the failures so far ("line 3: wait 10:
    // the client sent no message 10 within 10000 ms").
    int completedRuns() const;
    std::vector<std::string> failures() const;

private:
    struct State;
    std::shared_ptr<State> state;
};

// The client's messages the server received, in order, as property bags (frames that hold
// no bag, such as the close frame, are left out).
std::vector<DynamicProperty> clientBags(const TestGameServer& server);

// The client's messages of one number ("0"), in the order the server received them.
std::vector<DynamicProperty> clientMessages(const TestGameServer& server, long long number);

} // namespace QorTools
