// The battle player in the whole client under the test display: the test game server plays
// the generated live battle over the client's real connection, or the client loads the
// generated replay file; frames step a fixed 0.125 s, and what the battle fires is recorded
// by subscribing and compared with a trace worked out by hand from the battle's description.
// Then what the player sees (a screenshot after 3 s), the camera keys, entering and leaving
// battles, and batches that are broken on purpose.
#include "GameUnderTest.h"

#include "BattleController.h"
#include "BattleStream.h"
#include "CameraControl.h"
#include "CharacterRig.h"
#include "ChatTab.h"
#include "ChatUI.h"
#include "Director.h"
#include "FastTextManager.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GameEntity.h"
#include "GameEntityManager.h"
#include "GuideUI.h"
#include "InputManager.h"
#include "Marshaling.h"
#include "Particles/ParticleSystem.h"
#include "Particles/ParticleSystemManager.h"
#include "QorTestSupport.h"
#include "ReplaySerializer.h"
#include "TerraSceneManager.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <Ogre.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using QorTools::ServerScript;

constexpr float kStep = 0.125f;
// The request a test sends once it listens; the generated script waits for it.
constexpr int kMarker = 30002;

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A trace file: its lines without comments and blank lines, "@include <file>" read in place.
std::vector<std::string> readTrace(const std::string& name)
{
    std::vector<std::string> lines;
    const std::string text = readBytes(QOR_BATTLE_DESCRIPTION_DIR "/" + name);
    if (text.empty()) {
        ADD_FAILURE() << "no trace " << name;
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line.rfind("@include ", 0) == 0) {
            const std::vector<std::string> more = readTrace(line.substr(9));
            lines.insert(lines.end(), more.begin(), more.end());
        } else {
            lines.push_back(line);
        }
    }
    return lines;
}

std::string valueText(const PropertyValue& value)
{
    char buffer[64];
    switch (value.type()) {
    case 1:
        std::snprintf(buffer, sizeof buffer, "%" PRId64, static_cast<std::int64_t>(value.getInteger()));
        return buffer;
    case 2:
        std::snprintf(buffer, sizeof buffer, "%.10g", value.getDouble());
        return buffer;
    case 3:
        return value.getString();
    default:
        return "(empty)";
    }
}

std::string argb(const CEGUI::Colour& colour)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08X", static_cast<unsigned>(colour.getARGB()));
    return buffer;
}

// Records the battle's events as trace lines, stamped with the battle clock, and the
// rising texts that appear, read after each frame.
struct TraceRecorder : SafeSubscriber {
    struct Rule {
        const char* event;
        // The keys written; none: all.
        std::vector<std::string> keys;
        // Only events whose key holds this text (the effect manager fires the same event
        // for the skills' own effects).
        const char* onlyKey = nullptr;
        const char* onlyValue = nullptr;
    };

