#pragma once

// The updater's window: a small fixed-size window with one status line and a progress
// bar, shown only when the update takes longer than four seconds. The headless form
// draws nothing and writes each new status line to standard output.

#include "KestSingleton.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Launcher {

class UIBase : public Kest::Singleton<UIBase> {
public:
    virtual ~UIBase() = default;
    // Asks for the bar to be drawn again from the percentage.
    virtual void refresh(int percent) = 0;
    // Creates the window hidden; the show timer starts now.
    virtual bool create(const std::string& title, const std::string& className, int language) = 0;
    // Handles one waiting window event; false when none was waiting.
    virtual bool pumpOne() = 0;
    // The user closed the window (close box or File, Exit).
    virtual bool quitRequested() const = 0;
    virtual void setStatusText(const std::string& line) = 0;
    // Timers: shows the window once its four seconds have passed.
    virtual void tick() {}
    virtual bool shown() const { return false; }
    // Shows the window at once, without waiting for its four seconds.
    virtual void showNow() {}
    // Whether a stopped run keeps its window up until the player closes it: only a shown
    // window that a person may be looking at.
    virtual bool keepsStopShown() const { return false; }
};

// The fill of the bar for a percentage 0-100 in an item rectangle whose left and right
// edges are given: the right edge of the blue rectangle that starts at left + 3, by the
// square-root rule, never less than left + 3.
int barFillRight(int percent, int left, int right);

// The geometry of the window's client area and its controls.
struct LauncherLayout {
    static constexpr int kClientWidth = 630;
    static constexpr int kClientHeight = 100;
    static constexpr int kMenuHeight = 20; // our menu strip, above the client area
    static constexpr int kStatusX = (kClientWidth - 600) / 2 + 5;
    static constexpr int kStatusY = (kClientHeight - 80) / 2 + 15;
    static constexpr int kStatusWidth = 595;
    static constexpr int kStatusHeight = 20;
    static constexpr int kBarX = (kClientWidth - 600) / 2 + 3;
    static constexpr int kBarY = (kClientHeight - 80) / 2 + 47;
    static constexpr int kBarWidth = 595;
    static constexpr int kBarHeight = 25;
    static constexpr std::int64_t kShowDelayMs = 4000;
};

class HeadlessUI : public UIBase {
public:
    void refresh(int percent) override { lastPercent = percent; }
    bool create(const std::string&, const std::string&, int) override { return true; }
    bool pumpOne() override { return false; }
    bool quitRequested() const override { return false; }
    void setStatusText(const std::string& line) override;

    int lastPercent = -1;
    std::string lastLine;
};

// The X11 window on the display named by DISPLAY. A display that cannot be opened is
// tried again, `attempts` times in all with `pauseMs` between them (a session may still be
// bringing its display up); null when it never opens.
std::unique_ptr<UIBase> createX11UI(int attempts, int pauseMs);

} // namespace Launcher
