// The content generators run into scratch folders, as the build runs them: they write the
// same bytes every time, every name the game loads, pictures whose titles and figures show,
// and a city whose town stands where no one walks while its people can reach one another.
#include "CharacterRig.h"
#include "ChildProcess.h"
#include "LoginContent.h"
#include "QorTestSupport.h"
#include "SampleCity.h"

#include <OgreDataStream.h>
#include <OgreImage.h>
#include <OgreLogManager.h>
#include <OgreRoot.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <queue>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

namespace Rig = QorContent::CharacterRig;
namespace City = QorContent::SampleCity;

// Runs a generator to its end; empty when it succeeded, else what it said.
std::string run(const std::string& program, const std::vector<std::string>& args, const std::string& scratch)
{
    // Named twice below as where the tool's output goes, so a failing generator's own words can be
    // read back. It lies in the scratch folder itself, beside the content folders, so filesBelow
    // does not count it as content.
    const std::string output = scratch + "/tool.out";
    QorTest::ChildProcess tool(program, args, scratch, {}, output, output);
    int status = 0;
    if (!tool.wait(120000, status)) {
        return program + " still runs";
    }
    // The number is the raw wait status, not the exit code: a tool that exits with 1 shows as 256
    // here. A tool ended by a signal fails the first test, so WEXITSTATUS is asked just for a
    // normal exit.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return program + " ended with status " + std::to_string(status) + ": " + QorTest::readText(output);
    }
    // Empty means success, so callers compare the result with "" and a failed comparison prints
    // the tool's message.
    return std::string();
}

// Every file below the folder, by its path relative to it.
std::map<std::string, QorTest::Bytes> filesBelow(const fs::path& folder)
{
    // Relative keys let two runs in different folders be compared name by name. Folders themselves
    // are skipped, so an empty one leaves no trace here. A missing folder makes the iterator
    // throw, which the test framework reports as a failure.
    std::map<std::string, QorTest::Bytes> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), folder).string()] = QorTest::readFile(entry.path().string());
        }
    }
    return files;
}

// One generated content folder for the whole program, as the build makes it.
class Generated : public ::testing::Test {
protected:
    // Runs once before the suite's tests, as both generators are costly and the tests just read
    // their output. A failure is kept in problem rather than asserted here, and SetUp then reports
    // it for every test.
    static void SetUpTestSuite()
    {
        scratch = std::make_unique<QorTest::TempDir>("qor-content");
        content = scratch->path() + "/Content";
        problem = run(QOR_CONTENT_TOOL, {content}, scratch->path());
        // The second tool writes into the same folder and runs just after the first has succeeded,
        // so problem holds the first failure and not one that follows from it.
        if (problem.empty()) {
            problem = run(QOR_MAPMAKER_TOOL, {content}, scratch->path());
        }
        // The rendering library's image codecs read the pictures back.
        logs = std::make_unique<Ogre::LogManager>();
        // The arguments make this the default log, keep it from the debugger output and suppress
        // its file, so no log file is left in the working folder. The manager is made before Root,
        // which would otherwise create one of its own.
        logs->createLog("content-tests.log", true, false, true);
        ogre = std::make_unique<Ogre::Root>("", "", "");
        // Needs a live Root. Without this plugin no codec is registered for "png" and picture()
        // could not decode anything.
        ogre->loadPlugin(std::string(QOR_OGRE_PLUGIN_DIR) + "/Codec_STBI");
    }
    static void TearDownTestSuite()
    {
        // Reverse order of creation: Root still writes to the log while it shuts down, so it must
        // go before the log manager. Left to the statics' own destruction, this would happen at
        // program exit instead.
        ogre.reset();
        logs.reset();
        scratch.reset();
    }
    // A fatal failure here skips the test's body, so no test reads content that was not fully
    // generated.
    void SetUp() override { ASSERT_EQ("", problem); }

    static Ogre::Image picture(const std::string& file)
    {
        std::ifstream in(content + "/" + file, std::ios::binary);
        // The false keeps the stream from deleting the ifstream, which lives on this stack frame.
        // It is declared after that ifstream and so is destroyed before it, while the ifstream it
        // closes still exists. The image holds its own decoded pixels and may outlive both.
        Ogre::DataStreamPtr stream(new Ogre::FileStreamDataStream(&in, false));
        Ogre::Image image;
        image.load(stream, "png");
        return image;
    }