    TraceRecorder()
    {
        for (const Rule& rule : rules()) {
            subscribeEvent(rule.event, &TraceRecorder::onEvent);
        }
    }
    static const std::vector<Rule>& rules()
    {
        static const std::vector<Rule> table = {
            {"Logic_IS_BATTLE_LIVE", {}},
            {"Logic_BattleBegin", {}},
            {"_p_20", {}},
            {"UI_UpdateMyRoleIDInBattle", {}},
            {"UI_BattleFieldInfoUIShow", {}},
            {"UI_BattleFieldInfoAlliesData", {}},
            {"UI_BattleFieldInfoEnemiesData", {}},
            {"UI_BattleFieldInfoSetBattleFieldBar", {}},
            {"_p_56", {}},
            {"UI_UpdateCharState", {}},
            {"Logic_Add_A_New_Skill", {"FlightEffectType", "From", "Name", "To"}},
            {"Logic_STOP_OriginEffect", {}},
            {"Logic_DO_FlightEffect", {}},
            {"Logic_DO_TargetEffect", {}},
            {"Logic_STOP_RepeatEffect", {}},
            {"Logic_STOP_TargetEffect", {}},
            {"Logic_Add_A_New_Buff", {}},
            {"Logic_UpdateEffect", {}, "SourceName", "trap"},
            {"Logic_EntityDead", {}},
            {"ClientSystemMsg", {}},
            {"Logic_Battle_Finish", {}},
        };
        return table;
    }
    static std::string clock()
    {
        Game* game = Game::getSingletonPtr();
        return game ? std::to_string(game->getBattleTime()) : "?";
    }
    int onEvent(const std::string& name, const DynamicProperty& args)
    {
        const Rule& rule =
            *std::find_if(rules().begin(), rules().end(), [&](const Rule& r) { return name == r.event; });
        if (rule.onlyKey && (!args.isExist(rule.onlyKey) || valueText(args.get(rule.onlyKey)) != rule.onlyValue)) {
            return 0;
        }
        std::string line = clock() + " " + name;
        for (const auto& entry : args) {
            if (rule.keys.empty() || std::count(rule.keys.begin(), rule.keys.end(), entry.first)) {
                line += " " + entry.first + "=" + valueText(entry.second);
            }
        }
        if (name == "UI_UpdateCharState" && !playersStateChange(args, line)) {
            return 0;
        }
        lines.push_back(line);
        return 0;
    }
    // The player's state changes have the id and one pair of values. Each entity also
    // announces every change of its properties under the same name: the tables the
    // combatants appear with, their marks, and the player's change once merged, right after
    // the player fired it. Those echoes are the world's, and they are left out.
    bool playersStateChange(const DynamicProperty& args, const std::string& line)
    {
        const bool hp = args.isExist("CharHP") && args.isExist("CharMaxHP");
        const bool mp = args.isExist("CharMP") && args.isExist("CharMaxMP");
        if (!args.isExist("CharID") || args.size() != 3 || hp == mp) {
            return false;
        }
        const bool echo = lastStateKept && line == lastState;
        lastState = line;
        lastStateKept = !echo;
        return !echo;
    }
    // The rising texts that were not there after the frame before.
    void noteRisingTexts()
    {
        FastTextManager* texts = FastTextManager::getSingletonPtr();
        if (!texts) {
            return;
        }
        std::set<CEGUI::Window*> now;
        for (const auto& [window, text] : texts->getTexts()) {
            now.insert(window);
            if (seenTexts.count(window)) {
                continue;
            }
            char scales[64];
            std::snprintf(scales, sizeof scales, "scale=%g peak=%g", text.baseScale, text.peakScale);
            const CEGUI::Font* font = window->getFont();
            lines.push_back(clock() + " RiseText text=" + text.text.c_str() +
                            " font=" + (font ? font->getName().c_str() : "(none)") + " " + scales +
                            " colours=" + argb(text.colours.d_top_left) + "," + argb(text.colours.d_top_right) +
                            "," + argb(text.colours.d_bottom_left) + "," + argb(text.colours.d_bottom_right));
        }
        seenTexts = now;
    }

    std::vector<std::string> lines;
    std::set<CEGUI::Window*> seenTexts;
    std::string lastState;
    bool lastStateKept = false;
};

// Counts one event.
struct Counter : SafeSubscriber {
    explicit Counter(const std::string& name) { subscribeEvent(name, &Counter::onEvent); }
    int onEvent(const std::string&, const DynamicProperty&)
    {
        ++count;
        return 0;
    }
    int count = 0;
};

// The messages of a script's "bag" lines.
std::vector<DynamicProperty> scriptBags(const std::vector<std::string>& lines)
{
    std::vector<DynamicProperty> bags;
    for (const std::string& line : lines) {
        if (line.rfind("bag ", 0) == 0) {
            DynamicProperty bag;
            bag.unmarshaling(line.substr(line.find(' ', 4) + 1));
            bags.push_back(bag);
        }
    }
    return bags;
}

