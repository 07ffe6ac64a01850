// Packs, offers and uploads one crash dump of the client; started by the crash handler.
#include "CrashReport.h"

int main(int argc, char** argv)
{
    return crashReporterMain(argc, argv);
}
