#pragma once

#include <string>

namespace Kest {

// A page is named after its floor and its place in the page grid: floor + "_" + column +
// "_" + row, in decimal of any length. The collision worlds and the light-map bakes know
// terrain hits by that name, so the floor names its pages and they recognise them through
// these two functions only.
std::string terrainPageName(const std::string& floorName, unsigned column, unsigned row);

// Whether the name is a page of that floor (by default the engine's own, "KestSMTerra");
// a cliff or static-object name built on a page's name is not.
bool isTerrainPageName(const std::string& name, const std::string& floorName = "KestSMTerra");

} // namespace Kest
