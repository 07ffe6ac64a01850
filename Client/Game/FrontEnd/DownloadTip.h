#pragma once

// The download manager's listeners of the client. During start-up one only refreshes the
// GUI's image sets whose ".tga" picture has just arrived; from the login screen on the
// download tip shows the speed with a spinning wheel while on-demand files come in, and
// refreshes image sets of ".tga", ".png" and ".jpg" pictures.

#include "KestSingleton.h"
#include "MultiThreadDownload.h"

#include <string>
#include <vector>

namespace CEGUI {
class AnimationInstance;
class Window;
} // namespace CEGUI

class BeforDownloadTipClass : public Kest::MultiThreadDownload::GlobalListener {
public:
    void onFinishTask(const Kest::MultiThreadDownload::DownloadInfo& task) override;
};

class DownloadTip : public Kest::MultiThreadDownload::GlobalListener, public Kest::Singleton<DownloadTip> {
public:
    // Builds the window and becomes the download manager's listener.
    DownloadTip();
    // Gives the listener slot back, when it is still the tip's, and frees the window.
    ~DownloadTip() override;
    DownloadTip(const DownloadTip&) = delete;
    DownloadTip& operator=(const DownloadTip&) = delete;

    void createWindow();
    void onSpeed(double kilobytesPerSecond, unsigned int taskCount) override;
    void onFinishAll() override;
    void onFinishTask(const Kest::MultiThreadDownload::DownloadInfo& task) override;

    // The line shown for a speed: the localised text, then the speed with two decimals in
    // the number font and "K/s..." in the body font.
    static std::wstring speedLine(double kilobytesPerSecond);
    CEGUI::Window* window() const { return tipWindow; }

private:
    CEGUI::Window* tipWindow = nullptr;
    CEGUI::Window* infoLabel = nullptr;
    CEGUI::AnimationInstance* wheel = nullptr;
};

// The picture file that a finished download brings, as image sets name it: the task's
// file name in lower case without its last three characters (the engine's suffix).
std::string downloadedPictureName(const Kest::AString& taskFileName);
// Re-textures every image set whose picture file is that name (compared without regard
// to case) when it matches one of the patterns; the number of sets refreshed.
int refreshImagesetsOf(const std::string& pictureName, const std::vector<const char*>& patterns);
