/*
 * Checks how character and set files, written as Lua scripts, become figures: names, bindings,
 * caching, error reports and the limits a script runs under. A load runs the character file, which
 * loads set files from inside that run and then binds the parts; the tables are kept, so later
 * loads read no file again. While a load runs, its context sits in Lua globals, and the tests
 * check that these are nil afterwards, after failures too. Errors mostly arrive as log lines, so
 * the tests clear the captured log, run one file and compare the lines. The later tests drive the
 * scripting state directly, without an engine.
 */
#include "Character.h"
#include "CharacterDataSerializer.h"
#include "CharacterSet.h"
#include "CharacterTestSupport.h"
#include "LuaDataProcesser.h"
#include "QOREngine.h"
#include "TerraSceneManager.h"

#include <OgreException.h>
#include <OgreLogManager.h>
#include <OgreRoot.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace CharacterTest;
namespace Rig = QorContent::CharacterRig;

// The context a load leaves in the Lua state for the functions a file calls. A value still set
// after a load would be taken up by the next file as its own context.
const char* const kLoaderGlobals[] = {
    "current_character_set",  "current_character_set_file_name", "current_character_file_name",
    "current_character_name", "current_parent_character_name",   "character_manager_name",
};

void expectGlobalsNil(Kest::CharacterManagerRegistry& registry)
{
    for (const char* name : kLoaderGlobals) {
        EXPECT_TRUE(registry.getSerializer().isGlobalNil(name)) << name;
    }
}

// Keeps the lines that begin with one of the loader's two prefixes, in log order, so a test can
// compare the whole list without the engine's own messages in between.
std::vector<std::string> luaLines(const EngineTest::LogCapture& log)
{
    std::vector<std::string> lines;
    for (const auto& line : log.lines()) {
        if (line.text.rfind("[Lua Info]", 0) == 0 || line.text.rfind("luaCharacter: ", 0) == 0) {
            lines.push_back(line.text);
        }
    }
    return lines;
}

// Parts are named after the figure: "Hero" gives "HeroCap" and "HeroWeapon". kIndependent stands
// where the name of a parent figure would otherwise go.
Kest::Character* loadHero(Kest::CharacterManager& manager, const std::string& name = "Hero")
{
    return manager.loadCharacter(name, "General", Rig::HERO_FILE,
                                 Kest::CharacterDataSerializer::kIndependent);
}

TEST(CharacterLoader, BuildsTheRigOnceAndServesLaterManagersFromTheCache)
{
    CharacterFixture f;
    Kest::Character* hero = loadHero(*f.manager);
    ASSERT_NE(hero, nullptr);
    Kest::Character* cap = f.manager->getCharacter("HeroCap");
    Kest::Character* weapon = f.manager->getCharacter("HeroWeapon");
    ASSERT_NE(cap, nullptr);
    ASSERT_NE(weapon, nullptr);
    EXPECT_EQ(f.manager->getNumCharacters(), 3u);
    EXPECT_EQ(cap->getParent(), hero);
    EXPECT_EQ(weapon->getParent(), hero);
    EXPECT_EQ(hero->getChild("Head"), cap);
    EXPECT_EQ(hero->getChild("Hand"), weapon);
    int left = 0, top = 0, right = 0, bottom = 0;
    hero->getClickRect(left, top, right, bottom);
    // Left, top, right and bottom with y upwards: 32 wide and 48 high, standing on the figure's
    // position.
    EXPECT_EQ(std::vector<int>({left, top, right, bottom}), std::vector<int>({-16, 48, 16, 0}));
    EXPECT_EQ(f.manager->getSetNameOfFile(Rig::BODY.setFile), Rig::BODY.setName);
    EXPECT_NE(f.scene().getSpriteSet(Rig::CAP.setName), nullptr);
    expectGlobalsNil(*f.registry);

    // A second manager and a second figure: nothing is read again.
    Kest::CharacterManager* other = f.registry->createManager("Other", &f.scene());
    // The name is taken, so no second manager is made and the first one stays.
    EXPECT_EQ(f.registry->createManager("Other", &f.scene()), nullptr);
    // The cast relies on this factory name producing a TerraSceneManager. A scene of its own means
    // that the third manager has to build its sprite sets anew, though not to read their files.
    Kest::TerraSceneManager* otherScene = static_cast<Kest::TerraSceneManager*>(
        f.engine->Root().createSceneManager("KestTerraSceneManager", "CharacterLoaderOther"));
    Kest::CharacterManager* third = f.registry->createManager("Third", otherScene);
    ASSERT_NE(loadHero(*third, "Knight"), nullptr);
    EXPECT_NE(third->getCharacter("KnightWeapon"), nullptr);
    // The name of a file's set is known to this manager as well, although it built the set from
    // the kept table and never opened the file.
    EXPECT_EQ(third->getSetNameOfFile(Rig::CAP.setFile), Rig::CAP.setName);
    expectGlobalsNil(*f.registry);
    for (const char* file : {Rig::HERO_FILE, Rig::BODY.setFile, Rig::CAP.setFile, Rig::WEAPON.setFile}) {
        // Two figures under two managers and one open per file: the tables belong to the
        // registry's Lua state and not to a manager.
        EXPECT_EQ(f.opens.count(file), 1) << file;
    }
    EXPECT_NE(other, nullptr);
    // The manager goes before the scene it was made for.
    f.registry->destroyManager(third);
    EXPECT_EQ(f.registry->getManager("Third"), nullptr);
    f.engine->Root().destroySceneManager(otherScene);
    EXPECT_TRUE(f.boxes.empty());
}