    // Static because the suite's tests share one generated folder and one Root. Tests treat the
    // content as read-only: a change made by one would be seen by those that run after it.
    static std::unique_ptr<QorTest::TempDir> scratch;
    static std::string content;
    static std::string problem;
    static std::unique_ptr<Ogre::LogManager> logs;
    static std::unique_ptr<Ogre::Root> ogre;
};
std::unique_ptr<QorTest::TempDir> Generated::scratch;
std::string Generated::content;
std::string Generated::problem;
std::unique_ptr<Ogre::LogManager> Generated::logs;
std::unique_ptr<Ogre::Root> Generated::ogre;

// Plain ints, so that channel differences can go below zero without wrapping round as bytes would.
struct Rgba {
    int r, g, b, a;
};
Rgba at(const Ogre::Image& image, int x, int y)
{
    // The colour comes back as floats from 0 to 1. Adding a half before truncating restores the
    // stored byte: 190 / 255 * 255 may come out as 189.9999, which would be cut to 189 and fail
    // the comparisons made with a tolerance of 0.
    const Ogre::ColourValue c =
        image.getColourAt(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 0);
    return {int(c.r * 255 + 0.5f), int(c.g * 255 + 0.5f), int(c.b * 255 + 0.5f), int(c.a * 255 + 0.5f)};
}
template <typename Colour> bool near(const Rgba& p, const Colour& c, int tolerance)
{
    // A fully see-through pixel matches no colour, whatever its channels hold, while a partly
    // see-through one still can. The limit is inclusive and applies to each channel alone: with
    // 40, a red of 200 matches 160 to 240.
    return p.a > 0 && std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance &&
           std::abs(p.b - c.b) <= tolerance;
}

TEST_F(Generated, TheSameProgramsWriteTheSameBytesAgain)
{
    // A sibling of the first folder, not a child, so the second run's files do not turn up in the
    // listing of the first.
    const std::string again = scratch->path() + "/Again";
    ASSERT_EQ("", run(QOR_CONTENT_TOOL, {again}, scratch->path()));
    ASSERT_EQ("", run(QOR_MAPMAKER_TOOL, {again}, scratch->path()));
    const auto first = filesBelow(content);
    const auto second = filesBelow(again);
    // Guards against two nearly empty folders passing as equal.
    ASSERT_GT(first.size(), 100u);
    std::vector<std::string> differ;
    for (const auto& [name, bytes] : first) {
        const auto other = second.find(name);
        // Collects the names instead of stopping at the first, so one failure lists every file
        // that is missing or different.
        if (other == second.end() || other->second != bytes) {
            differ.push_back(name);
        }
    }
    EXPECT_EQ(std::vector<std::string>{}, differ);
    // The loop looks from the first run to the second and would miss a file that only the second
    // run wrote. Equal counts together with an empty list rule that out.
    EXPECT_EQ(first.size(), second.size());
}