class BattlePlaybackTest : public ::testing::Test, protected GameUnderTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startGame({"Qor battle playback test", 1000, 700, "GUI/lua_scripts", "lua_scripts"},
                                          "BattlePlaybackSheet"));
        // The skills' particle templates join the world's group, read as it starts.
        Ogre::ResourceGroupManager::getSingleton().addResourceLocation(QOR_MEDIA_DIR "/Particles", "FileSystem",
                                                                       kWorldContent);
        addWorldContent(QOR_CONTENT_DIR);
        // A player past the newcomer's guide: its picture would stand over the battle.
        settings->roleConfig.set(GuideUI::kCountKey, PropertyValue(static_cast<std::int64_t>(GuideUI::kShows)));
    }
    void TearDown() override
    {
        recorder.reset();
        stopGame();
    }

    // One frame of `seconds` of frame time; the queued events follow it.
    void frame(float seconds)
    {
        steppedMs += static_cast<std::int64_t>(seconds * 1000.0f);
        engine->Root().renderOneFrame(seconds);
        window->pumpMessages();
        events->dispatchQueued();
        if (recorder) {
            recorder->noteRisingTexts();
        }
    }
    // Frames that take no frame time (the battle clock stands) until the condition holds;
    // false after 20 seconds.
    bool holdUntil(const std::function<bool()>& done)
    {
        return QorTest::waitFor(
            [&] {
                if (done()) {
                    return true;
                }
                frame(0.0f);
                return false;
            },
            std::chrono::seconds(20));
    }
    // Steps until the battle clock reaches the time (ms).
    void stepUntilClock(Game::Milliseconds until)
    {
        for (int i = 0; i < 2000 && Game::getSingleton().getBattleTime() < until; ++i) {
            frame(kStep);
        }
    }
    static ReplaySerializerImpl_v1_0* player()
    {
        Game* game = Game::getSingletonPtr();
        if (!game || !game->director || !game->inBattle()) {
            return nullptr;
        }
        auto* battle = dynamic_cast<BattleController*>(game->director->getControllers().back().get());
        ReplaySerializer* front = battle ? battle->getReplaySerializer() : nullptr;
        return front ? dynamic_cast<ReplaySerializerImpl_v1_0*>(front->getPlayer()) : nullptr;
    }
    static GameEntity* combatant(std::int64_t id)
    {
        ReplaySerializerImpl_v1_0* p = player();
        GameEntityManager* entities = p ? p->getEntityManager() : nullptr;
        return entities ? entities->getGameEntity(id) : nullptr;
    }

    // Rising texts live and fade by the stepped frames: on the wall clock a slow or loaded
    // run would see them faded before the frame that shows them is grabbed.
    void textsLiveByFrames()
    {
        ASSERT_NE(FastTextManager::getSingletonPtr(), nullptr);
        FastTextManager::getSingleton().setClock([this] { return steppedMs; });
    }
    // Admitted by the generated script, the own role known; then listening, the live battle
    // arrives whole while the clock stands.
    void startLiveBattle()
    {
        ASSERT_TRUE(ServerScript::readFile(QOR_BATTLE_SCRIPT, scriptLines));
        const std::vector<DynamicProperty> bags = scriptBags(scriptLines);
        double ownRole = 0.0;
        int batches = 0;
        for (const DynamicProperty& bag : bags) {
            const Integer number = bag.get("0").getInteger();
            batches += number == 501;
            if (number == 61) {
                ownRole = bag.get("RoleID").getDouble();
            }
        }
        ASSERT_GT(batches, 1);
        ASSERT_NE(ownRole, 0.0);
        Game& game = admit(scriptLines);
        ASSERT_NO_FATAL_FAILURE(textsLiveByFrames());
        ASSERT_TRUE(holdUntil([&] { return game.role.RoleID == ownRole; }));
        recorder = std::make_unique<TraceRecorder>();
        Counter received("_p_501");
        DynamicProperty marker;
        marker.set("0", PropertyValue(kMarker));
        processor->send(marker);
        ASSERT_TRUE(holdUntil([&] { return received.count == batches && !sent(43).empty(); }))
            << received.count << " of " << batches << " batches";
        ASSERT_NE(player(), nullptr) << "the battle controller makes the player";
    }
    // Admitted, then the generated replay loaded as the replay download hands it on.
    void loadReplay(bool record)
    {
        if (!Game::getSingletonPtr()) {
            admit({"bag 1 DP:0|6|int:39|"});
        }
        ASSERT_NO_FATAL_FAILURE(textsLiveByFrames());
        if (record) {
            recorder = std::make_unique<TraceRecorder>();
        }
        const std::string replay = readBytes(QOR_BATTLE_REPLAY);
        ASSERT_FALSE(replay.empty());
        DynamicProperty load;
        load.set("1", PropertyValue(replay));
        events->fireEvent("Test_Load_Offline_replay", load, true);
        ASSERT_NE(player(), nullptr);
    }
    void expectTrace(const std::string& golden)
    {
        const std::vector<std::string> expected = readTrace(golden);
        const std::vector<std::string>& got = recorder->lines;
        std::size_t same = 0;
        while (same < expected.size() && same < got.size() && expected[same] == got[same]) {
            ++same;
        }
        if (same == expected.size() && same == got.size()) {
            return;
        }
        std::ostringstream report;
        report << "the trace differs from " << golden << " at line " << same + 1 << "\n  expected: "
               << (same < expected.size() ? expected[same] : "(end)")
               << "\n  got:      " << (same < got.size() ? got[same] : "(end)") << "\nwhole trace:\n";
        for (const std::string& line : got) {
            report << "  " << line << "\n";
        }
        ADD_FAILURE() << report.str();
    }
    // The game window's picture, kept beside the build under the name.
    Ogre::Image screenshot(const std::string& name)
    {
        frame(0.0f);
        frame(0.0f);
        const std::string file = QOR_INSTALL_ROOT "/" + name;
        engine->GetWindow().writeContentsToFile(file);
        const std::string bytes = readBytes(file);
        if (bytes.empty()) {
            throw std::runtime_error("no picture " + file);
        }
        Ogre::DataStreamPtr stream(
            new Ogre::MemoryDataStream(const_cast<char*>(bytes.data()), bytes.size(), false, true));
        Ogre::Image image;
        image.load(stream, "png");
        return image;
    }

    std::vector<std::string> scriptLines;
    std::unique_ptr<TraceRecorder> recorder;
    std::int64_t steppedMs = 0;
};

