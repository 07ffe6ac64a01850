/*
 * Prepares an installed game and hands over to its launcher program. starterMain works in a fixed
 * order: graphics test, free-space check, moving delivered files over the ones they replace,
 * reading the configuration, then the spawn. It reaches the display, clock, message box and
 * processes through the StarterEnv it is given, which systemEnv fills with the real ones, while it
 * handles files directly. A failed graphics test only warns, but low disk space, a file that
 * cannot be deleted or an unusable configuration ends with -1 before the launcher is started.
 */
#include "Starter.h"

#include "KestString.h"
#include "LauncherSystem.h"
#include "System/MessageBox.h"
#include "System/X11Display.h"
#include "Updater.h"

#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Starter {

namespace {

// Goes as far as making a context, because a display can offer GLX and still have no fitting
// visual or refuse the context. The context is never made current and is destroyed at once. `why`
// is written only on failure.
bool glxAvailable(std::string& why)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        why = "no X display";
        return false;
    }
    int errorBase = 0, eventBase = 0;
    bool ok = glXQueryExtension(display, &errorBase, &eventBase);
    if (!ok) {
        why = "the X display has no GLX";
    } else {
        // None ends the list, and 16 is the smallest depth size accepted, not an exact one.
        int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 16, None};
        XVisualInfo* visual = glXChooseVisual(display, DefaultScreen(display), attrs);
        if (!visual) {
            ok = false;
            why = "no double-buffered GL visual";
        } else {
            GLXContext context = glXCreateContext(display, visual, nullptr, True);
            if (!context) {
                ok = false;
                why = "no GL context can be made";
            } else {
                glXDestroyContext(display, context);
            }
            XFree(visual);
        }
    }
    XCloseDisplay(display);
    return ok;
}

bool readConfig(const std::string& path, std::string& out)
{
    // Opened for writing too: an installation whose configuration cannot be written is
    // taken as damaged.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal has not reached the end of the file, so it is tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // An editor's or installer's line end is not part of the last field (the list URL).
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return true;
}

} // namespace

// Appends to `out` without clearing it, in whatever order the directory yields its entries. A
// folder that cannot be opened adds nothing and is not reported.
void listStarterNewestFiles(const std::string& folder, std::vector<NewestFile>& out, const std::string& pattern)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::string base = folder;
    if (!base.empty() && base.back() != '/')
        base += '/';
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // With FNM_PERIOD a leading dot is not matched by a wildcard, so "*.newest" passes over
        // hidden names such as ".a.newest".
        if (::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) != 0)
            continue;
        struct stat info;
        // lstat looks at the entry itself, so a symbolic link is listed even when it points to a
        // folder, while real folders are left out.
        if (::lstat((base + name).c_str(), &info) != 0 || S_ISDIR(info.st_mode))
            continue;
        NewestFile f;
        f.path = base + name;
        f.name = name;
        f.folder = base;
        f.attributes = static_cast<std::uint32_t>(info.st_mode);
        out.push_back(f);
    }
    ::closedir(dir);
}

// A language without its own text gets the English one; an unknown id gives an empty string.
std::string starterText(int id, int language)
{
    switch (id) {
    case 129:
        // The game draws through OpenGL; what is missing is the system's graphics driver,
        // so there is no page to send the player to.
        switch (language) {
        case 1028:
            return "執行遊戲需要 OpenGL，但目前的顯示器無法使用 OpenGL。請安裝或更新顯示卡驅動程式。";
        case 1041:
            return "ゲームの実行には OpenGL が必要ですが、現在のディスプレイでは OpenGL を使用できません。"
                   "グラフィックドライバーをインストールまたは更新してください。";
        case 2052:
            return "运行游戏需要 OpenGL，但当前显示器无法使用 OpenGL。请安装或更新显卡驱动程序。";
        default:
            return "OpenGL is required to run the game, but it cannot be used on this display. Please install or "
                   "update the graphics driver.";
        }
    case 131:
        switch (language) {
        case 1028:
            return "遊戲安裝磁碟的空間不足，請釋放超過100M的磁碟空間。";
        case 1041:
            return "ゲームをインストールしたディスクの空き容量が不足しています。100M 以上の空き容量を確保してください。";
        case 2052:
            return "游戏安装磁盘的空间不足，请释放超过100M的磁盘空间。";
        default:
            return "You are running out of disk space on game installed disk, please free this disk space more than "
                   "100M.";
        }
    default:
        return std::string();
    }
}

