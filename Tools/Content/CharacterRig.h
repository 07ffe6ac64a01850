#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The sample rig, "Characters/": a figure of three parts (body, head gear, weapon), each a
// character set drawn from its own sprite sheet, and the character file that binds them.
// Every sheet has one row per direction and one column per frame of "Attack", "Stand" and
// "Walk" (in that order). The body's cell holds a whole person (a face in a hood, cloak and
// tunic in the direction's colour, hands, a short sword, legs and boots), the head gear's a
// crested helmet with a plume of the direction's colour, the weapon's a sword hanging from
// its grip; the rest of each cell is see-through. Tests read the tables
// here to work out what the rig must show.
namespace QorContent::CharacterRig {

constexpr const char* FOLDER = "Characters";
constexpr int DIRECTIONS = 8;

struct AnimeInfo {
    const char* name;
    int framesPerDirection;
    // Seconds one direction's frames take.
    float time;
    // The sheet column of the animation's first frame.
    int firstColumn;
};
// In name order, as the sets keep them.
constexpr std::array<AnimeInfo, 3> ANIMES = {{
    {"Attack", 3, 0.6f, 0},
    {"Stand", 2, 1.0f, 3},
    {"Walk", 4, 1.0f, 5},
}};
constexpr int COLUMNS = 9;

// Rectangle index of frame k of an animation in direction d: row d, the animation's column.
constexpr int rectIndex(int direction, int column)
{
    return direction * COLUMNS + column;
}

struct Rgb {
    std::uint8_t r, g, b;
};

// The body's colour in each direction (its hood, cloak, tunic, sleeves and plume), which nothing else on
// the game's screens uses; the helmet's steel and the sword's (grip and blade) have one
// colour each.
constexpr std::array<Rgb, DIRECTIONS> BODY_COLOURS = {{
    {220, 40, 40},
    {40, 200, 40},
    {40, 70, 220},
    {230, 210, 30},
    {230, 120, 30},
    {150, 40, 200},
    {30, 200, 210},
    {120, 80, 40},
}};
constexpr Rgb CAP_COLOUR = {196, 202, 212};
constexpr Rgb WEAPON_COLOUR = {228, 232, 240};

// One part's sheet and set.
struct PartInfo {
    const char* setFile;  // the character-set file ("Cs_name")
    const char* setName;  // the set it declares
    const char* material; // its material, in "Characters.material"
    const char* image;
    int cellWidth;
    int cellHeight;
};
constexpr PartInfo BODY = {"QorRig_Body.cs", "QorRig_Body", "QorRig/Body", "QorRig_Body.png", 32, 48};
constexpr PartInfo CAP = {"QorRig_Cap.cs", "QorRig_Cap", "QorRig/Cap", "QorRig_Cap.png", 24, 16};
constexpr PartInfo WEAPON = {
    "QorRig_Weapon.cs", "QorRig_Weapon", "QorRig/Weapon", "QorRig_Weapon.png", 16, 32};

// Every body frame is anchored here (from the cell's top-left corner). Direction revision
// of frame k of "Attack": k; of the other animations: 0.
constexpr int BODY_ORIGIN_X = 16;
constexpr int BODY_ORIGIN_Y = 44;

// Nodes, the same point in every rectangle of their set. The body's "Hand" is drawn in
// front of the body in directions 0 to 3 and behind it in 4 to 7.
constexpr int HEAD_X = 16, HEAD_Y = 6, HEAD_ORDER = 2;
constexpr int HAND_X = 26, HAND_Y = 26;
constexpr int handOrder(int direction)
{
    return direction < 4 ? 1 : -1;
}
// The newbie figure's tail hangs from the back, behind the body in every direction, so
// that a figure with one is told at a glance from a figure without.
constexpr int TAIL_X = 5, TAIL_Y = 34, TAIL_ORDER = -1;
constexpr int NECK_X = 12, NECK_Y = 14, NECK_ORDER = 0;
constexpr int GRIP_X = 8, GRIP_Y = 4, GRIP_ORDER = 0;

// "QorRig_Hero.c": Ancestry "Body", parts "Body", "Cap" (at Cap:Neck on Body:Head) and
// "Weapon" (at Weapon:Grip on Body:Hand), scale 1, click rectangle l -16, r 16, t 48, b 0.
constexpr const char* HERO_FILE = "QorRig_Hero.c";
// "QorRig_HeroCap.c": the head gear alone, for a character that has its body already.
constexpr const char* HERO_CAP_FILE = "QorRig_HeroCap.c";
constexpr const char* MATERIAL_FILE = "Characters.material";

// The default newbie figure, on the same sheets: "Zazor_Female_Blank.c" binds a blank part
// (set "Zazor_Blank.cs", node "Neck", drawn from a see-through sheet of its own with the
// material BLANK_MATERIAL) at each node of NEWBIE_BLANKS of its body set
// ("Zazor_Female_Body.cs"), click rectangle l -16, r 16, t 48, b 0; each newbie part file
// binds one part ("<file>Part": the cap's sheet on the head slots, the weapon's elsewhere) at
// its slot's blank node. The head slots' nodes (hair, head, head dress, cap) lie at the
// body's "Head", the others at its "Hand".
constexpr const char* NEWBIE_MOTHERBOARD = "Zazor_Female_Blank.c";
constexpr const char* NEWBIE_BODY_SET = "Zazor_Female_Body.cs";
constexpr const char* NEWBIE_BLANK_SET = "Zazor_Blank.cs";
constexpr std::array<const char*, 16> NEWBIE_BLANKS = {{
    "BLANK-FHAIR",
    "BLANK-BHAIR",
    "BLANK-HEAD",
    "BLANK-BODY",
    "BLANK-LBODY",
    "BLANK-HEADRESS",
    "BLANK-CAP",
    "BLANK-TAIL",
    "BLANK-FCLOAK",
    "BLANK-BCLOAK",
    "BLANK-LEGS",
    "BLANK-SHOES",
    "BLANK-FW",
    "BLANK-BW",
    "BLANK-FS",
    "BLANK-BS",
}};
constexpr const char* BLANK_MATERIAL = "QorRig/Blank";
constexpr const char* BLANK_IMAGE = "QorRig_Blank.png";
constexpr bool headSlot(std::string_view blank)
{
    return blank.find("HAIR") != std::string_view::npos || blank.find("HEAD") != std::string_view::npos ||
           blank.find("CAP") != std::string_view::npos;
}
struct NewbiePart {
    const char* file;
    const char* node;
    bool onHead;
};
constexpr std::array<NewbiePart, 7> NEWBIE_PARTS = {{
    {"Zazor_Cap_Newbie.c", "BLANK-CAP", true},
    {"Zazor_Hair_NewbieLong.c", "BLANK-FHAIR", true},
    {"Zazor_Head_Newbie.c", "BLANK-HEAD", true},
    {"Zazor_Leg_Newbie.c", "BLANK-LEGS", false},
    {"Zazor_Shoes_Newbie.c", "BLANK-SHOES", false},
    {"Zazor_UpperBody_Newbie.c", "BLANK-BODY", false},
    {"Zazor_Tail_Newbie.c", "BLANK-TAIL", false},
}};

} // namespace QorContent::CharacterRig