TEST_F(BattlePlaybackTest, TheLiveBattleFollowsItsHandWrittenTrace)
{
    ASSERT_NO_FATAL_FAILURE(startLiveBattle());
    stepUntilClock(6000);
    expectTrace("battle-live.trace");

    const std::vector<DynamicProperty> kinds = sent(43);
    ASSERT_EQ(kinds.size(), 1u) << "the scene kind goes once";
    EXPECT_EQ(kinds[0].get("1").getString(), "battle");
    EXPECT_TRUE(script->failures().empty()) << ::testing::PrintToString(script->failures());
    EXPECT_EQ(script->completedRuns(), 1);

    ReplaySerializerImpl_v1_0* p = player();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->isLive());
    EXPECT_EQ(p->queuedMessages(), 0u) << "every message played, the unknown one dropped";
    EXPECT_EQ(p->selfForce(), "1");
    EXPECT_EQ(p->myRoleId(), 0.0) << "a live battle takes the own role from the role data";
}

TEST_F(BattlePlaybackTest, TheReplayPlaysTheSameBattleOnItsOwnClock)
{
    ASSERT_NO_FATAL_FAILURE(loadReplay(true));
    ReplaySerializerImpl_v1_0* p = player();
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->isLive());
    EXPECT_EQ(Game::getSingleton().getBattleTime(), -5000) << "five seconds before the start";
    stepUntilClock(6000);
    expectTrace("battle-replay.trace");
    EXPECT_EQ(p->myRoleId(), 5005.0) << "the role of the first combatant of force 1";
    EXPECT_EQ(p->queuedMessages(), 0u);
}

