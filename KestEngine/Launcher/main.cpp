// The updater program: its command line is one string of "|"-separated fields.
#include "Updater.h"

#include <string>

int main(int argc, char** argv)
{
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    return Launcher::launcherMain(commandLine);
}
