#pragma once

// The sample city that the map maker writes, "Maps/SampleCity.scene": what tests and the
// run command rely on.
namespace QorContent::SampleCity {

constexpr const char* FOLDER = "Maps";
constexpr const char* FILE = "SampleCity.scene";
constexpr int WIDTH = 48;  // tiles along x: page columns of 32 and 16
constexpr int HEIGHT = 40; // tiles along z: page rows of 32 and 8
constexpr int SHORE = 8;   // vertices west of this column lie under the sea
constexpr float SEA_HEIGHT = -20;
constexpr const char* EFFECT_TEMPLATE = "Effect/Triggerblock";

} // namespace QorContent::SampleCity
