#pragma once

#include "DynamicProperty.h"
#include "EventManager.h"
#include "TalentStar.h"

#include <functional>
#include <map>
#include <string>

// The talent chart's model and rules: keeps the chart the server sends (207), decides from
// the own main character's level which rings are open, from the shown character's learned
// stars which stars and lines are lit and which stars blink, and sends the learn (205) and
// confirm (208) requests. It draws nothing: every decision goes to the chart view as an
// event fired at once. One of the game's feature controllers. Main thread only.
//
// A star travels in those events as the handle of its record ("star", "star1", "star2",
// ObjectHandles); records are never moved or freed while the controller lives, and starAt
// turns such a value back into a record only when it is one.
class CosmosCtrl : public SafeSubscriber {
public:
    // The controller of the running game, published by the game's registry.
    static CosmosCtrl* instance;

    // The level of the player's own main character (the role's "SelfCharLevel").
    typedef std::function<double()> LevelSource;

    explicit CosmosCtrl(LevelSource ownLevel);
    ~CosmosCtrl() override;
    CosmosCtrl(const CosmosCtrl&) = delete;
    CosmosCtrl& operator=(const CosmosCtrl&) = delete;

    int onTryClickStar(const std::string& name, const DynamicProperty& args);
    int onNowCharTalent(const std::string& name, const DynamicProperty& args);
    int onChangeNowCharID(const std::string& name, const DynamicProperty& args);
    int onProcessTalentButton(const std::string& name, const DynamicProperty& args);
    int onStarChart(const std::string& name, const DynamicProperty& args);

    // The record behind a star value of the chart's events, or null when no live controller
    // holds a record of that handle.
    static const TalentStar* starAt(Integer reference);
    static Integer referenceOf(const TalentStar& star);

    // The rings open at a level: 27 from 30, 18 from 15, 10 from 3, 4 from 1; below 1 the
    // level itself.
    static int ringLimitFor(int level);
    // A level as the chart counts it: truncated, 0 for what is no number.
    static int wholeLevel(double level);

    const std::map<std::string, TalentStar>& getStars() const { return stars; }
    float getChartWidth() const { return width; }
    float getChartHeight() const { return height; }
    int getLastLevel() const { return lastLevel; }
    double getCurrentCharId() const { return currentCharId; }

private:
    void drawChart();
    void updateRings();
    void showVisible();
    void resetChartLook();
    void lightLearned();
    // Reads one star's own map into a record; false (with the reason) when it cannot.
    bool readStar(const std::string& starName, const PropertyValue& value, TalentStar& star,
                  std::string& reason) const;
    void fireStar(const char* event, const TalentStar& star);
    void fireLine(const char* event, const TalentStar& from, const TalentStar& to);
    void prompt(const char* textId);

    LevelSource ownLevel;
    std::map<std::string, TalentStar> stars;
    float width = 0.0f;
    float height = 0.0f;
    DynamicProperty learned;
    double points = 0.0;
    double previousCharId = 0.0;
    double currentCharId = 0.0;
    int lastLevel = 0;
    // Whether the rings were laid out once: stars of a later chart get the open rings.
    bool levelKnown = false;
};