// Each file the game's code and scripts load, with names it must declare.
TEST_F(Generated, EveryFileAndNameTheGameLoadsIsWritten)
{
    // The names are looked for as plain text anywhere in the file, binary meshes included. An
    // empty list asks just that the file exists and is not empty.
    struct Expected {
        std::string file;
        std::vector<std::string> names;
    };
    std::vector<Expected> expected = {
        {"Characters/Characters.material",
         {"material QorRig/Body", "material QorRig/Cap", "material QorRig/Weapon", "material QorRig/Blank"}},
        {"Characters/QorRig_Body.cs",
         {"Name = \"QorRig_Body\"", "NodeName = \"Head\"", "NodeName = \"Hand\""}},
        {"Characters/QorRig_Cap.cs", {"MaterialName = \"QorRig/Cap\"", "NodeName = \"Neck\""}},
        {"Characters/QorRig_Weapon.cs", {"MaterialName = \"QorRig/Weapon\"", "NodeName = \"Grip\""}},
        {"Characters/Zazor_Blank.cs", {"MaterialName = \"QorRig/Blank\"", "NodeName = \"Neck\""}},
        {"Characters/QorRig_Hero.c", {"C_name = \"Body\"", "C_name = \"Cap\"", "C_name = \"Weapon\""}},
        {"Splash/Splash.material", {"material Splash/Splash_LogoBack", "material Splash/Splash_Logo"}},
        {"StaticGeometry/StaticGeometry.material", {"StaticGeometry/Brick", "StaticGeometry/Stone"}},
        {"StaticGeometry/Town.material",
         {"material Town/Wall", "material Town/Door", "material Town/Roof", "material Town/Slate",
          "material Town/Stone", "material Town/Bark", "material Town/Leaves", "material Town/Pine",
          "material Town/OpenSea"}},
        {"Maps/SampleCity.scene", {City::OPEN_SEA_MESH, "wall_piece.mesh", "rock.mesh"}},
        {"BigMap/BigMap_SampleCity.imageset", {"name=\"BigMap_SampleCity\"", "Image name=\"map\""}},
    };
    Expected blanks{"Characters/Zazor_Female_Body.cs", {}};
    // Built from the rig's own table, so a blank added there is demanded here without a change to
    // this test.
    for (const char* blank : Rig::NEWBIE_BLANKS) {
        blanks.names.push_back(std::string("NodeName = \"") + blank + "\"");
    }
    expected.push_back(blanks);
    Expected login{"Login/Login.material", {}};
    for (const QorContent::Login::Picture& p : QorContent::Login::PICTURES) {
        login.names.push_back(std::string("material Login/") + p.name);
        expected.push_back({std::string("Login/") + p.name + ".png", {}});
    }
    expected.push_back(login);
    for (const City::Placed& placed : City::TOWN) {
        // Index 9 is the Maps/SampleCity.scene entry, counted from 0 in the list above. Later
        // entries are appended, which leaves it in place, but inserting or removing one before it
        // in the list means this number must change too.
        expected[9].names.push_back(placed.mesh);
    }
    // Each mesh names its materials, so that it is drawn with them.
    const std::vector<Expected> meshes = {
        {"StaticGeometry/town_house.mesh", {"Town/Wall", "Town/Door", "Town/Roof"}},
        {"StaticGeometry/town_hall.mesh", {"Town/Wall", "Town/Door", "Town/Slate"}},
        {"StaticGeometry/town_tower.mesh", {"Town/Stone", "Town/Slate"}},
        {"StaticGeometry/town_tree.mesh", {"Town/Bark", "Town/Leaves"}},
        {"StaticGeometry/town_pine.mesh", {"Town/Bark", "Town/Pine"}},
        {std::string("StaticGeometry/") + City::OPEN_SEA_MESH, {"Town/OpenSea"}},
    };
    expected.insert(expected.end(), meshes.begin(), meshes.end());
    // A mesh newly placed in the town without an entry in the list above fails here, so its
    // materials cannot go unchecked. The same mesh placed several times simply finds the same
    // entry again.
    for (const City::Placed& placed : City::TOWN) {
        const bool known = std::any_of(meshes.begin(), meshes.end(), [&](const Expected& e) {
            return e.file == std::string("StaticGeometry/") + placed.mesh;
        });
        EXPECT_TRUE(known) << placed.mesh;
    }
    for (const Expected& e : expected) {
        const fs::path file = fs::path(content) / e.file;
        // Fatal, since the text of a missing file could not be searched. The checks after it are
        // not, so one run reports every name a file lacks.
        ASSERT_TRUE(fs::is_regular_file(file)) << e.file;
        const std::string text = QorTest::readText(file.string());
        EXPECT_FALSE(text.empty()) << e.file;
        for (const std::string& name : e.names) {
            EXPECT_NE(std::string::npos, text.find(name)) << name << " in " << e.file;
        }
    }
}