// The screen: the combatants, their rising texts and effects, the strip of the battle field
// and the battle log in the chat, 3 s into the live battle; then F2 and Space.
TEST_F(BattlePlaybackTest, ThreeSecondsInThePlayerSeesTheBattle)
{
    ASSERT_NO_FATAL_FAILURE(startLiveBattle());
    stepUntilClock(3000);
    Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
    const Ogre::Image shot = screenshot("battle-playback-3s.png");
    const int width = static_cast<int>(shot.getWidth());
    const int height = static_cast<int>(shot.getHeight());
    const auto pixel = [&](int x, int y) {
        return shot.getColourAt(static_cast<std::uint32_t>(std::clamp(x, 0, width - 1)),
                                static_cast<std::uint32_t>(std::clamp(y, 0, height - 1)), 0);
    };
    // Pixels of the area that come within `slack` of the colour.
    const auto countNear = [&](const CEGUI::Rectf& area, const Ogre::ColourValue& colour, float slack) {
        int found = 0;
        for (int y = static_cast<int>(area.top()); y < static_cast<int>(area.bottom()); ++y) {
            for (int x = static_cast<int>(area.left()); x < static_cast<int>(area.right()); ++x) {
                const Ogre::ColourValue c = pixel(x, y);
                found += std::abs(c.r - colour.r) < slack && std::abs(c.g - colour.g) < slack &&
                         std::abs(c.b - colour.b) < slack;
            }
        }
        return found;
    };

    // Each combatant's figure, in the rig's body colours, stands above its feet; the same
    // box on empty ground a little north holds far fewer of them (the ground has greens
    // and browns of its own).
    const auto bodyPixels = [&](const Ogre::Vector3& point) {
        CEGUI::UVector2 feet;
        EXPECT_TRUE(FastTextManager::projectToScreen(point, feet));
        const float x = feet.d_x.d_offset + feet.d_x.d_scale * width;
        const float y = feet.d_y.d_offset + feet.d_y.d_scale * height;
        const CEGUI::Rectf around(x - 40, y - 90, x + 40, y + 10);
        int body = 0;
        for (const auto& rgb : QorContent::CharacterRig::BODY_COLOURS) {
            body += countNear(around, Ogre::ColourValue(rgb.r / 255.0f, rgb.g / 255.0f, rgb.b / 255.0f), 0.12f);
        }
        return body;
    };
    for (const std::int64_t id : {101, 102, 201}) {
        SCOPED_TRACE(id);
        GameEntity* figure = combatant(id);
        ASSERT_NE(figure, nullptr);
        const int here = bodyPixels(figure->getPosition());
        const int ground = bodyPixels(figure->getPosition() + Ogre::Vector3(0, 0, -250));
        EXPECT_GT(here, ground + 200) << "no figure: " << here << " body pixels, " << ground << " on the ground";
    }

    // Rising texts over the combatants, drawn in their colours.
    FastTextManager* texts = FastTextManager::getSingletonPtr();
    ASSERT_NE(texts, nullptr);
    ASSERT_FALSE(texts->getTexts().empty());
    int drawnTexts = 0;
    std::ostringstream seen;
    for (const auto& [window, text] : texts->getTexts()) {
        const CEGUI::Colour top = text.colours.d_top_left;
        const CEGUI::Rectf area = window->getUnclippedOuterRect().get();
        const int inColour =
            countNear(area, Ogre::ColourValue(top.getRed(), top.getGreen(), top.getBlue()), 0.15f);
        drawnTexts += window->isEffectiveVisible() && inColour > 3;
        seen << "\n  \"" << text.text.c_str() << "\" visible " << window->isEffectiveVisible() << " at "
             << area.left() << "," << area.top() << " " << area.getWidth() << "x" << area.getHeight()
             << " alpha " << top.getAlpha() << " age " << steppedMs - text.startClock << " ms, " << inColour
             << " pixels in its colour";
    }
    EXPECT_GT(drawnTexts, 0) << seen.str();

    // The healer's spell glows at its hands and the ward glows on Pike: two running
    // particle systems of the casting glow stand in the scene, beside the hits on the archer.
    Ogre::SceneManager* scene = engine->getSceneManagerPtr();
    ASSERT_NE(scene, nullptr);
    int glowing = 0;
    for (const auto& [name, object] :
         scene->getMovableObjects(Particles::ParticleSystemFactory::FACTORY_TYPE_NAME)) {
        auto* system = static_cast<Particles::ParticleSystem*>(object);
        glowing += system->isInScene() && system->isVisible() && system->isRunning() &&
                   system->getTemplateName() == "Effect/Skill/Cast";
    }
    EXPECT_GE(glowing, 2) << "a skill and a buff effect";
    for (const std::int64_t id : {101, 102}) {
        ASSERT_NE(combatant(id), nullptr);
        EXPECT_EQ(combatant(id)->getEffectFile(), "Effect/Skill/Cast") << id;
    }

    // The battle field strip, own share on the left in the allies' colour.
    CEGUI::Window* strip = Kest::GUICompat::findWindow("BattleFieldUI");
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(strip->isEffectiveVisible());
    const CEGUI::Window* left = Kest::GUICompat::findWindow("BattleFieldUI/BattleFieldBarMiddleLeft");
    ASSERT_NE(left, nullptr);
    const CEGUI::Rectf bar = left->getParent()->getUnclippedOuterRect().get();
    const Ogre::ColourValue ownSide = pixel(static_cast<int>(bar.left() + bar.getWidth() * 0.5f),
                                            static_cast<int>(bar.top() + 30.0f));
    EXPECT_GT(ownSide.b, ownSide.r + 0.25f) << "the allies hold 86 % of the bar";

    // The battle log in the chat: its tab, clicked through the GUI, shows the lines of the
    // reports, naming the combatants as the description names them.
    auto* chat = dynamic_cast<ChatUI*>(Game::getSingleton().director->getControllers().front()->getView("ChatUI"));
    ASSERT_NE(chat, nullptr);
    const ChatTab* battleLog = nullptr;
    for (const ChatTab* tab : chat->getTabs()) {
        battleLog = tab->getInfo().battleLog ? tab : battleLog;
    }
    ASSERT_NE(battleLog, nullptr);
    CEGUI::Window* tabButton = chat->tabButton(battleLog->getPane());
    ASSERT_NE(tabButton, nullptr);
    const CEGUI::Rectf button = tabButton->getUnclippedOuterRect().get();
    CEGUI::GUIContext& gui = Kest::GUICompat::context();
    gui.injectMousePosition(button.left() + button.getWidth() / 2, button.top() + button.getHeight() / 2);
    gui.injectMouseButtonDown(CEGUI::LeftButton);
    gui.injectMouseButtonUp(CEGUI::LeftButton);
    const Ogre::Image logShot = screenshot("battle-playback-log.png");
    CEGUI::Listbox* lines = battleLog->getList();
    ASSERT_TRUE(lines->isEffectiveVisible());
    ASSERT_GT(lines->getItemCount(), 0u);
    bool namesTheHit = false;
    for (std::size_t i = 0; i < lines->getItemCount(); ++i) {
        const std::string line = lines->getListboxItemFromIndex(i)->getText().c_str();
        namesTheHit = namesTheHit || (line.find("Pike") != std::string::npos &&
                                      line.find("Bow Captain") != std::string::npos);
    }
    EXPECT_TRUE(namesTheHit);
    // Drawn: the list's area changed from the page before.
    const CEGUI::Rectf area = lines->getUnclippedInnerRect().get();
    int changed = 0;
    for (int y = static_cast<int>(area.top()); y < static_cast<int>(area.bottom()); ++y) {
        for (int x = static_cast<int>(area.left()); x < static_cast<int>(area.right()); ++x) {
            const Ogre::ColourValue a = pixel(x, y);
            const Ogre::ColourValue b = logShot.getColourAt(static_cast<std::uint32_t>(std::clamp(x, 0, width - 1)),
                                                            static_cast<std::uint32_t>(std::clamp(y, 0, height - 1)), 0);
            changed += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 0.3f;
        }
    }
    EXPECT_GT(changed, 50) << "the battle log's lines on screen";

    // F2 follows the own role's second character; Space gives the camera back to the scene.
    CameraControl& camera = *Game::getSingleton().cameraControl;
    const Ogre::Vector3 before = camera.getCameraNode()->getPosition();
    EXPECT_EQ(camera.getFollowMode(), CameraControl::FollowEntity);
    Kest::InputManager& input = Kest::InputManager::getSingleton();
    input.keyPressed(OIS::KeyEvent(nullptr, OIS::KC_F2, 0));
    input.keyReleased(OIS::KeyEvent(nullptr, OIS::KC_F2, 0));
    frame(0.0f);
    const Ogre::Vector3 after = camera.getCameraNode()->getPosition();
    EXPECT_GT(before.distance(after), 50.0f) << "the camera moved to the healer";
    const Ogre::Vector3 healer = combatant(102)->getPosition();
    EXPECT_LT(Ogre::Vector2(after.x - healer.x, after.z - healer.z).length(),
              Ogre::Vector2(before.x - healer.x, before.z - healer.z).length());
    input.keyPressed(OIS::KeyEvent(nullptr, OIS::KC_SPACE, ' '));
    frame(0.0f);
    EXPECT_EQ(camera.getFollowMode(), CameraControl::FollowScene);
}

