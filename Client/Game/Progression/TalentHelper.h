#pragma once

#include "EventManager.h"
#include "KestSingleton.h"
#include "TalentStar.h"

#include <map>
#include <memory>
#include <string>

namespace CEGUI {
class AnimationInstance;
class EventArgs;
class Window;
} // namespace CEGUI

// The icon windows of the talent chart, "TalentsCollection/" + star name: a back plate, a
// blinking frame, the talent's own icon and a clickable highlight on top. A talent can be
// shown normal, greyed, or enabled (blinking, and clicking it plays the talent sound).
// Clicks fire "UI_Try_Click_Star"; the chart decides what they do. Main thread only.
class TalentHelper : public SafeSubscriber, public Kest::Singleton<TalentHelper> {
public:
    // The sides of the icon windows, in pixels.
    static constexpr float kLargeSide = 67.5f; // kind 2
    static constexpr float kSide = 54.0f;      // the other kinds
    static const char* const kAnimation;       // "Talent"

    TalentHelper();
    ~TalentHelper() override;
    TalentHelper(const TalentHelper&) = delete;
    TalentHelper& operator=(const TalentHelper&) = delete;

    // The star's icon, made hidden on the first call and the same window afterwards. The
    // caller adds it to the chart and shows it.
    CEGUI::Window* createTalentIcon(const TalentStar& star);

    // Both take the enabled look away; normal draws at full, disabled at half brightness.
    void setIconNormal(const std::string& starName);
    void setIconDisabled(const std::string& starName);
    // Shows the blink frame with its animation (started by startBlink) and marks the icon
    // so that its clicks sound.
    void enableTalent(const std::string& starName);
    void disableTalent(const std::string& starName);
    // The chart blinks all its enabled talents together.
    void startBlink();
    void stopBlink();

    // The kind's whole number; a value that is no number in range is kind 0 (no images).
    static int kindOf(float type);
    const std::map<std::string, CEGUI::AnimationInstance*>& getAnimations() const { return animations; }

private:
    static bool onStarClicked(const CEGUI::EventArgs& args);
    // A child of the star's icon ("/Back", "/Blink", "/Icon", "/Highlight"), or null with a
    // log line when the icon was never made.
    static CEGUI::Window* part(const std::string& starName, const char* suffix);
    void setLook(const std::string& starName, const char* colours, const char* pushedImage);
    // The instance of an enabled talent whose icon is being destroyed.
    void forgetAnimation(const std::string& key, CEGUI::AnimationInstance* instance);

    // Blink windows can outlive the helper; their destruction handlers reach it only
    // through this cell, emptied as it goes.
    std::shared_ptr<TalentHelper*> self;
    std::map<std::string, CEGUI::AnimationInstance*> animations;
};