TEST(CharacterLoader, AttachesAPartToAnExistingFigure)
{
    CharacterFixture f;
    Kest::Character* hero = loadHero(*f.manager);
    ASSERT_NE(hero, nullptr);
    // With a figure's name as the parent, the file's parts are bound to that figure. No character
    // called "Hat" comes into being, only the part "HatCap", which makes four characters with the
    // three of the hero.
    f.manager->loadCharacter("Hat", "General", Rig::HERO_CAP_FILE, "Hero");
    EXPECT_EQ(f.manager->getCharacter("Hat"), nullptr);
    Kest::Character* hat = f.manager->getCharacter("HatCap");
    ASSERT_NE(hat, nullptr);
    EXPECT_EQ(hat->getParent(), hero);
    EXPECT_EQ(f.manager->getNumCharacters(), 4u);
    expectGlobalsNil(*f.registry);
}

TEST(CharacterLoader, DestroyingTheRootTakesItsPartsAndSetsAndTheNextLoadUsesTheCache)
{
    CharacterFixture f;
    ASSERT_NE(loadHero(*f.manager), nullptr);
    f.manager->loadCharacter("Hat", "General", Rig::HERO_CAP_FILE, "Hero");
    // The weapon was the last character of its set, so the set goes too. The body and the cap
    // stay.
    f.manager->destroyCharacter("HeroWeapon");
    EXPECT_EQ(f.manager->getCharacter("Hero")->getChild("Hand"), nullptr);
    EXPECT_EQ(f.manager->getCharacterSet(Rig::WEAPON.setName), nullptr);
    EXPECT_NE(f.manager->getCharacter("HeroCap"), nullptr);

    // Takes the two caps along, the loaded one and the one attached later. With no characters
    // left, the sets, their file names and the scene's sprite sets go as well.
    f.manager->destroyCharacter("Hero");
    EXPECT_EQ(f.manager->getNumCharacters(), 0u);
    EXPECT_EQ(f.manager->getNumCharacterSets(), 0u);
    EXPECT_EQ(f.manager->getSetNameOfFile(Rig::BODY.setFile), "");
    EXPECT_FALSE(f.scene().hasSpriteSet(Rig::BODY.setName));
    // Destroying a name that is already gone, or a null pointer, does nothing.
    f.manager->destroyCharacter("Hero");
    f.manager->destroyCharacter(static_cast<Kest::Character*>(nullptr));

    ASSERT_NE(loadHero(*f.manager), nullptr);
    EXPECT_EQ(f.manager->getNumCharacters(), 3u);
    EXPECT_TRUE(f.scene().hasSpriteSet(Rig::BODY.setName));
    // The Lua table outlives the set built from it, so the second load still counts one open.
    EXPECT_EQ(f.opens.count(Rig::BODY.setFile), 1);
    EXPECT_EQ(f.opens.count(Rig::HERO_FILE), 1);
}

TEST(CharacterLoader, ClearThenDestroyAsTheRoleScreensDo)
{
    CharacterFixture f;
    ASSERT_NE(loadHero(*f.manager), nullptr);
    // clear empties the manager but leaves it registered, so it can still be asked about its
    // characters and sets.
    f.registry->getManager("Test")->clear();
    EXPECT_EQ(f.manager->getCharacter("Hero"), nullptr);
    EXPECT_EQ(f.manager->getCharacterSet(Rig::BODY.setName), nullptr);
    EXPECT_FALSE(f.scene().hasSpriteSet(Rig::BODY.setName));
    // f.manager points to a destroyed object from here on, so the last check goes through the
    // registry.
    f.registry->destroyManager("Test");
    EXPECT_EQ(f.registry->getManager("Test"), nullptr);
    // Rendering goes on without the manager.
    f.engine->Root().renderOneFrame(0.01f);
}

// One bad file each: what the log says, and what is left.
struct BadFile {
    const char* name;
    std::string characterFile;
    std::string setFile; // written as Bad.cs when not empty
    std::vector<std::string> lines;
    std::size_t charactersLeft;
};