// Into a battle and back to the city, twice: what the battle registered goes with it, so
// frames, keys and batches after it reach nothing that is gone (the sanitizer build
// watches for that).
TEST_F(BattlePlaybackTest, EnteringAndLeavingBattlesTwiceLeavesNothingBehind)
{
    Counter begun("Logic_BattleBegin");
    Kest::InputManager& input = Kest::InputManager::getSingleton();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(loadReplay(false));
        EXPECT_EQ(begun.count, round);
        stepUntilClock(1750);
        ASSERT_NE(combatant(101), nullptr);
        input.keyPressed(OIS::KeyEvent(nullptr, OIS::KC_F1, 0));
        EXPECT_EQ(Game::getSingleton().cameraControl->getFollowMode(), CameraControl::FollowEntity);

        DynamicProperty city;
        city.set("1", PropertyValue("SampleCity.scene"));
        city.set("5", PropertyValue(0.0));
        events->fireEvent("_p_42", city, true);
        ASSERT_FALSE(Game::getSingleton().inBattle());
        EXPECT_EQ(player(), nullptr);
        const int mode = Game::getSingleton().cameraControl->getFollowMode();
        for (int i = 0; i < 10; ++i) {
            frame(kStep);
        }
        // The battle's keys are gone with it: F1 and Space leave the city's camera alone.
        input.keyPressed(OIS::KeyEvent(nullptr, OIS::KC_F1, 0));
        input.keyPressed(OIS::KeyEvent(nullptr, OIS::KC_SPACE, ' '));
        EXPECT_EQ(Game::getSingleton().cameraControl->getFollowMode(), mode);
        // A batch that comes late finds no battle to play into.
        DynamicProperty late;
        late.set("1", PropertyValue(readBytes(QOR_BATTLE_REPLAY)));
        events->fireEvent("_p_501", late, true);
        frame(kStep);
        EXPECT_EQ(begun.count, round);
    }
}

