/*
 * Turns the program's arguments into start-up settings. The arguments are joined into one line,
 * which is split again at spaces, and the leading digits of the first field choose between a plain
 * start page and a start from a launcher window. In the launcher form the field count is checked
 * first, then the window, and only then are the remaining fields stored by position.
 */
#include "CommandLine.h"

#include "GameWindow/GameWindow.h"
#include "GlobalDefine.h"
#include "TextHelpers.h"

#include <cctype>

bool isLauncherWindow(Platform::WindowId window)
{
    return Platform::windowHasClass(window, Platform::kLauncherWindowClass, 19);
}

unsigned long long leadingNumber(const std::string& field)
{
    unsigned long long value = 0;
    for (char c : field) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            break;
        }
        // Digits accumulate from the left, so "12ab" gives 1, then 12, and stops at 'a'.
        value = value * 10 + static_cast<unsigned long long>(c - '0');
    }
    return value;
}

const char* const kEmptyCommandLineRefusal =
    "The command line is empty: give a start page, or start the game with the starter.";

bool applyCommandLine(const std::string& line, GlobalDefine& settings, const LauncherWindowCheck& isLauncher,
                      std::string* why)
{
    auto refuse = [&](const std::string& reason) {
        if (why) {
            *why = reason;
        }
        return false;
    };
    std::vector<std::string> fields = splitString(line, " ", 0);
    // Stored before any check, so a refused line still leaves its fields here.
    settings.args = fields;
    // Zero means no launcher: "about:blank" has no leading digit and gives 0, while "4711" gives
    // handle 4711.
    const unsigned long long handle = fields.empty() ? 0 : leadingNumber(fields[0]);
    if (handle == 0) {
        settings.startPageUrl = fields.empty() ? std::string() : fields[0];
        if (!settings.args.empty()) {
            // Emptied rather than erased, so the later arguments keep their indexes.
            settings.args[0].clear();
        }
        settings.launcherWindow = 0;
        return true;
    }
    const std::size_t count = fields.size();
    if (count == 3 || count == 4) {
        return refuse("The command line names a launcher window but has " + std::to_string(count) +
                      " fields; it needs 1, 2, or at least 5.");
    }
    const auto window = static_cast<Platform::WindowId>(handle);
    // An empty check function refuses the line, since calling it would throw.
    if (!isLauncher || !isLauncher(window)) {
        return refuse("Window " + std::to_string(handle) +
                      " named by the command line is not the updater's launcher window.");
    }
    settings.launcherWindow = window;
    if (count == 2) {
        settings.startPageUrl = fields[1];
        return true;
    }
    if (count < 5) {
        // One field: a handle alone; nothing else to read.
        return true;
    }
    settings.loginTicket = fields[1];
    settings.updateListUrl = fields[2];
    settings.serverHost = fields[3];
    settings.serverPort = static_cast<std::uint16_t>(leadingNumber(fields[4]));
    if (count > 5) {
        settings.loginService = fields[5];
    }
    if (count > 6) {
        settings.payPageUrl = fields[6];
    }
    if (count > 7) {
        settings.browserMainPage = fields[7];
    }
    // Five to seven fields carry no main page, so the browser gets a blank one.
    if (count <= 7) {
        settings.browserMainPage = "about:blank";
    }
    return true;
}

std::string joinArguments(int argc, char** argv)
{
    std::string line;
    // Starts at 1 to skip the program name; without arguments the line stays empty, which
    // clientMain refuses.
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            line.push_back(' ');
        }
        line += argv[i];
    }
    return line;
}
