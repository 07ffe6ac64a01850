#pragma once

#include "EventManager.h"
#include "View.h"

#include <deque>
#include <string>
#include <vector>

namespace CEGUI {
class Window;
}

// One notice of the banner.
struct AnnounceEntry {
    // Seconds it has been the oldest one.
    float elapsed = 0.0f;
    // UTF-8 in the GUI's markup.
    std::string text;
    // Seconds it stays once it is the oldest.
    float duration = 0.0f;
};

// The banner near the top of the main screen: short notices ("UI_Announce") in centred,
// word-wrapped lines, one under another, at most three at once. Only the oldest one's time
// runs; when it is over the others move up. Made and destroyed with the main screen's
// views. Main thread only.
class AnnounceUI : public SafeSubscriber, public View {
public:
    static const char* const kRootName;  // "Game/Announce"
    static const char* const kTimerName; // "Announce_Update"
    static constexpr std::size_t kLabels = 3;
    static constexpr float kMinDuration = 5.0f;
    // The most characters of a notice the banner keeps, as many as a chat row holds: its three
    // labels share half the screen, and wrapping a text measures it again for every line.
    // A longer notice is cut where it arrives, before a tag that the cut would leave open.
    static constexpr std::size_t kMaxChars = 1700;
    // Each shown notice lies on a dark backdrop ("Game/Announce/Backdrop<n>") this much wider
    // than its text on each side, so that it reads on any ground.
    static const char* const kBackdropColour;
    static constexpr float kBackdropMargin = 8.0f;

    AnnounceUI();
    ~AnnounceUI() override;
    AnnounceUI(const AnnounceUI&) = delete;
    AnnounceUI& operator=(const AnnounceUI&) = delete;

    CEGUI::Window* getRootWindow() override { return root; }

    // How long a notice stays: markup left out, 12 narrow or 3 wide characters a second,
    // never under kMinDuration.
    static float durationOf(const std::string& text);

    int onAnnounce(const std::string& name, const DynamicProperty& args);
    // The one-second tick of the timer.
    void onUpdateTimer(float elapsed);

    const std::deque<AnnounceEntry>& getQueue() const { return queue; }
    const std::vector<CEGUI::Window*>& getLabels() const { return labels; }
    const std::vector<CEGUI::Window*>& getBackdrops() const { return backdrops; }

private:
    // The notice joins the queue, the oldest one giving way when three are shown.
    void add(const AnnounceEntry& entry);
    void refresh();
    void layOut();

    std::deque<AnnounceEntry> queue;
    std::vector<CEGUI::Window*> labels;
    // The place, of kLabels, of the last notice that waits for its glyph pages.
    std::size_t noticesSeen = 0;
    std::vector<CEGUI::Window*> backdrops;
    CEGUI::Window* root = nullptr;
    bool layoutDirty = false;
};