// Sixteen new roles whose names run to 0.9 MB each, in one batch while the replay plays:
// the battle takes them over a few frames, none of them long, and the strip's lists show the
// 24 characters a role's name may have, never half of one.
TEST_F(BattlePlaybackTest, SixteenRolesWithHugeNamesCostNeitherALongCallNorALongFrame)
{
    using Clock = std::chrono::steady_clock;
    ASSERT_NO_FATAL_FAILURE(loadReplay(false));
    stepUntilClock(0);
    ASSERT_NE(Kest::GUICompat::findWindow("BattleFieldUI/PlayerList/lstAllies"), nullptr)
        << "the strip is up";
    const std::string e = "\xC3\xA9";
    std::string huge = "Ann";
    std::string cut = "Ann";
    for (int n = 0; n < 450000; ++n) {
        huge += e;
        if (n < 21) {
            cut += e;
        }
    }
    QorTools::BattleStream::Batch roles;
    for (int n = 0; n < 16; ++n) {
        DynamicProperty shown;
        shown.set("CharID", PropertyValue(7000.0 + n));
        shown.set("SelfRole", PropertyValue(8000.0 + n));
        shown.set("RoleName", PropertyValue(huge));
        shown.set("Motherboard", PropertyValue(QorContent::CharacterRig::NEWBIE_MOTHERBOARD));
        const ByteArray table = QorTools::BattleStream::pack(shown);
        std::map<PropertyValue, PropertyValue> properties;
        properties[PropertyValue("Force")] = PropertyValue(n % 2 ? "1" : "2");
        properties[PropertyValue("FightPower")] = PropertyValue(100.0);
        properties[PropertyValue("MaxHP")] = PropertyValue(1000.0);
        std::string map;
        marshal(properties, map);
        DynamicProperty obj;
        obj.set("1", PropertyValue("obj"));
        obj.set("2", PropertyValue(0.0));
        obj.set("3", PropertyValue(std::string(table.begin(), table.end())));
        obj.set("4", PropertyValue(std::string()));
        obj.set("5", PropertyValue(map));
        roles.messages.push_back(obj);
    }
    const DynamicProperty batch =
        QorTools::BattleStream::batchMessage(QorTools::BattleStream::batchTable(roles));

    Clock::time_point start = Clock::now();
    events->fireEvent("_p_501", batch, true);
    const double callSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    double longest = 0.0;
    int frames = 0;
    while ((player()->pendingMessages() > 0 || frames == 0) && frames < 200) {
        start = Clock::now();
        frame(0.0f);
        longest = std::max(longest, std::chrono::duration<double>(Clock::now() - start).count());
        ++frames;
    }
    std::printf("16 roles of 0.9 MB names in the whole client: the call %.1f ms, %d frames, the longest "
                "%.1f ms\n",
                callSeconds * 1e3, frames, longest * 1e3);
    // Seconds before the mend (the call laid the names out again for every new role); a few
    // hundred milliseconds at most after it, even in the sanitizer build on a busy machine.
    EXPECT_LT(callSeconds, 3.0);
    EXPECT_LT(longest, 3.0);
    EXPECT_EQ(player()->pendingMessages(), 0u);
    for (int n = 0; n < 16; ++n) {
        EXPECT_NE(combatant(7000 + n), nullptr) << n;
    }
    std::size_t rows = 0;
    for (const char* name : {"BattleFieldUI/PlayerList/lstAllies", "BattleFieldUI/PlayerList/lstEnemies"}) {
        auto* list = static_cast<CEGUI::Listbox*>(Kest::GUICompat::findWindow(name));
        ASSERT_NE(list, nullptr) << name;
        for (size_t i = 0; i < list->getItemCount(); ++i) {
            const std::string text = list->getListboxItemFromIndex(i)->getText().c_str();
            if (text.rfind("Ann", 0) == 0) {
                EXPECT_EQ(text, cut) << name << " row " << i;
                ++rows;
            }
        }
    }
    EXPECT_GT(rows, 0u) << "the new roles reach the strip";
}