// Every picture a generated material names is written beside it, and a picture written with
// its mipmaps carries the whole chain, each level the mean of two by two texels above it.
TEST_F(Generated, EveryTextureAMaterialNamesIsWrittenAndMipmapsAreMeans)
{
    // Counts the references found, so that the test cannot pass because the folder held no
    // materials or the parsing matched nothing.
    std::size_t named = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(content)) {
        if (entry.path().extension() != ".material") {
            continue;
        }
        std::istringstream lines(QorTest::readText(entry.path().string()));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string keyword;
            std::string texture;
            // The whole first word must be "texture", so a line that opens a texture_unit block is
            // passed over. Reading by words also drops the indentation before the keyword and
            // ignores whatever follows the file name.
            if (words >> keyword >> texture && keyword == "texture") {
                ++named;
                // Resolved against the material's own folder: a picture that exists in another
                // content folder does not count.
                EXPECT_TRUE(fs::is_regular_file(entry.path().parent_path() / texture))
                    << texture << " named in " << entry.path().filename();
            }
        }
    }
    EXPECT_GT(named, 30u);

    // 128 x 160 down to 1 x 1: eight levels.
    std::ifstream in(content + "/StaticGeometry/town_wall.dds", std::ios::binary);
    Ogre::DataStreamPtr stream(new Ogre::FileStreamDataStream(&in, false));
    Ogre::Image wall;
    wall.load(stream, "dds");
    // The library's count leaves out the full-size level 0, hence 7 for eight levels: 128x160,
    // 64x80, 32x40, 16x20, 8x10, 4x5, 2x2 and 1x1.
    ASSERT_EQ(wall.getNumMipmaps(), 7u);
    for (Ogre::uint32 level = 1; level <= 7; ++level) {
        const Ogre::PixelBox above = wall.getPixelBox(0, level - 1);
        const Ogre::PixelBox below = wall.getPixelBox(0, level);
        // Halving rounds down and stops at 1, so the side of 5 becomes 2 and then 1.
        ASSERT_EQ(below.getWidth(), std::max<Ogre::uint32>(1, above.getWidth() / 2)) << level;
        ASSERT_EQ(below.getHeight(), std::max<Ogre::uint32>(1, above.getHeight() / 2)) << level;
        // One texel near the middle stands for its level. On the 64x80 level it is (32, 40), whose
        // sources are columns 64 and 65 and rows 80 and 81 of the level above.
        const Ogre::uint32 x = below.getWidth() / 2;
        const Ogre::uint32 y = below.getHeight() / 2;
        Ogre::ColourValue mean(0, 0, 0, 0);
        for (Ogre::uint32 dy = 0; dy < 2; ++dy) {
            for (Ogre::uint32 dx = 0; dx < 2; ++dx) {
                // The clamp keeps the reads inside a level that is one texel wide or high: its
                // single row or column is then counted twice and the four quarters still add up to
                // one.
                mean += above.getColourAt(std::min(2 * x + dx, above.getWidth() - 1),
                                          std::min(2 * y + dy, above.getHeight() - 1), 0) *
                        0.25f;
            }
        }
        const Ogre::ColourValue seen = below.getColourAt(x, y, 0);
        // One step of an 8-bit channel is allowed, because the stored mean had to be rounded to a
        // byte. Alpha is not compared.
        EXPECT_NEAR(seen.r, mean.r, 1.0f / 255) << level;
        EXPECT_NEAR(seen.g, mean.g, 1.0f / 255) << level;
        EXPECT_NEAR(seen.b, mean.b, 1.0f / 255) << level;
    }
}