// The module path and the language are read once, here; the callables do their work each time they
// are called.
StarterEnv systemEnv()
{
    StarterEnv env;
    env.modulePath = LauncherSys::modulePath();
    env.graphicsAvailable = glxAvailable;
    env.freeMiB = LauncherSys::freeMiB;
    env.message = [](const std::string& caption, const std::string& text) {
        Platform::showMessageBox(0, text, caption);
    };
    env.spawn = [](const std::string& program, const std::vector<std::string>& args, const std::string& work) {
        int error = 0;
        const bool ok = LauncherSys::spawnProgram(program, args, work, &error);
        if (!ok)
            std::fprintf(stderr, "Starter: cannot start %s: error %d\n", program.c_str(), error);
        return ok;
    };
    env.sleepMs = [](unsigned int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    env.now = [] { return static_cast<long long>(std::time(nullptr)); };
    env.language = LauncherSys::userLanguage();
    return env;
}

int starterMain(const StarterEnv& env)
{
    // The graphics test never stops the start.
    std::string why;
    if (!env.graphicsAvailable(why)) {
        std::fprintf(stderr, "Starter: OpenGL is not available: %s\n", why.c_str());
        env.message("Error", starterText(129, env.language));
    }

    // "/opt/game/Starter" gives the root "/opt/game"; a path without a slash gives ".", the
    // current folder.
    const std::size_t sep = env.modulePath.rfind('/');
    const std::string root = sep == std::string::npos ? std::string(".") : env.modulePath.substr(0, sep);
    const std::string programFolder = root + "/Bin/Rel/";

    const long long freeSpace = env.freeMiB(programFolder);
    // A negative figure skips the check and lets the start go on. 50 still stops it, 51 passes.
    if (freeSpace >= 0 && freeSpace <= 50) {
        env.message("Error", starterText(131, env.language));
        return -1;
    }

    std::vector<NewestFile> fresh;
    listStarterNewestFiles(programFolder, fresh, "*.newest");
    for (const NewestFile& f : fresh) {
        // Cuts the 7 characters of ".newest": "qor.newest" is to replace "qor". The pattern above
        // guarantees that the ending is there.
        const std::string targetName = f.name.substr(0, f.name.size() - 7);
        const std::string target = programFolder + targetName;
        const std::string source = programFolder + f.name;
        struct stat info;
        // Keeps the target's permission bits and adds reading and writing for its owner: 0555
        // becomes 0755.
        if (::stat(target.c_str(), &info) == 0)
            ::chmod(target.c_str(), (info.st_mode & 07777) | S_IRUSR | S_IWUSR);
        // A target that is not there is nothing to delete: the fresh file simply moves in.
        int failures = 0;
        while (::unlink(target.c_str()) != 0 && errno != ENOENT) {
            // The 21st failure gives up, after 20 pauses of a second each, so a target that stays
            // blocked holds the start for about 20 seconds.
            if (++failures >= 21) {
                env.message("Error", "Can not update " + targetName + " file, try reboot computer.");
                return -1;
            }
            env.sleepMs(1000);
        }
        ::rename(source.c_str(), target.c_str());
    }

    std::string config;
    std::vector<std::string> pieces;
    if (readConfig(root + "/QorGame.cfg", config))
        pieces = LauncherSys::splitFields(config);
    // An unreadable configuration leaves `pieces` empty and so ends here too. Both fields used
    // below, pieces[0] and pieces[1], exist past this point.
    if (pieces.size() < 2) {
        env.message("Error", "Some file damaged, please re-install game.");
        return -1;
    }
    // The updater refuses such a source as well, but by then the starter has ended with
    // 0: the player hears why here, and the start fails.
    const std::string refusal = Launcher::sourceRefusal(pieces[1]);
    if (!refusal.empty()) {
        std::fprintf(stderr, "Starter: the update source %s is refused: %s\n", pieces[1].c_str(), refusal.c_str());
        env.message("Error", "The update source in QorGame.cfg is refused (" + refusal + "): " + pieces[1]);
        return -1;
    }
    // With the fields "A" and "U" at time 1000 this gives "|../../|Bin/Rel/qor|A|QorGame|U?1000|".
    // The time makes the source differ from one second to the next.
    const std::string commandLine = "|../../|Bin/Rel/qor|" + pieces[0] + "|QorGame|" + pieces[1] + "?" +
                                    std::to_string(env.now()) + "|";
    // The program's path is passed again as the first argument, ahead of the command line, which
    // travels as a single argument. The launcher works in the root folder, not in its own.
    env.spawn(programFolder + "Launcher", {programFolder + "Launcher", commandLine}, root);
    return 0;
}

} // namespace Starter