// Batches broken in every way a connection or a damaged file can break them: cut short,
// bytes flipped, single messages damaged inside a good list, keys dropped or of another
// type. Each costs itself only: the client goes on, the bar never shows a share that is no
// share, and a good batch afterwards still plays.
TEST_F(BattlePlaybackTest, BrokenBatchesCostOnlyThemselves)
{
    ASSERT_NO_FATAL_FAILURE(loadReplay(false));
    stepUntilClock(0);
    std::vector<double> shares;
    struct Shares : SafeSubscriber {
        explicit Shares(std::vector<double>& into) : into(into)
        {
            subscribeEvent("UI_BattleFieldInfoSetBattleFieldBar", &Shares::onBar);
        }
        int onBar(const std::string&, const DynamicProperty& args)
        {
            into.push_back(args.isExist("pos") && args.get("pos").type() == 2 ? args.get("pos").getDouble() : -1.0);
            return 0;
        }
        std::vector<double>& into;
    } bar(shares);

    // The good batches to break: the live script's and the replay.
    ASSERT_TRUE(ServerScript::readFile(QOR_BATTLE_SCRIPT, scriptLines));
    std::vector<std::string> sources;
    for (const DynamicProperty& bag : scriptBags(scriptLines)) {
        if (bag.get("0").getInteger() == 501) {
            sources.push_back(bag.get("1").getString());
        }
    }
    sources.push_back(readBytes(QOR_BATTLE_REPLAY));
    ASSERT_GT(sources.size(), 2u);

    std::mt19937 random(36);
    const auto below = [&](std::size_t n) { return n ? static_cast<std::size_t>(random() % n) : 0; };
    const auto flip = [&](std::string& bytes) {
        for (int k = 0, n = 1 + static_cast<int>(below(4)); k < n && !bytes.empty(); ++k) {
            bytes[below(bytes.size())] = static_cast<char>(random());
        }
    };
    const std::vector<PropertyValue> strangers = {
        PropertyValue("x"), PropertyValue(std::nan("")), PropertyValue(1e300), PropertyValue(-1e300),
        PropertyValue(static_cast<Integer>(7)), PropertyValue(std::string()), PropertyValue("../../x.scene"),
    };
    const int rounds = 3000;
    for (int i = 0; i < rounds; ++i) {
        std::string bytes = sources[below(sources.size())];
        switch (i % 5) {
        case 0:
            bytes.resize(below(bytes.size()));
            break;
        case 1:
            flip(bytes);
            break;
        case 2:
        case 3: {
            // One message of a good list damaged: its bytes, or one of its keys.
            DynamicProperty list;
            list.unmarshalingByteArray(bytes.data(), bytes.size());
            if (!list.isExist("ReplayMsgCount")) {
                flip(bytes);
                break;
            }
            const std::string key = std::to_string(1 + below(list.size() - 1));
            if (!list.isExist(key)) {
                break;
            }
            std::string entry = list.get(key).getString();
            if (i % 5 == 2) {
                flip(entry);
            } else {
                DynamicProperty message;
                message.unmarshalingByteArray(entry.data(), entry.size());
                auto it = message.begin();
                std::advance(it, static_cast<long>(below(message.size())));
                if (random() % 2) {
                    message.remove(it->first);
                } else {
                    it->second = strangers[below(strangers.size())];
                }
                const ByteArray packed = QorTools::BattleStream::pack(message);
                entry.assign(packed.begin(), packed.end());
            }
            list.set(key, PropertyValue(entry));
            const ByteArray packed = QorTools::BattleStream::pack(list);
            bytes.assign(packed.begin(), packed.end());
            break;
        }
        default:
            bytes.assign(below(64), '\0');
            for (char& c : bytes) {
                c = static_cast<char>(random());
            }
        }
        DynamicProperty batch;
        batch.set("1", PropertyValue(bytes));
        events->fireEvent("_p_501", batch, true);
        if (i % 16 == 0) {
            frame(kStep);
        }
    }
    // What the frames' budget left packed goes on the next frames: on a slow machine (the
    // sanitizers' under load) thousands of messages, at a few dozen a frame.
    ASSERT_NE(player(), nullptr);
    for (int n = 0; n < 100000 && player()->pendingMessages() > 0; ++n) {
        frame(0.0f);
    }
    ASSERT_EQ(player()->pendingMessages(), 0u);
    for (double share : shares) {
        EXPECT_TRUE(share >= 0.0 && share <= 100.0) << share;
    }

    // The player still takes a good message.
    QorTools::BattleStream::Batch fresh;
    fresh.single = true;
    DynamicProperty shown;
    shown.set("CharID", PropertyValue(999.0));
    shown.set("Motherboard", PropertyValue(QorContent::CharacterRig::NEWBIE_MOTHERBOARD));
    const ByteArray table = QorTools::BattleStream::pack(shown);
    DynamicProperty obj;
    obj.set("1", PropertyValue("obj"));
    obj.set("2", PropertyValue(0.0));
    obj.set("3", PropertyValue(std::string(table.begin(), table.end())));
    obj.set("4", PropertyValue(std::string()));
    obj.set("5", PropertyValue(std::string()));
    fresh.messages.push_back(obj);
    events->fireEvent("_p_501", QorTools::BattleStream::batchMessage(QorTools::BattleStream::batchTable(fresh)), true);
    // Taken at once, or on the next frame when this one's budget went on the flood's rest.
    EXPECT_TRUE(holdUntil([&] { return combatant(999) != nullptr; }));
    frame(kStep);
}

} // namespace