// A title: letters of its fill colour across the middle, standing apart (three letters,
// three runs of ink along the line through their middles), rimmed dark, see-through at
// the picture's corners.
TEST_F(Generated, TheNameStandsInTheMiddleOfTheSplashAndTheLoginLogo)
{
    struct Title {
        const char* file;
        QorContent::Login::Rgb fill;
    };
    // The second title's colour is taken by position, so entry 12 of PICTURES must stay the one
    // for login_logo_back. A picture put in before it would have this title checked against
    // another picture's colour.
    const Title titles[] = {
        {"Splash/splash_logo.png", QorContent::Splash::LOGO_COLOUR},
        {"Login/login_logo_back.png", QorContent::Login::PICTURES[12].colour},
    };
    for (const Title& t : titles) {
        SCOPED_TRACE(t.file);
        const Ogre::Image image = picture(t.file);
        const int w = int(image.getWidth()), h = int(image.getHeight());
        int fill = 0, dark = 0;
        // Looks at the middle half of the height and three quarters of the width, which is 37.5%
        // of the picture. Of the whole picture's area, more than 2.5% must be opaque fill and more
        // than 0.5% opaque and dark.
        for (int y = h / 4; y < h * 3 / 4; ++y) {
            for (int x = w / 8; x < w * 7 / 8; ++x) {
                const Rgba p = at(image, x, y);
                // The tolerance of 40 lets shaded or blended letter edges count as fill. The
                // comparisons add 1 or 0 to the counts.
                fill += near(p, t.fill, 40) && p.a == 255;
                dark += p.a == 255 && p.r + p.g + p.b < 200;
            }
        }
        EXPECT_GT(fill, w * h / 40) << "letters of the fill colour";
        EXPECT_GT(dark, w * h / 200) << "a dark rim";
        for (const auto& [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}) {
            EXPECT_EQ(0, at(image, x, y).a) << x << "," << y;
        }
        // The row with the most fill, and its runs of ink.
        int bestRow = 0, bestCount = -1;
        // Searches the full height, not just the middle. As bestCount starts at -1, row 0 is taken
        // even when there is no fill at all, and on a tie the upper row stays.
        for (int y = 0; y < h; ++y) {
            int n = 0;
            for (int x = 0; x < w; ++x) {
                n += near(at(image, x, y), t.fill, 40);
            }
            if (n > bestCount) {
                bestCount = n;
                bestRow = y;
            }
        }
        int runs = 0;
        bool inside = false;
        for (int x = 0; x < w; ++x) {
            const bool ink = near(at(image, x, bestRow), t.fill, 40);
            // Counts the places where ink begins, so inside must be updated after this line. A row
            // of pixels such as 0 1 1 0 1 1 1 gives 2 runs, and letters that touch merge into one.
            runs += ink && !inside;
            inside = ink;
        }
        EXPECT_GE(runs, 3) << "strokes apart on row " << bestRow;
    }
}

// Every direction's figure: a head of skin above a body of its colour, the cell's corners
// see-through; the helmet's steel over its rim; the sword's steel reaching far below its
// grip.
TEST_F(Generated, EachFigureHasAHeadABodyAndASword)
{
    const Ogre::Image body = picture(std::string(Rig::FOLDER) + "/" + Rig::BODY.image);
    const int cw = Rig::BODY.cellWidth, ch = Rig::BODY.cellHeight;
    for (int d = 0; d < Rig::DIRECTIONS; ++d) {
        for (int column = 0; column < Rig::COLUMNS; ++column) {
            // The sheet has one row of cells for each direction and one column for each pose, so
            // direction 2, column 1 starts at x = cw, y = 2 * ch.
            const int x0 = column * cw, y0 = d * ch;
            int cloth = 0, face = 0, lastSkin = -1;
            for (int y = 0; y < ch; ++y) {
                for (int x = 0; x < cw; ++x) {
                    const Rgba p = at(body, x0 + x, y0 + y);
                    // Tolerance 0 works because PNG keeps colours exactly. Blended edge pixels do
                    // not count towards the cloth.
                    cloth += near(p, Rig::BODY_COLOURS[std::size_t(d)], 0);
                    // Skin: warm and light, unlike any body colour.
                    if (p.a == 255 && p.r > 200 && p.g > 160 && p.g < 210 && p.b > 120 && p.b < 180) {
                        // Skin in the top third counts as face, while lastSkin keeps the lowest
                        // row with skin in the whole cell. A figure without skin leaves it at -1
                        // and fails the check for hands below.
                        face += y < ch / 3;
                        lastSkin = std::max(lastSkin, y);
                    }
                }
            }
            EXPECT_GT(cloth, 450) << "direction " << d << " column " << column;
            EXPECT_GT(face, 30) << "a face at the head's place, direction " << d;
            EXPECT_GT(lastSkin, ch / 2) << "hands below the waist's height, direction " << d;
            // Cloth (the hood) over the face and round it, at the head's height.
            EXPECT_TRUE(near(at(body, x0 + Rig::HEAD_X, y0 + 2), Rig::BODY_COLOURS[std::size_t(d)], 0));
            // Figures must stay clear of their cell's corners, as the cells lie edge to edge in
            // one sheet.
            for (const auto& [x, y] : {std::pair{0, 0}, {cw - 1, 0}, {0, ch - 1}, {cw - 1, ch - 1}}) {
                EXPECT_EQ(0, at(body, x0 + x, y0 + y).a) << "direction " << d;
            }
        }
    }
    const Ogre::Image cap = picture(std::string(Rig::FOLDER) + "/" + Rig::CAP.image);
    int steelAbove = 0;
    // Reads from the sheet's top left, so this covers the first cell alone. Rows count downwards,
    // so those before NECK_Y are the ones above the rim.
    for (int y = 0; y < Rig::NECK_Y; ++y) {
        for (int x = 0; x < Rig::CAP.cellWidth; ++x) {
            steelAbove += near(at(cap, x, y), Rig::CAP_COLOUR, 0);
        }
    }
    EXPECT_GT(steelAbove, 60) << "the helmet over its rim";
    EXPECT_EQ(0, at(cap, 0, 0).a);
    const Ogre::Image weapon = picture(std::string(Rig::FOLDER) + "/" + Rig::WEAPON.image);
    int lowest = -1;
    for (int y = 0; y < Rig::WEAPON.cellHeight; ++y) {
        for (int x = 0; x < Rig::WEAPON.cellWidth; ++x) {
            if (near(at(weapon, x, y), Rig::WEAPON_COLOUR, 0)) {
                lowest = std::max(lowest, y);
            }
        }
    }
    // y grows downwards, so the largest row with steel is the blade's tip. Without steel, lowest
    // stays -1 and the check fails.
    EXPECT_GT(lowest - Rig::GRIP_Y, 20) << "a blade below the grip";
    EXPECT_TRUE(near(at(weapon, Rig::GRIP_X, Rig::GRIP_Y), Rig::WEAPON_COLOUR, 0)) << "the grip";
    const Ogre::Image blank = picture(std::string(Rig::FOLDER) + "/" + Rig::BLANK_IMAGE);
    // Samples every fifth column of every seventh row instead of reading each pixel, and stops at
    // the first one that shows.
    for (std::uint32_t y = 0; y < blank.getHeight(); y += 7) {
        for (std::uint32_t x = 0; x < blank.getWidth(); x += 5) {
            ASSERT_EQ(0, at(blank, int(x), int(y)).a) << "a blank draws nothing";
        }
    }
}

