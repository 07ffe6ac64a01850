#pragma once

#include <json/value.h>

#include <chrono>
#include <memory>
#include <string>

namespace CEGUI {
class Window;
}

// A view of the game's visible windows for programs that drive the client from outside
// (the end-to-end tests): a few times a second the running game writes "windows.json" into
// the folder that QOR_UI_PROBE names, replacing the file whole so that a reader never sees
// half of one. Without the variable nothing is made and nothing written.
class UiProbe {
public:
    static constexpr const char* FILE_NAME = "windows.json";

    explicit UiProbe(std::string folder, std::chrono::milliseconds interval = std::chrono::milliseconds(200));

    // The probe for the folder QOR_UI_PROBE names, or null when it is unset or empty.
    static std::unique_ptr<UiProbe> fromEnvironment();

    // Called once a frame: writes the GUI context's windows when the interval has passed.
    void onFrame(std::chrono::steady_clock::time_point now);

    // Writes the windows under `root` now; false when the file cannot be written.
    bool write(const CEGUI::Window* root) const;

    // The visible windows under `root` (itself included), parents before children: for each
    // its full name path, type, text and its rectangle on the screen in pixels; for a window
    // whose texts do not fit, "overrun" saying why, and for one whose text or click another
    // window drawn over it spoils, "overlap" saying which and how (TextFit's rules).
    static Json::Value describe(const CEGUI::Window* root);

    const std::string& path() const { return file; }

private:
    std::string folder;
    std::string file;
    std::chrono::milliseconds interval;
    std::chrono::steady_clock::time_point next{};
};
