#include "Canvas.h"
#include "CharacterRig.h"
#include "Content.h"
#include "Sprite.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace QorContent {

namespace {

using namespace CharacterRig;

void writeText(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

constexpr Rgba rgba(Rgb c)
{
    return {c.r, c.g, c.b, 255};
}
constexpr Rgba kOutline = {34, 26, 22, 255};
constexpr Rgba kSkin = {236, 192, 150, 255};
constexpr Rgba kHair = {96, 58, 30, 255};
constexpr Rgba kEye = {40, 30, 30, 255};
constexpr Rgba kTrousers = {70, 62, 78, 255};
constexpr Rgba kBoots = {66, 44, 28, 255};
constexpr Rgba kBelt = {58, 40, 26, 255};
constexpr Rgba kGold = {214, 170, 60, 255};
constexpr Rgba kSidearm = {206, 210, 222, 255};
constexpr Rgba kSteelShade = {140, 146, 158, 255};

// A person seen from the front, feet at the body's origin (one lifted in the walk's steps):
// a hooded cloak behind, legs and boots, a short sword in the left hand, the tunic with its
// belt, sleeves down to the hands (the right one at the "Hand" node), the face in the hood
// under the "Head" node. Cloak, hood, tunic and sleeves take the direction's colour.
Sprite bodyCell(Rgb colour, int column)
{
    const Rgba cloth = rgba(colour);
    // Walking lifts the left foot, then the right, on the second and fourth frames.
    const int walk = column - ANIMES[2].firstColumn;
    const float left = walk == 1 ? 3.0f : 0.0f;
    const float right = walk == 3 ? 3.0f : 0.0f;
    Sprite s(BODY.cellWidth, BODY.cellHeight);
    // The cloak, wide to the ankles, and its hood round the head.
    s.polygon({{9, 12}, {23, 12}, {30, 45}, {2, 45}}, cloth);
    s.disc(16, 8.2f, 7.0f, cloth);
    s.rect(11, 32, 15, 41 - left, kTrousers);
    s.rect(17, 32, 21, 41 - right, kTrousers);
    s.rect(10, 40 - left, 15, 44 - left, kBoots);
    s.rect(17, 40 - right, 22, 44 - right, kBoots);
    s.polygon({{10, 14}, {22, 14}, {23, 33}, {9, 33}}, cloth);
    s.rect(9.5f, 26, 22.5f, 28, kBelt);
    s.rect(15, 26, 17, 28, kGold);
    // A short sword in the left hand, point down, beside the cloak.
    s.polygon({{5.2f, 29}, {7.4f, 29}, {5.6f, 41}, {4.2f, 40}}, kSidearm);
    s.rect(3.5f, 28, 9, 29.2f, kGold);
    s.capsule(10, 16, 7, 26, 2.2f, cloth);
    s.capsule(22, 16, 25.5f, 24, 2.2f, cloth);
    s.disc(7, 27.5f, 1.8f, kSkin);
    s.disc(26, 26.5f, 1.8f, kSkin);
    s.ellipse(16, 9.4f, 3.9f, 4.4f, kSkin);
    s.rect(12.2f, 4.6f, 19.8f, 6.8f, kHair);
    s.set(14, 9, kEye);
    s.set(18, 9, kEye);
    s.outline(kOutline);
    return s;
}

// A steel helmet with a crest and a plume of the direction's colour streaming back, its rim
// at the "Neck" node, sitting over the head.
Sprite capCell(Rgb plume)
{
    const Rgba kPlume = rgba(plume);
    const Rgba steel = rgba(CAP_COLOUR);
    Sprite s(CAP.cellWidth, CAP.cellHeight);
    s.ellipse(12, 14, 8.5f, 9, steel);
    s.rect(0, 14.5f, 24, 16, Rgba{});
    s.rect(3, 13, 21, 14.5f, kSteelShade);
    s.rect(10.8f, 0.5f, 13.8f, 8, steel);
    s.polygon({{13, 0.5f}, {23.5f, 4}, {22, 9}, {13.5f, 4.5f}}, kPlume);
    s.rect(11.3f, 14, 12.7f, 16, kSteelShade);
    s.outline(kOutline);
    return s;
}

// A sword hanging point down from the "Grip" node: a gold pommel and guard, grip and blade
// of steel.
Sprite weaponCell()
{
    const Rgba steel = rgba(WEAPON_COLOUR);
    Sprite s(WEAPON.cellWidth, WEAPON.cellHeight);
    s.polygon({{6, 8}, {10, 8}, {14.5f, 28.5f}, {13.5f, 31.5f}, {11.5f, 29}}, steel);
    s.rect(7, 1.5f, 10, 6, steel);
    s.rect(3, 6, 13.5f, 8, kGold);
    s.disc(8.5f, 0.8f, 1.0f, kGold);
    s.outline(kOutline);
    return s;
}

void writeSheet(const std::filesystem::path& folder, const PartInfo& part)
{
    Canvas canvas(part.cellWidth * COLUMNS, part.cellHeight * DIRECTIONS);
    const Sprite weapon = weaponCell();
    for (int direction = 0; direction < DIRECTIONS; ++direction) {
        const Rgb colour = BODY_COLOURS[static_cast<std::size_t>(direction)];
        for (int column = 0; column < COLUMNS; ++column) {
            const Sprite cell =
                &part == &BODY ? bodyCell(colour, column) : (&part == &CAP ? capCell(colour) : weapon);
            canvas.draw(column * part.cellWidth, direction * part.cellHeight, cell);
        }
    }
    canvas.save(folder / part.image);
}

// The blanks' sheet: cells of the cap's size with nothing in them.
void writeBlankSheet(const std::filesystem::path& folder)
{
    Canvas canvas(CAP.cellWidth * COLUMNS, CAP.cellHeight * DIRECTIONS);
    canvas.save(folder / BLANK_IMAGE);
}

struct Node {
    const char* name;
    int x, y;
    // The order in direction d.
    int (*order)(int direction);
};

// The set file: rectangles row by row, the three animations, the nodes.
std::string setFile(const PartInfo& part, const Node* nodes, int nodeCount, bool withOrigins)
{
    const int width = part.cellWidth * COLUMNS;
    const int height = part.cellHeight * DIRECTIONS;
    std::ostringstream out;
    out << "-- " << part.setName << ": generated by qor-content.\n";
    out << "CharacterSet{\n";
    out << "  Name = \"" << part.setName << "\",\n";
    out << "  MaterialName = \"" << part.material << "\",\n";
    out << "  DefaultWidth = " << part.cellWidth << ",\n";
    out << "  DefaultHeight = " << part.cellHeight << ",\n";
    out << "  RectNum = " << DIRECTIONS * COLUMNS << ",\n";
    out << "  DirectionSize = " << DIRECTIONS << ",\n";
    out << "  RectList = {\n";
    for (int direction = 0; direction < DIRECTIONS; ++direction) {
        for (int column = 0; column < COLUMNS; ++column) {
            out << "    {left = " << column * part.cellWidth << "/" << width
                << ", top = " << direction * part.cellHeight << "/" << height
                << ", right = " << (column + 1) * part.cellWidth << "/" << width
                << ", bottom = " << (direction + 1) * part.cellHeight << "/" << height
                << ", width = " << part.cellWidth << ", height = " << part.cellHeight << "},\n";
        }
    }
    out << "  },\n";
    out << "  Animes = {\n";
    for (const AnimeInfo& anime : ANIMES) {
        out << "    {AnimeName = \"" << anime.name << "\", Time = " << anime.time << ", Frames = {\n";
        for (int direction = 0; direction < DIRECTIONS; ++direction) {
            for (int k = 0; k < anime.framesPerDirection; ++k) {
                const bool attack = std::string(anime.name) == "Attack";
                out << "      {TexCoord = " << rectIndex(direction, anime.firstColumn + k)
                    << ", SpriteOrigin = {x = " << (withOrigins ? BODY_ORIGIN_X : part.cellWidth / 2)
                    << ", y = " << (withOrigins ? BODY_ORIGIN_Y : part.cellHeight) << "}";
                if (withOrigins && attack) {
                    out << ", DirectionRevision = " << k;
                }
                out << "},\n";
            }
        }
        out << "    }},\n";
    }
    out << "  },\n";
    out << "  Nodes = {\n";
    for (int n = 0; n < nodeCount; ++n) {
        out << "    {NodeName = \"" << nodes[n].name << "\", Positions = {\n";
        for (int direction = 0; direction < DIRECTIONS; ++direction) {
            for (int column = 0; column < COLUMNS; ++column) {
                out << "      {x = " << nodes[n].x << ", y = " << nodes[n].y
                    << ", Order = " << nodes[n].order(direction) << "},\n";
            }
        }
        out << "    }},\n";
    }
    out << "  },\n";
    out << "}\n";
    return out.str();
}

std::string part(const PartInfo& info, const char* name)
{
    return std::string("    {Cs_group = \"General\", Cs_name = \"") + info.setFile + "\", C_name = \"" +
           name + "\"},\n";
}

std::string binding(const char* child, const char* parent, const char* childNode, const char* parentNode)
{
    return std::string("    {Child = \"") + child + "\", Parent = \"" + parent + "\", Child_node = \"" +
           childNode + "\", Parent_node = \"" + parentNode + "\"},\n";
}

// The default newbie figure: the motherboard's body carries, at a node named after each
// blank placeholder, a blank part; each newbie part file binds its part at its slot's node,
// where the game object has removed the blank. The sheets are the sample rig's.
void writeNewbieRig(const std::filesystem::path& folder)
{
    const PartInfo body = {NEWBIE_BODY_SET, "Zazor_Female_Body", BODY.material,
                           BODY.image,      BODY.cellWidth,      BODY.cellHeight};
    const PartInfo blank = {NEWBIE_BLANK_SET, "Zazor_Blank", BLANK_MATERIAL,
                            BLANK_IMAGE,      CAP.cellWidth, CAP.cellHeight};
    std::vector<Node> nodes;
    for (const char* name : NEWBIE_BLANKS) {
        if (headSlot(name)) {
            nodes.push_back({name, HEAD_X, HEAD_Y, [](int) { return HEAD_ORDER; }});
        } else if (std::string_view(name) == "BLANK-TAIL") {
            nodes.push_back({name, TAIL_X, TAIL_Y, [](int) { return TAIL_ORDER; }});
        } else {
            nodes.push_back({name, HAND_X, HAND_Y, &handOrder});
        }
    }
    const Node neck[] = {{"Neck", NECK_X, NECK_Y, [](int) { return NECK_ORDER; }}};
    writeText(folder / body.setFile, setFile(body, nodes.data(), static_cast<int>(nodes.size()), true));
    writeText(folder / blank.setFile, setFile(blank, neck, 1, false));

    std::string parts = part(body, "Body");
    std::string bindings;
    for (const char* name : NEWBIE_BLANKS) {
        parts += part(blank, name);
        bindings += binding(name, "Body", "Neck", name);
    }
    writeText(folder / NEWBIE_MOTHERBOARD,
              "-- The newbie figure with every slot blank: generated by qor-content.\n"
              "Character{\n  Ancestry = \"Body\",\n  Scale = 1,\n"
              "  ClickRECT = {l = -16, r = 16, t = 48, b = 0},\n  Parts = {\n" +
                  parts + "  },\n  Bindings = {\n" + bindings + "  },\n}\n");
    for (const NewbiePart& newbie : NEWBIE_PARTS) {
        const bool gear = newbie.onHead;
        writeText(folder / newbie.file,
                  std::string("-- A newbie part: generated by qor-content.\n") +
                      "Character{\n  Ancestry = \"Body\",\n  Scale = 1,\n  Parts = {\n" + part(body, "Body") +
                      part(gear ? CAP : WEAPON, "Part") + "  },\n  Bindings = {\n" +
                      binding("Part", "Body", gear ? "Neck" : "Grip", newbie.node) + "  },\n}\n");
    }
}

} // namespace

void writeCharacterRig(const std::filesystem::path& root)
{
    const std::filesystem::path folder = root / FOLDER;
    std::filesystem::create_directories(folder);
    std::string materials;
    for (const PartInfo* info : {&BODY, &CAP, &WEAPON}) {
        writeSheet(folder, *info);
    }
    writeBlankSheet(folder);
    // The cells' empty pixels are cut away, so parts show through one another there. The
    // sheets are read texel by texel (no filtering), so they need no mipmaps.
    for (const auto& [material, image] : {std::pair{BODY.material, BODY.image},
                                          {CAP.material, CAP.image},
                                          {WEAPON.material, WEAPON.image},
                                          {BLANK_MATERIAL, BLANK_IMAGE}}) {
        materials += std::string("material ") + material +
                     "\n{\n    technique\n    {\n        pass\n        {\n            lighting off\n"
                     "            alpha_rejection greater_equal 128\n"
                     "            texture_unit\n            {\n                texture " +
                     image + " 2d 0\n                filtering none\n            }\n        }\n    }\n}\n\n";
    }
    writeText(folder / MATERIAL_FILE, materials);

    const Node body[] = {{"Head", HEAD_X, HEAD_Y, [](int) { return HEAD_ORDER; }},
                         {"Hand", HAND_X, HAND_Y, &handOrder}};
    const Node cap[] = {{"Neck", NECK_X, NECK_Y, [](int) { return NECK_ORDER; }}};
    const Node weapon[] = {{"Grip", GRIP_X, GRIP_Y, [](int) { return GRIP_ORDER; }}};
    writeText(folder / BODY.setFile, setFile(BODY, body, 2, true));
    writeText(folder / CAP.setFile, setFile(CAP, cap, 1, false));
    writeText(folder / WEAPON.setFile, setFile(WEAPON, weapon, 1, false));

    writeText(folder / HERO_FILE, "-- A figure of three parts: generated by qor-content.\n"
                                  "Character{\n  Ancestry = \"Body\",\n  Scale = 1,\n"
                                  "  ClickRECT = {l = -16, r = 16, t = 48, b = 0},\n  Parts = {\n" +
                                      part(BODY, "Body") + part(CAP, "Cap") + part(WEAPON, "Weapon") +
                                      "  },\n  Bindings = {\n" + binding("Cap", "Body", "Neck", "Head") +
                                      binding("Weapon", "Body", "Grip", "Hand") + "  },\n}\n");
    writeText(folder / HERO_CAP_FILE,
              "-- Head gear for a figure that has its body: generated by qor-content.\n"
              "Character{\n  Ancestry = \"Body\",\n  Scale = 1,\n  Parts = {\n" +
                  part(BODY, "Body") + part(CAP, "Cap") + "  },\n  Bindings = {\n" +
                  binding("Cap", "Body", "Neck", "Head") + "  },\n}\n");
    writeNewbieRig(folder);
}

} // namespace QorContent
