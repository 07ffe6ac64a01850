#include "KestUtil.h"
#include "LauncherStrings.h"
#include "LauncherSystem.h"
#include "LauncherUI.h"
#include "PackageProcessor.h"
#include "System/MessageBox.h"
#include "Updater.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <thread>

namespace Launcher {

namespace {

// The program's main loop: window events first; when none is waiting, the download
// callbacks, the unpacked files, the bar and the status line at most 100 ms apart. The
// wait ends early when a transfer finishes, so that one file follows the next without a
// pause.
void runMessageLoop(Updater& updater, UIBase& ui, bool* doneFlag)
{
    Kest::MultiThreadDownload& downloads = updater.downloads;
    std::string shownLine;
    for (;;) {
        if (ui.quitRequested())
            return;
        if (ui.pumpOne())
            continue;
        if (updater.state.stopped && ui.keepsStopShown()) {
            // The reason stays on the screen until the player closes the window.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (updater.state.done || updater.state.quit) {
            *doneFlag = true;
            return;
        }
        ui.tick();
        const bool unpacking = updater.processor && updater.processor->outstanding() > 0;
        downloads.waitForEvents(unpacking ? 2 : 100);
        downloads.updateListener();
        updater.applyPendingResumes();
        updater.collectUnpacked();
        ui.refresh(updater.state.percent);
        const std::string line = updater.statusLine();
        if (!line.empty() && line != shownLine) {
            ui.setStatusText(line);
            shownLine = line;
        }
    }
}

bool headlessWanted()
{
    const char* value = std::getenv("QOR_LAUNCHER_HEADLESS");
    const char* display = std::getenv("DISPLAY");
    return (value && std::strcmp(value, "1") == 0) || !display || !display[0];
}

// A display named but not open yet (a session still coming up) is tried for this long
// before the updater goes on without a window.
const int kDisplayAttempts = 20;
const int kDisplayPauseMs = 250;

// QOR_UPDATE_CHECKSUM_RETRIES when it holds a whole number from 0 to 100, else `fallback`.
unsigned int checksumRetriesSetting(unsigned int fallback)
{
    const char* value = std::getenv("QOR_UPDATE_CHECKSUM_RETRIES");
    if (!value || !value[0])
        return fallback;
    char* end = nullptr;
    const unsigned long n = std::strtoul(value, &end, 10);
    return *end == '\0' && value[0] != '-' && n <= 100 ? static_cast<unsigned int>(n) : fallback;
}

} // namespace

int launcherMain(const std::string& commandLine)
{
    // A status line written to a closed output must not end the run.
    std::signal(SIGPIPE, SIG_IGN);
    // Every file passes through memory whole, several times over (unpacked, checked,
    // written). By default the C library would give each freed buffer back to the system
    // and fault fresh pages in for the next file, which costs more than the work on the
    // bytes themselves: freed memory is kept for the next file instead, and only buffers
    // beyond 32 MiB get mappings of their own.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // The single instance: a second updater leaves at once, without a word.
    LauncherSys::SingleInstanceLock lock;
    const bool locked = lock.acquire(LauncherSys::updaterLockPath());
    if (!locked && lock.alreadyRunning())
        return 0;
    if (!locked)
        std::fprintf(stderr, "Launcher: cannot open the lock file %s: %s\n", LauncherSys::updaterLockPath().c_str(),
                     std::strerror(lock.error()));

    Kest::MultiThreadDownload downloads;
    if (const char* ca = std::getenv("QOR_CA_FILE"))
        if (ca[0])
            downloads.setCaFile(Kest::AString(ca));

    const int language = LauncherSys::userLanguage();
    const std::string title = LauncherText::load(LauncherText::WindowTitle, language);
    const std::string className = LauncherText::load(LauncherText::WindowClass, language);

    // initInstance
    const std::vector<std::string> pieces = LauncherSys::splitFields(commandLine);
    if (pieces.size() < 6) {
        Platform::showMessageBox(0, LauncherText::load(LauncherText::CannotStartDirectly, language), "Error",
                                 Platform::MessageBoxButtons::Ok, Platform::MessageBoxIcon::Error);
        return 0;
    }
    std::unique_ptr<UIBase> ui;
    if (!headlessWanted()) {
        ui = createX11UI(kDisplayAttempts, kDisplayPauseMs);
        if (!ui)
            std::fprintf(stderr, "Launcher: the display %s cannot be opened; going on without a window\n",
                         std::getenv("DISPLAY"));
    }
    if (!ui)
        ui = std::make_unique<HeadlessUI>();
    if (!ui->create(title, className, language))
        return 0;

    Updater updater(downloads, ui.get(), language);
    updater.modulePath = LauncherSys::modulePath();
    updater.beforeStart = [&lock] { lock.release(); };
    updater.checksumRetries = checksumRetriesSetting(updater.checksumRetries);
    bool done = false;
    if (!updater.setupUpdate(pieces)) {
        // A refused source is shown where the player looks, and in the exit status.
        if (updater.state.stopped)
            runMessageLoop(updater, *ui, &done);
        return updater.state.quit ? updater.state.exitCode : 0;
    }

    const unsigned int cores = std::thread::hardware_concurrency();
    PackageProcessor processor(std::min(std::max(cores, 2u) - 1, 4u));
    updater.processor = &processor;

    updater.startUpdate();
    ui->refresh(updater.state.percent);
    runMessageLoop(updater, *ui, &done);
    updater.processor = nullptr;
    // Leaving destroys the manager first: running downloads are cancelled.
    return updater.state.quit ? updater.state.exitCode : 0;
}

} // namespace Launcher