// The navigation map's walkable cells, by index (row * width + column), and its edges.
struct Navigation {
    // Sizes in navigation cells, not tiles. A cell missing from nodes bars walking, and a walkable
    // cell with no neighbours has no entry in edges.
    int width = 0, height = 0;
    std::set<int> nodes;
    std::map<int, std::vector<int>> edges;
};
Navigation readNavigation(const std::string& file)
{
    // The text holds width, height, a cell total and a node count, then the nodes, an edge count
    // and the edges, each number of a node or edge after a label word. The labels, the cell total,
    // the nodes' x and z and the edges' costs are read just to step past them. An empty text
    // leaves the sizes at 0, which the town test's size checks catch.
    std::istringstream in(QorTest::readText(file));
    Navigation n;
    int cells = 0, count = 0;
    in >> n.width >> n.height >> cells >> count;
    std::string word;
    for (int i = 0; i < count; ++i) {
        int index = 0, x = 0, z = 0;
        in >> word >> index >> word >> x >> word >> z;
        n.nodes.insert(index);
    }
    in >> count;
    for (int i = 0; i < count; ++i) {
        int from = 0, to = 0, cost = 0;
        in >> word >> from >> word >> to >> word >> cost;
        // Stored both ways, so the searches below can walk an edge from either end even if the
        // file lists it once. A repeated edge does no harm, since they skip cells already found.
        n.edges[from].push_back(to);
        n.edges[to].push_back(from);
    }
    return n;
}

