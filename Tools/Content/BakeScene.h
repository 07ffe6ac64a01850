#pragma once

// The sample light-map bake scene, "BakeScene/": a ground square and a crate standing on
// it, both textured, and the one light the bake takes. The ground's second texture
// coordinate set is its light-map set, spanning the square: u = (x + HALF) / (2 HALF),
// v = (z + HALF) / (2 HALF). Tests place both meshes at the origin and light them as
// given here.
namespace QorContent::BakeScene {

constexpr const char* FOLDER = "BakeScene";
constexpr const char* GROUND_MESH = "BakeGround.mesh";
constexpr const char* CRATE_MESH = "BakeCrate.mesh";
constexpr const char* GROUND_MATERIAL = "BakeScene/Ground";
constexpr const char* CRATE_MATERIAL = "BakeScene/Crate";

// The ground spans -HALF..HALF on x and z at height 0, in CELLS x CELLS quads.
constexpr float HALF = 20;
constexpr int CELLS = 8;
// The crate spans -CRATE..CRATE on x and z and 0..2 CRATE upwards.
constexpr float CRATE = 4;

// A directional light shining down and towards +x: the crate's shadow falls on +x.
constexpr float LIGHT_DIRECTION[3] = {1, -2, 0.25f};

} // namespace QorContent::BakeScene