// The text ends by closing Parts and then Character. An extra part may close Parts itself and open
// Bindings, as the direction mismatch does; the same two braces then close Bindings and Character.
std::string characterOf(const std::string& setFile, const std::string& extra = "")
{
    return "Character{Ancestry = \"Body\", Scale = 1, Parts = {{Cs_group = \"General\", Cs_name = \"" +
           setFile + "\", C_name = \"Body\"}" + extra + "}}\n";
}

// Complete enough to be built, so that the mismatch with the body's eight directions comes up only
// when the part is bound.
const std::string kFiveDirections =
    "CharacterSet{Name = \"Five\", MaterialName = \"QorRig/Cap\", DefaultWidth = 1, DefaultHeight = 1,"
    " RectNum = 1, DirectionSize = 5, RectList = {{left = 0, top = 0, right = 1, bottom = 1, width = 1, "
    "height = 1}},"
    " Animes = {{AnimeName = \"Stand\", Time = 1, Frames = {{TexCoord = 0, SpriteOrigin = {x = 0, y = 0}}}}},"
    " Nodes = {{NodeName = \"Neck\", Positions = {{x = 0, y = 0, Order = 0}}}}}\n";

TEST(CharacterLoader, BadFilesAreLoggedAndLeaveNoCharacter)
{
    // A failing set file logs once for its own run and once more for the character file that asked
    // for it. A set file that merely declares nothing runs well, so only the outer line appears.
    // In the direction mismatch the body exists before the binding fails, so one character stays
    // and the cap is gone. The precompiled chunk is built with an explicit length of 12, or it
    // would end at its first zero byte.
    const std::vector<BadFile> cases = {
        {"syntax error",
         "Character{Ancestry = }\n",
         "",
         {"[Lua Info][string \"Bad.c\"]:1: unexpected symbol near '}'\n"},
         0},
        {"set without a name",
         characterOf("Bad.cs"),
         "CharacterSet{MaterialName = \"QorRig/Body\"}\n",
         {"[Lua Info]std::exception: 'unable to make cast'\n",
          "[Lua Info]std::runtime_error: 'unable to make cast'\n"},
         0},
        {"no CharacterSet call",
         characterOf("Bad.cs"),
         "local declared = false\n",
         {"[Lua Info]std::runtime_error: 'unable to make cast'\n"},
         0},
        {"direction mismatch",
         characterOf(Rig::BODY.setFile,
                     ", {Cs_group = \"General\", Cs_name = \"Bad.cs\", C_name = \"Cap\"}}, "
                     "Bindings = {{Child = \"Cap\", Parent = \"Body\", Child_node = \"Neck\", "
                     "Parent_node = \"Head\"}"),
         kFiveDirections,
         {"luaCharacter: invalid child Cap in Bad.c: child and parent direction size is different.",
          "[Lua Info]Unknown C++ exception\n"},
         1},
        {"precompiled chunk",
         std::string("\x1bLuaR\x00\x01\x04\x08\x04\x08\x00", 12),
         "",
         {"[Lua Info]Bad.c: precompiled chunks are refused\n"},
         0},
        {"io.open",
         "io.open(\"owned.txt\", \"w\")\n",
         "",
         {"[Lua Info][string \"Bad.c\"]:1: attempt to index global 'io' (a nil value)\n"},
         0},
    };
    for (const BadFile& bad : cases) {
        SCOPED_TRACE(bad.name);
        // Tables are kept by file name, and these cases share the names Bad.c and Bad.cs. A fresh
        // fixture per case keeps one case's table out of the next.
        CharacterFixture f;
        f.writeFile("Bad.c", bad.characterFile);
        if (!bad.setFile.empty()) {
            f.writeFile("Bad.cs", bad.setFile);
        }
        // The scripting system's start message carries the same prefix as the errors, so it would
        // break the exact comparison.
        f.log->clear();
        f.manager->loadCharacter("Bad", kGroup, "Bad.c", Kest::CharacterDataSerializer::kIndependent);
        EXPECT_EQ(luaLines(*f.log), bad.lines);
        EXPECT_EQ(f.manager->getNumCharacters(), bad.charactersLeft);
        EXPECT_EQ(f.manager->getCharacter("BadCap"), nullptr);
        expectGlobalsNil(*f.registry);
        EXPECT_TRUE(f.boxes.empty());
        // The state is still sound.
        EXPECT_EQ(f.registry->getSerializer().runBuffer("local t = {} t.x = 1", "check"), 0);
    }
}

// A figure of the rig's body with further parts of the rig's sets and the given bindings.
std::string figureOf(const std::vector<std::pair<std::string, const char*>>& parts,
                     const std::vector<std::vector<std::string>>& bindings)
{
    std::string text =
        "Character{Ancestry = \"Body\", Scale = 1, Parts = {{Cs_group = \"General\", Cs_name = \"" +
        std::string(Rig::BODY.setFile) + "\", C_name = \"Body\"}";
    for (const auto& part : parts) {
        text += ", {Cs_group = \"General\", Cs_name = \"" + std::string(part.second) + "\", C_name = \"" +
                part.first + "\"}";
    }
    text += "}, Bindings = {";
    for (const auto& b : bindings) {
        text += "{Child = \"" + b[0] + "\", Parent = \"" + b[1] + "\", Child_node = \"" + b[2] +
                "\", Parent_node = \"" + b[3] + "\"}, ";
    }
    return text + "}}\n";
}