TEST_F(Generated, TheTownBarsWalkingWhereItStandsAndThePeopleReachOneAnother)
{
    const Navigation nav = readNavigation(content + "/" + City::FOLDER + "/" + City::NAVIGATION_FILE);
    // Two navigation cells to a tile along each side. The conversion in the cell lambda rests on
    // this.
    ASSERT_EQ(2 * City::WIDTH, nav.width);
    ASSERT_EQ(2 * City::HEIGHT, nav.height);
    // Doubles the tile position and cuts off the fraction: tile (3.5, 2.0) is column 7 of row 4,
    // so its index is 4 * width + 7.
    const auto cell = [&nav](float tileX, float tileY) {
        return int(tileY * 2) * nav.width + int(tileX * 2);
    };
    for (const City::Placed& placed : City::TOWN) {
        SCOPED_TRACE(std::string(placed.mesh) + " at " + std::to_string(placed.x) + "," +
                     std::to_string(placed.y));
        int cells = 0;
        int left = nav.width, right = -1, top = nav.height, bottom = -1;
        for (int cy = 0; cy < nav.height; ++cy) {
            for (int cx = 0; cx < nav.width; ++cx) {
                // Scans the whole map and asks the placement itself which cells it takes, so the
                // test repeats no footprint arithmetic of its own.
                if (!placed.covers(cx, cy)) {
                    continue;
                }
                ++cells;
                left = std::min(left, cx);
                right = std::max(right, cx);
                top = std::min(top, cy);
                bottom = std::max(bottom, cy);
                EXPECT_EQ(0u, nav.nodes.count(cy * nav.width + cx)) << "cell " << cx << "," << cy;
            }
        }
        // A footprint that ran over the map's edge would lose the cells outside the scan and come
        // up short here.
        EXPECT_EQ(placed.cellsX * placed.cellsY, cells) << "a footprint of whole cells";
        // Round it, a way past: the cell beside its footprint's middle on one side at least.
        const int row = (top + bottom) / 2;
        EXPECT_TRUE(nav.nodes.count(row * nav.width + left - 1) ||
                    nav.nodes.count(row * nav.width + right + 1))
            << "walled in";
    }
    // From the own character's cell, every other person's cell by way of the edges.
    std::set<int> reached{cell(City::PEOPLE[0].x, City::PEOPLE[0].y)};
    // Checked first, because a search started from a barred cell would blame every other person
    // for being out of reach.
    ASSERT_EQ(1u, nav.nodes.count(*reached.begin()));
    std::queue<int> next;
    next.push(*reached.begin());
    while (!next.empty()) {
        const int from = next.front();
        next.pop();
        const auto out = nav.edges.find(from);
        // A lookup with find, as nav is const and a cell without edges has no entry.
        if (out == nav.edges.end()) {
            continue;
        }
        for (int to : out->second) {
            // A cell is marked when it is queued, not when it is taken out, so it enters the queue
            // once and the search ends although the edges form loops.
            if (reached.insert(to).second) {
                next.push(to);
            }
        }
    }
    for (const City::Spot& spot : City::PEOPLE) {
        EXPECT_EQ(1u, reached.count(cell(spot.x, spot.y))) << spot.x << "," << spot.y;
    }
    EXPECT_GT(reached.size(), nav.nodes.size() / 2) << "the town's open ground is one place";
}

