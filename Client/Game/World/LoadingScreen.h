#pragma once

#include "DynamicProperty.h"
#include "KestString.h"

#include <CEGUI/String.h>

#include <cstdint>
#include <string>
#include <vector>

namespace CEGUI {
class Texture;
class Window;
class WindowManager;
} // namespace CEGUI

// The full-window picture with a tip line that covers the client while the director
// replaces a scene. While it shows it is the GUI sheet; message boxes opened meanwhile read
// the root's user string "LoadingTarget" to find their parent. Main thread only.
class LoadingScreen {
public:
    // Reads the tips from the file (one a line) and keeps the index of the next one under
    // "Tips" in the settings, which outlive the screen.
    LoadingScreen(const Kest::AString& tipsFile, DynamicProperty& settings);
    ~LoadingScreen();
    LoadingScreen(const LoadingScreen&) = delete;
    LoadingScreen& operator=(const LoadingScreen&) = delete;

    // "<root>Locale/Tips.<language>.txt".
    static Kest::AString tipsFileFor(const Kest::AString& rootFolder, const std::string& language);
    // The tips of a file: UTF-8 after an optional byte-order mark, one a line (LF or CR LF);
    // an empty line gives an empty tip, the end after the last line break none. A missing
    // file gives none.
    static std::vector<std::string> readTips(const Kest::AString& file);

    // Becomes the GUI sheet; message boxes go to the target meanwhile. Nothing while shown.
    void show(std::uint64_t target);
    // Hands the sheet to the window given, or back to the one it replaced. Nothing while
    // hidden.
    void hide(CEGUI::Window* sheet);

    bool isShown() const { return shown; }
    CEGUI::Window* getRoot() const { return root; }
    const std::vector<std::string>& getTips() const { return tips; }

private:
    void release();
    void createImagesets();
    void definePicture();
    void reloadPicture();
    void fitPicture();

    CEGUI::WindowManager* windows;
    CEGUI::Window* root = nullptr;
    CEGUI::Window* tipsWindow = nullptr;
    CEGUI::Window* picture = nullptr;
    CEGUI::Texture* pictureTexture = nullptr;
    CEGUI::Texture* backgroundTexture = nullptr;
    CEGUI::Window* previousSheet = nullptr;
    bool shown = false;
    // The picture was read by the constructor and not shown yet: the game makes the screen
    // when it starts and shows it at once, so reading the file again then only costs time.
    bool pictureFresh = false;
    DynamicProperty& settings;
    std::vector<std::string> tips;
};