// Files whose bindings would not make a tree of parts, or whose part would replace another:
// each is refused with one line naming the file and the part, and what is left can be
// placed, drawn, stripped of its equipment and destroyed.
TEST(CharacterLoader, BindingsThatWouldNotMakeATreeAreRefused)
{
    // A proper binding. Cases use it to set up a tree before the faulty one, or twice in a row.
    const std::vector<std::string> capOnBody = {"Cap", "Body", "Neck", "Head"};
    const struct {
        const char* file;
        std::string text;
        std::string line;
        std::size_t charactersLeft;
    } cases[] = {
        {"Self.c", figureOf({{"Cap", Rig::CAP.setFile}}, {{"Cap", "Cap", "Neck", "Neck"}}),
         "luaCharacter: invalid child Cap in Self.c: a part cannot be bound to itself.", 1},
        {"SelfRoot.c", figureOf({{"Cap", Rig::CAP.setFile}}, {capOnBody, {"Body", "Body", "Head", "Head"}}),
         "luaCharacter: invalid child Body in SelfRoot.c: a part cannot be bound to itself.", 0},
        {"Cycle.c",
         figureOf({{"Cap", Rig::CAP.setFile}, {"Weapon", Rig::WEAPON.setFile}},
                  {{"Weapon", "Cap", "Grip", "Neck"}, {"Cap", "Weapon", "Neck", "Grip"}}),
         "luaCharacter: invalid child Cap in Cycle.c: the part would be bound below itself.", 1},
        {"Loop.c", figureOf({{"Cap", Rig::CAP.setFile}}, {capOnBody, {"Body", "Cap", "Head", "Neck"}}),
         "luaCharacter: invalid child Body in Loop.c: the part would be bound below itself.", 0},
        {"Twice.c", figureOf({{"Cap", Rig::CAP.setFile}}, {capOnBody, capOnBody}),
         "luaCharacter: invalid child Cap in Twice.c: the part is bound already.", 1},
        {"TwoParents.c",
         figureOf({{"Cap", Rig::CAP.setFile}, {"Weapon", Rig::WEAPON.setFile}},
                  {{"Weapon", "Body", "Grip", "Hand"},
                   {"Cap", "Body", "Neck", "Head"},
                   {"Cap", "Weapon", "Neck", "Grip"}}),
         "luaCharacter: invalid child Cap in TwoParents.c: the part is bound already.", 2},
        {"Taken.c", figureOf({{"", Rig::CAP.setFile}}, {{"", "Body", "Neck", "Head"}}),
         "luaCharacter: part \"\" in Taken.c takes the name of part \"Body\"", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        CharacterFixture f;
        f.writeFile(c.file, c.text);
        f.log->clear();
        Kest::Character* root =
            f.manager->loadCharacter("Hostile", kGroup, c.file, Kest::CharacterDataSerializer::kIndependent);
        EXPECT_EQ(luaLines(*f.log), std::vector<std::string>({c.line, "[Lua Info]Unknown C++ exception\n"}));
        EXPECT_EQ(f.manager->getNumCharacters(), c.charactersLeft);
        // A root comes back exactly when something is left, so the caller can tell a damaged
        // figure from none.
        EXPECT_EQ(root != nullptr, c.charactersLeft > 0);
        expectGlobalsNil(*f.registry);
        if (root) {
            // What the game object does with a loaded figure, then its equipment taken off
            // the body's nodes as a new piece replaces it, then frames drawn.
            root->setPosition(Ogre::Vector3(5, 0, 5));
            root->updateBuffer("", "", 0);
            root->playAnime("Stand", 1, "Stand", 1.0f, -1);
            for (const char* node : {"Head", "Hand"}) {
                // Only TwoParents.c still has a piece here, the weapon at "Hand". In the other
                // cases the nodes are empty and nothing is taken off.
                if (Kest::Character* piece = root->getChild(node)) {
                    // The piece is unbound before it is destroyed, as when equipment is changed,
                    // so the body does not keep a child that is gone.
                    piece->getParent()->removeChild(piece);
                    f.manager->destroyCharacter(piece);
                }
            }
            EXPECT_EQ(f.manager->getNumCharacters(), 1u);
            root->setPosition(Ogre::Vector3(6, 0, 6));
            f.engine->Root().renderOneFrame(0.01f);
            f.engine->Root().renderOneFrame(0.01f);
        }
        // The kept table is refused again, and the line still names the file.
        f.log->clear();
        // The first load ran the file and turned the error into log lines. This one applies the
        // kept table without running the file, so the error reaches the caller as an exception.
        // The log line names the part and not the figure, so it reads the same for "Again".
        EXPECT_THROW(
            f.manager->loadCharacter("Again", kGroup, c.file, Kest::CharacterDataSerializer::kIndependent),
            std::runtime_error);
        EXPECT_TRUE(f.log->contains(c.line));
        expectGlobalsNil(*f.registry);
        EXPECT_TRUE(f.boxes.empty());
    }
}

TEST(CharacterLoader, AMissingSetFileShowsItsBoxAndAMissingCharacterFileRaises)
{
    CharacterFixture f;
    f.writeFile("Lost.c", characterOf("Missing.cs"));
    f.manager->loadCharacter("Lost", kGroup, "Lost.c", Kest::CharacterDataSerializer::kIndependent);
    // A missing set file is reported in one box and the load returns, whereas a missing character
    // file throws to the caller.
    EXPECT_EQ(f.boxes, std::vector<std::string>({"cs file not found:Missing.cs"}));
    EXPECT_EQ(f.manager->getNumCharacters(), 0u);
    EXPECT_THROW(f.manager->loadCharacter("Nobody", kGroup, "Nobody.c", "INDEPENDENT_CHARACTER"),
                 Ogre::FileNotFoundException);
    // Names that would leave the resource folders are never looked up.
    EXPECT_THROW(f.manager->loadCharacter("Out", kGroup, "../files/Lost.c", "INDEPENDENT_CHARACTER"),
                 Ogre::FileNotFoundException);
    expectGlobalsNil(*f.registry);
}

TEST(CharacterLoader, ABadKeptTableFailsInsideAProtectedCallAndTheStateStaysSound)
{
    CharacterFixture f;
    // The table is kept before it is read: its first run fails part-way, and so does every
    // later application.
    f.writeFile("Half.cs", "CharacterSet{Name = \"Half\", MaterialName = \"QorRig/Body\"}\n");
    f.log->clear();
    // The set file is loaded directly and not from inside a character file, so there is one line
    // here and not the two of "set without a name" above.
    EXPECT_EQ(f.manager->createCharacterFromFile("A", kGroup, "Half.cs", Ogre::Vector3::ZERO, "Stand",
                                                 Ogre::Radian(0), 1, 0, 0),
              nullptr);
    EXPECT_EQ(luaLines(*f.log),
              std::vector<std::string>({"[Lua Info]std::exception: 'unable to make cast'\n"}));
    EXPECT_TRUE(f.registry->getSerializer().isCharacterSetCached("Half.cs"));
    // A fresh manager has no set from this file yet and has to apply the kept table, which fails
    // again without opening the file.
    Kest::CharacterManager* other = f.registry->createManager("Other", &f.scene());
    EXPECT_THROW(other->createCharacterFromFile("B", kGroup, "Half.cs", Ogre::Vector3::ZERO, "Stand",
                                                Ogre::Radian(0), 1, 0, 0),
                 std::runtime_error);
    EXPECT_EQ(f.opens.count("Half.cs"), 1);
    expectGlobalsNil(*f.registry);
    // The manager whose call has just thrown still loads a good figure.
    ASSERT_NE(loadHero(*other), nullptr);
}

TEST(CharacterLoader, ANestedSetLoadHandsTheManagerBackToTheRestOfTheRun)
{
    CharacterFixture f;
    // The first call loads the cap's set file from inside this run; the second still finds
    // its manager.
    const std::string figure = "Character{Ancestry = \"Body\", Scale = 1, Parts = {{Cs_group = \"General\","
                               " Cs_name = \"QorRig_Cap.cs\", C_name = \"Body\"}}}\n";
    // Two Character calls in one file. If the nested set load cleared the context globals instead
    // of putting them back, the second call would find no manager.
    f.writeFile("Twice.c", figure + figure);
    f.log->clear();
    Kest::Character* twice =
        f.manager->loadCharacter("Twice", kGroup, "Twice.c", Kest::CharacterDataSerializer::kIndependent);
    EXPECT_NE(twice, nullptr);
    EXPECT_TRUE(luaLines(*f.log).empty());
    // Both calls give their body the name "Twice", so the second replaces the first. The count in
    // the set shows that the first one left its set as well and not just the manager's list.
    EXPECT_EQ(f.manager->getNumCharacters(), 1u);
    EXPECT_EQ(f.manager->getCharacterSet(Rig::CAP.setName)->getNumCharacters(), 1u)
        << "the first one was replaced";
    expectGlobalsNil(*f.registry);
}

TEST(CharacterLoader, TheScriptingStateIsASandbox)
{
    CharacterFixture f;
    Kest::CharacterDataSerializer& lua = f.registry->getSerializer();
    // runBuffer returns 0 when the script ran through and 1 when it failed or was stopped. An
    // empty script counts as a success.
    EXPECT_EQ(lua.runBuffer("", "empty"), 0);
    // The first assert lists what a data file must not reach: loading code, files, the system, and
    // the means to define classes or metatables. The second shows that the plain string, table and
    // math functions are still there.
    EXPECT_EQ(
        lua.runBuffer("assert(dofile == nil and loadfile == nil and load == nil and loadstring == nil"
                      " and require == nil and io == nil and os == nil and package == nil and debug == nil"
                      " and setmetatable == nil and class == nil and property == nil and super == nil)"
                      " assert(string.format and table.insert and math.floor and pairs)",
                      "sandbox"),
        0);
    f.log->clear();
    // Level 0 keeps Lua from putting the position before the message, so the line is just the
    // text.
    EXPECT_EQ(lua.runBuffer("error('boom', 0)", "raise"), 1);
    EXPECT_EQ(luaLines(*f.log), std::vector<std::string>({"[Lua Info]boom\n"}));
    // "CharacterSet" and "Character" ignore what is not a table.
    f.log->clear();
    EXPECT_EQ(lua.runBuffer("CharacterSet('x') Character(5)", "ignored"), 0);
    EXPECT_TRUE(luaLines(*f.log).empty());
}

// A data file that loops or grows is stopped with one line; the next file loads.
TEST(CharacterLoader, AFileThatLoopsOrGrowsIsStoppedAndTheNextOneLoads)
{
    EngineTest::ScratchFolder scratch;
    // The log manager and the capture are declared before the registry, so they outlive it: the
    // scripting system logs both when it starts and when it shuts down.
    Ogre::LogManager logs;
    logs.createLog("characters.log", true, false, true);
    EngineTest::LogCapture capture;
    Kest::CharacterManagerRegistry registry;
    Kest::CharacterDataSerializer& lua = registry.getSerializer();
    // A loop runs past its budget of instructions, a growing table past the memory cap; on a
    // slow machine either may run past its time first.
    const std::string loop = "[Lua Info]stopped a script: it ran ";
    // A shorter beginning than the loop's, so it matches a stop by memory and a stop by time
    // alike.
    const std::string memory = "[Lua Info]stopped a script: it ";
    const struct {
        const char* what;
        const char* file;
        // A reference to one of the two strings above, which must outlive the table.
        const std::string& line;
    } floods[] = {
        {"a loop", "while true do end", loop},
        {"a loop that catches the stop", "while true do pcall(function() while true do end end) end", loop},
        {"a table that grows", "local t = {} local i = 0 while true do i = i + 1 t[i] = i end", memory},
        {"a global table that grows", "grown = {} local i = 0 while true do i = i + 1 grown[i] = i end",
         memory},
    };
    for (const auto& flood : floods) {
        SCOPED_TRACE(flood.what);
        capture.clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(lua.runBuffer(flood.file, "flood"), 1);
        std::cout
            << flood.what << ": stopped after "
            << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count()
            << " ms, peak " << (lua.getLimits().peak() >> 10) << " KiB" << std::endl;
        EXPECT_EQ(capture.count(flood.line), 1u) << capture.text();
        // The peak may touch the cap but not pass it, as an allocation beyond it is refused and
        // not merely noticed later.
        EXPECT_LE(lua.getLimits().peak(), Kest::LuaLimits::kMemoryCap);
        // Limits count per run: after a stop, an ordinary file with a table of a thousand entries
        // gets through. After the last case it does so while "grown" still holds its memory.
        EXPECT_EQ(lua.runBuffer("local t = {} for i = 1, 1000 do t[i] = i end CharacterSet(5)", "next"), 0);
    }
    // A table kept by a file holds its memory, but outside a run the loader never runs out:
    // its own lookups work.
    EXPECT_FALSE(lua.isGlobalNil("grown"));
    // Dropping the global takes a run of its own, which must succeed although the memory is still
    // held when it starts.
    EXPECT_EQ(lua.runBuffer("grown = nil", "release"), 0);
}

// What would run outside the bounds: a finalizer of the binding library's classes (the
// collector runs it with the count hook off), and xpcall's handler (run before the failed
// call unwinds, hook off). A file that tries either ends within the budget, logged, and the
// next file loads.
TEST(CharacterLoader, NothingAFileLeavesRunsOutsideItsBounds)
{
    EngineTest::ScratchFolder scratch;
    Ogre::LogManager logs;
    logs.createLog("characters.log", true, false, true);
    EngineTest::LogCapture capture;
    Kest::CharacterManagerRegistry registry;
    Kest::CharacterDataSerializer& lua = registry.getSerializer();
    // The first file fails at its opening line, because the function that would define a class is
    // not there. The second is stopped like any loop, handler included. In the third, getmetatable
    // gives a boolean and not the table that strings share, so rawset has nothing to write to.
    const struct {
        const char* what;
        const char* file;
        const char* line;
    } hostiles[] = {
        {"a class whose finalizer loops",
         "class 'Evil'\n"
         "function Evil:__finalize() while true do end end\n"
         "for i = 1, 100 do Evil() end collectgarbage() collectgarbage()\n"
         "CharacterSet{Name = 'AfterEvil'}",
         "[Lua Info][string \"evil\"]:1: attempt to call global 'class' (a nil value)"},
        {"xpcall's handler that loops",
         "xpcall(function() while true do end end, function() while true do end end)",
         "[Lua Info]stopped a script: it ran "},
        {"a finalizer for strings", "rawset(getmetatable(''), '__gc', function() while true do end end)",
         "[Lua Info][string \"evil\"]:1: bad argument #1 to 'rawset' (table expected, got boolean)"},
    };
    for (const auto& hostile : hostiles) {
        SCOPED_TRACE(hostile.what);
        capture.clear();
        const auto start = std::chrono::steady_clock::now();
        // The chunk name "evil" is part of the expected lines, as Lua puts it before its own
        // messages.
        EXPECT_EQ(lua.runBuffer(hostile.file, "evil"), 1);
        // Finalizers run when the collector does, perhaps long after the file has ended. Two full
        // collections in a run of their own bring up whatever the file left behind, inside the
        // measured time.
        EXPECT_EQ(lua.runBuffer("collectgarbage() collectgarbage()", "collect"), 0);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::cout << hostile.what << ": " << ms << " ms, peak " << (lua.getLimits().peak() >> 10) << " KiB"
                  << std::endl;
        // Two runs may each use the whole time budget, with a second to spare. With the 2000 ms
        // that the stop message names, this is 5000 ms.
        EXPECT_LT(ms, 2.0 * Kest::LuaLimits::kTimeBudget.count() + 1000.0);
        EXPECT_EQ(capture.count(hostile.line), 1u) << capture.text();
        EXPECT_EQ(lua.runBuffer("local t = {} for i = 1, 1000 do t[i] = i end CharacterSet(5)", "next"), 0);
    }
}

// One library call of a file runs whole between two looks of the count hook: a pattern that
// backtracks, a string made of two billion pieces, a sort comparing long strings. Each is
// refused before it starts, or stopped as it goes, with one line; the next file loads.
TEST(CharacterLoader, EverySingleCallOfAFileIsBoundedAndTheNextFileLoads)
{
    EngineTest::ScratchFolder scratch;
    Ogre::LogManager logs;
    logs.createLog("characters.log", true, false, true);
    EngineTest::LogCapture capture;
    Kest::CharacterManagerRegistry registry;
    Kest::CharacterDataSerializer& lua = registry.getSerializer();
    // One string just under the 1048576 bytes that string.rep allows, referred to 20000 times. It
    // takes little memory, but comparing two equal strings reads them to the end, so fewer than a
    // hundred comparisons pass the sort's bound of 100000000 bytes.
    const std::string longStrings =
        "local s = string.rep('x', 1048575) local t = {} for i = 1, 20000 do t[i] = s end ";
    // The empty string repeated has no length, yet it is refused for the number of its pieces.
    // 2^19 + 1 letters and 2^19 separators make 1048577 bytes, one more than allowed. The sort
    // with a function of the file's own is not measured beforehand; the time limit stops it as it
    // goes. The last file would be valid Lua, but its blanks and the six characters before them
    // put it over the length bound.
    const struct {
        const char* what;
        // A string of its own, because two of the files are put together at run time.
        std::string file;
        const char* line;
    } hostiles[] = {
        {"a pattern that backtracks", "string.find(string.rep('a', 40), string.rep('a*', 40) .. 'b')",
         "string.find: the pattern could take too long on a subject of 40 bytes"},
        {"a backtracking pattern through a method",
         "local s = string.rep('a', 3000) s:match(string.rep('(a-)', 20) .. 'b')",
         "string.match: the pattern could take too long on a subject of 3000 bytes"},
        {"gmatch that backtracks",
         "for m in string.gmatch(string.rep('a', 30), string.rep('a*', 30) .. 'b') do end",
         "string.gmatch: the pattern could take too long on a subject of 30 bytes"},
        {"gsub over a long subject", "string.gsub(string.rep('ab', 500000), '(.-)b', '%1')",
         "string.gsub: the pattern could take too long on a subject of 1000000 bytes"},
        {"two billion empty pieces", "local s = string.rep('', 2^31 - 1)",
         "string.rep: the result would pass 1048576 bytes"},
        {"pieces joined by separators", "local s = string.rep('x', 2^19 + 1, ',')",
         "string.rep: the result would pass 1048576 bytes"},
        {"a sort of long strings", longStrings + "table.sort(t)",
         "table.sort: the comparisons would read more than 100000000 bytes"},
        {"a sort of long strings by a function",
         longStrings + "table.sort(t, function(a, b) return a < b end)",
         "[Lua Info]stopped a script: it ran longer than its 2000 ms"},
        {"a file too long to read", "x = 1 " + std::string(Kest::LuaDataProcesser::kMaxChunkBytes, ' '),
         "big: longer than the 1048576 bytes a data file may have"},
    };
    for (const auto& hostile : hostiles) {
        SCOPED_TRACE(hostile.what);
        capture.clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(lua.runBuffer(hostile.file, "big"), 1);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::cout << hostile.what << ": " << ms << " ms, peak " << (lua.getLimits().peak() >> 10) << " KiB"
                  << std::endl;
        // The entries leave out what Lua and the logger put before the message, so a match
        // anywhere in a line counts.
        EXPECT_EQ(capture.count(hostile.line), 1u) << capture.text();
        EXPECT_LE(lua.getLimits().peak(), Kest::LuaLimits::kMemoryCap);
        EXPECT_EQ(lua.runBuffer("local t = {} for i = 1, 1000 do t[i] = i end CharacterSet(5)", "next"), 0);
    }
    // What the game's files and an honest script do is left alone.
    capture.clear();
    // The same library functions with modest input: sort, rep with a separator, match and gmatch
    // through the method form, and a plain find. The bounds must not change their results.
    EXPECT_EQ(lua.runBuffer(
                  "local t = {'b', 'c', 'a'} table.sort(t) assert(table.concat(t) == 'abc')"
                  " assert(('x'):rep(3, '-') == 'x-x-x') assert(('key=value'):match('(%w+)=(%w+)') == 'key')"
                  " local n = 0 for w in ('a b c'):gmatch('%a') do n = n + 1 end assert(n == 3)"
                  " assert(('a.b'):find('.', 1, true) == 2)",
                  "honest"),
              0)
        << capture.text();
}

// A data file of the loader's own reading: one too long to be a character file is read no
// further than the bound and refused with its line; no part of it is built.
TEST(CharacterLoader, AFileTooLongForACharacterIsRefusedUnread)
{
    CharacterFixture f;
    // The first line alone would be a valid call, and a row of dashes is a Lua comment, so nothing
    // but the length can refuse this file.
    f.writeFile("Huge.c", "Character{Ancestry = 'Body', Scale = 1}\n" +
                              std::string(4 * Kest::LuaDataProcesser::kMaxChunkBytes, '-'));
    f.log->clear();
    f.manager->loadCharacter("Huge", kGroup, "Huge.c", Kest::CharacterDataSerializer::kIndependent);
    EXPECT_EQ(
        luaLines(*f.log),
        std::vector<std::string>({"[Lua Info]Huge.c: longer than the 1048576 bytes a data file may have\n"}));
    EXPECT_EQ(f.manager->getNumCharacters(), 0u);
    expectGlobalsNil(*f.registry);
}

// On a clock that never advances only the instructions stop a file's loop, counted as the
// interpreter runs them.
TEST(CharacterLoader, AStoppedClockLeavesTheInstructionsToStopALoopAtItsBudget)
{
    // Puts in a clock that stands still, so the time limit cannot be reached. It registers no
    // functions of its own, because the loop needs just the base state.
    struct Frozen : Kest::LuaDataProcesser {
        explicit Frozen(const Kest::LuaLimits::Budget& budget)
            : LuaDataProcesser(budget, [] { return std::chrono::nanoseconds(0); })
        {
        }
        void registerFunctions(lua_State*) override {}
    };
    EngineTest::ScratchFolder scratch;
    Ogre::LogManager logs;
    logs.createLog("characters.log", true, false, true);
    EngineTest::LogCapture capture;
    Kest::LuaLimits::Budget budget;
    // The other limits keep their defaults.
    budget.instructions = 2'000'000;
    Frozen lua(budget);
    // "rounds" is a global so that it outlives the stopped run and can be read afterwards.
    EXPECT_EQ(lua.runBuffer("rounds = 0 while true do rounds = rounds + 1 end", "loop"), 1);
    EXPECT_EQ(capture.count("[Lua Info]stopped a script: it ran past its budget of 2000000 instructions"), 1u)
        << capture.text();
    // The count the file reached, read back by a file of its own: a few instructions a round.
    EXPECT_EQ(lua.runBuffer("assert(rounds > 2000000 / 8 and rounds < 2000000 / 2, rounds)", "check"), 0)
        << capture.text();
}

TEST(CharacterLoader, TheProcessorLogsItsStartAndEnd)
{
    EngineTest::ScratchFolder scratch;
    Ogre::LogManager logs;
    logs.createLog("characters.log", true, false, true);
    EngineTest::LogCapture capture;
    {
        Kest::CharacterManagerRegistry registry;
    }
    std::vector<std::string> lines;
    for (const auto& line : capture.lines()) {
        lines.push_back(line.text);
        EXPECT_EQ(line.level, Ogre::LML_NORMAL);
    }
    EXPECT_EQ(lines, std::vector<std::string>({"[Lua Info]Scripting system started.",
                                               "[Lua Info]Shutting down scripting system."}));
}

} // namespace
