#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

// The project's own content, made by the program qor-content at build time: one generator
// per family of content, each writing below the output folder it is given. Everything is
// deterministic: the same program writes the same bytes.
namespace QorContent {

// The sample city's town ("StaticGeometry/"): its houses, hall, tower, trees and open sea
// as meshes, with their textures and materials ("Town.material").
void writeTown(const std::filesystem::path& root);

// Numbered coloured cells for sprite and material tests ("Textures/").
void writeTestTextures(const std::filesystem::path& root);

// Mergeable static geometry ("StaticGeometry/"): XML mesh descriptions, ".mesh" files,
// their materials and textures.
void writeStaticGeometry(const std::filesystem::path& root);

// The sample rig ("Characters/"): sprite sheets of a body, head gear and a weapon in eight
// directions with "Stand", "Walk" and "Attack", their materials, set files and character
// files.
void writeCharacterRig(const std::filesystem::path& root);

// Sample terrain ("Terrain/"): surface atlases, the sea, unlit materials and the cliff
// pieces of two cliff sets.
void writeTerrain(const std::filesystem::path& root);

// The interface's image sets ("GUI/"): PNG and imageset file each, for the mouse cursors
// ("qorDefault"), the talent icon frames ("qorDefaultSpec2", "qorDefaultSpec3"), the
// sample item and talent icons ("ItemIcons", "TalentIcons") and the login gift's day mark
// ("qorGuide").
void writeGuiImages(const std::filesystem::path& root);

// One cell of an image set drawn by a family of its own: x and y are the pixel's centre
// relative to the cell's centre, in units of half a cell; the result is RGBA.
struct ImageCell {
    const char* name;
    std::array<std::uint8_t, 4> (*paint)(double x, double y);
};

// The mail's cells of "qorDefault": "NewMailFlag", "SystemMailIcon", "ReplayMailIcon" and
// "NormalMailIcon".
const std::vector<ImageCell>& mailImageCells();

// The battle screens' image set "qorBattleGeneral" ("GUI/"): the battle strip and the
// finish banner, the difficulties, the appearance grid's slots, the sample selecter's
// battlefields and sample faces.
void writeBattleGeneralImages(const std::filesystem::path& root);

// The sample light-map bake scene ("BakeScene/"): ground, crate, textures and materials.
void writeBakeScene(const std::filesystem::path& root);

// The login background ("Login/"): its pictures, the logo's backing picture and the
// materials that show them.
void writeLoginBackground(const std::filesystem::path& root);

// The splash screen's logo pictures and materials, and the picture of web images loading.
void writeSplash(const std::filesystem::path& root);

// The loading screen's picture and black background ("Loading/").
void writeLoadingScreen(const std::filesystem::path& root);

// The local update site's lists ("UpdateSite/"): the main list "lists/main.idx.7z" and
// the sub-resource list "res/resourcesub.idx.7z", 7z packages of empty lists.
void writeUpdateLists(const std::filesystem::path& root);

} // namespace QorContent