// The route the path search's benchmark walks is the city's longest: both ends are walk cells
// of one piece of land, the start is the land's cell nearest the north-east corner, and no cell
// lies more steps from it than the end.
TEST_F(Generated, TheLongestRouteNamedForTheCityIsOpenAndLongest)
{
    const Navigation nav = readNavigation(content + "/" + City::FOLDER + "/" + City::NAVIGATION_FILE);
    // Takes world coordinates, unlike the tile positions of the town test: z gives the row and x
    // the column once divided by the cell size.
    const auto cellOf = [&nav](const City::Point& p) {
        return int(p.z) / City::CELL_SIZE * nav.width + int(p.x) / City::CELL_SIZE;
    };
    const int start = cellOf(City::LONGEST_ROUTE_START);
    const int end = cellOf(City::LONGEST_ROUTE_END);
    ASSERT_EQ(1u, nav.nodes.count(start)) << "the start is no walk cell";
    ASSERT_EQ(1u, nav.nodes.count(end)) << "the end is no walk cell";
    for (const int node : nav.nodes) {
        // Column minus row grows towards the north-east, as rows count southwards. In a map 200
        // cells wide, the corner cell (199, 0) scores 199 and (198, 1) scores 197. Another cell
        // may tie with the start but not beat it.
        EXPECT_LE(node % nav.width - node / nav.width, start % nav.width - start / nav.width)
            << "cell " << node % nav.width << "," << node / nav.width << " lies nearer the north-east corner";
    }
    // Holds the fewest edges from the start to each cell reached, with the start at 0. The file's
    // edge costs play no part, so longest here means most steps.
    std::map<int, int> steps{{start, 0}};
    std::queue<int> next;
    next.push(start);
    while (!next.empty()) {
        const int from = next.front();
        next.pop();
        const auto out = nav.edges.find(from);
        if (out == nav.edges.end()) {
            continue;
        }
        for (const int to : out->second) {
            // The queue hands cells out in order of distance, so the first count entered for a
            // cell is its smallest. emplace leaves an existing entry alone and reports false,
            // which also keeps the cell from being queued again.
            if (steps.emplace(to, steps[from] + 1).second) {
                next.push(to);
            }
        }
    }
    // Must come before steps[end] is read: the brackets would add a missing end with 0 steps.
    ASSERT_EQ(1u, steps.count(end)) << "no way from the start to the end";
    int farthest = 0;
    for (const auto& [node, n] : steps) {
        farthest = std::max(farthest, n);
    }
    // Compared with the farthest cell reached, so several cells may share the greatest distance
    // and the named end need just be one of them.
    EXPECT_EQ(farthest, steps[end]) << "a cell lies farther from the start than the end";
    EXPECT_GT(steps[end], City::WIDTH + City::HEIGHT) << "across the whole city";
}

// Past the floor's edges lies sea: the minimap's picture shows sea along its whole rim, so
// that it meets the open sea beyond the map without a seam.
TEST_F(Generated, TheMapsRimIsSeaAllRound)
{
    const QorTest::Bytes dds =
        QorTest::readFile(content + "/" + City::BIG_MAP_FOLDER + "/" + City::MINI_MAP_FILE);
    ASSERT_GT(dds.size(), 128u);
    const int w = City::WIDTH * City::MINI_MAP_PIXELS_PER_TILE;
    const int h = City::HEIGHT * City::MINI_MAP_PIXELS_PER_TILE;
    // Exactly a 128-byte header and four bytes a pixel: the picture is uncompressed and has no
    // mipmaps. The offsets in isSea depend on it.
    ASSERT_EQ(dds.size(), 128u + std::size_t(w) * std::size_t(h) * 4);
    const auto isSea = [&](int x, int y) {
        const std::size_t at = 128 + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4;
        // Bytes lie in the order blue, green, red. Sea is judged by how far blue leads, not by one
        // exact colour: blue 150, green 100, red 80 passes, while blue 150, green 115 does not.
        const int b = dds[at], g = dds[at + 1], r = dds[at + 2];
        return b > r + 60 && b > g + 40;
    };
    std::vector<std::pair<int, int>> land;
    // The top and bottom rows, then the left and right columns below. Corners belong to both
    // loops, so a corner of land is listed twice.
    for (int x = 0; x < w; ++x) {
        for (const int y : {0, h - 1}) {
            if (!isSea(x, y)) {
                land.emplace_back(x, y);
            }
        }
    }
    for (int y = 0; y < h; ++y) {
        for (const int x : {0, w - 1}) {
            if (!isSea(x, y)) {
                land.emplace_back(x, y);
            }
        }
    }
    // The streamed message is evaluated just when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(land.empty()) << land.size() << " rim pixels of land, the first at " << land.front().first
                              << "," << land.front().second;
    // And the big map shows the town: the houses' sunlit roof slopes, in their own colour.
    const QorTest::Bytes tga =
        QorTest::readFile(content + "/" + City::BIG_MAP_FOLDER + "/BigMap_" + City::MAP_NAME + ".tga");
    ASSERT_GT(tga.size(), 18u);
    int roofs = 0;
    // Starts after the 18-byte header and steps by three bytes a pixel, again blue, green, red, so
    // the roof colour sought is red 190, green 96, blue 64. The match is exact: a change of that
    // colour in the generated map must be repeated here.
    for (std::size_t at = 18; at + 2 < tga.size(); at += 3) {
        roofs += tga[at] == 64 && tga[at + 1] == 96 && tga[at + 2] == 190;
    }
    EXPECT_GT(roofs, 100);
}

} // namespace
