// The chat message service on its own: the markup of each kind of line, the order of
// filter and escape, the commands and the snapshot files. Its traffic with the server is
// checked through the real connection in the chat window's tests.
#include "ChatTestSupport.h"

#include "TerraSceneManager.h"
#include "WordFilter.h"

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace ChatTest;

namespace {

// The colour tag that opens a map line. The echoes of union and private lines use the same tag,
// but there it stands before the text instead of before the names.
const char* const kMapOpen = "[colour='FFBBBBFF']";

// Every test starts with one joined room of each class, a filter with three listed words and an
// empty recorder. Messages go in through the event system and the finished lines are read back
// from the events that the service raises.
class ChatService : public UITest::UIFixture {
protected:
    ChatService()
    {
        // The list is "darn", "[b" and "\[so". The last two show at which step the filter ran:
        // "[b" tells raw text from escaped text, and "\[so" can only match once a backslash has
        // been put in.
        words.loadFromText("darn\n[b\n\\[so\n");
        // The service gets a pointer, so the filter must outlive it. It does, because words is
        // declared before service and is therefore destroyed after it.
        service.wordFilter = &words;
        service.rootFolder = f.scratch.path();
        fire("_p_110", room("m1", "Map", "Town"));
        fire("_p_110", room("t1", "Team", "Party"));
        fire("_p_110", room("a1", "Army", "Legion"));
        fire("_p_110", room("u1", "Union", "Pact"));
        fire("_p_110", room("p9", "PrivateRoom", "Den"));
        // Whatever the five joins announced is thrown away, so a test that counts lines starts
        // from zero.
        lines.fired.clear();
    }
    // Builds the arguments of a join message. Key "1" is the room's id, "2" its class, "3" its
    // name and "4" the player named in the join line.
    static DynamicProperty room(const char* id, const char* cls, const char* name)
    {
        return bag({{"0", PropertyValue(110)}, {"1", PropertyValue(id)}, {"2", PropertyValue(cls)},
                    {"3", PropertyValue(name)}, {"4", PropertyValue("Ann")}, {"5", PropertyValue(7.0)}});
    }
    // The result matters in the command tests: -1 means a handler consumed the event, 0 means that
    // none did.
    int fire(const std::string& name, const DynamicProperty& args) { return events->fireEvent(name, args); }
    std::string lastLine() const
    {
        return lines.fired.empty() ? std::string("<none>") : lines.fired.back().second.get("message").getString();
    }
    std::string lastChannel() const { return lines.fired.empty() ? std::string() : lines.fired.back().first; }

    WordFilter words;
    ChatMsg service;
    // The channel of a private room ends in the room's id, so only lines of p9 are caught here.
    Recorder lines{{"LOGIC_SceneRoomMsg", "LOGIC_PartyRoomMsg", "LOGIC_ArmyRoomMsg", "LOGIC_UnionRoomMsg",
                    "LOGIC_PrivateRoomMsg_p9", "LOGIC_WhisperChatMsg", "LOGIC_GlobalChatMsg", "UI_Announce"}};
};

} // namespace

TEST_F(ChatService, RoomLinesOfEachClassAndKindCarryTheirColours)
{
    struct Case {
        const char* room;
        double kind;
        double highlight; // -1: the key is absent
        const char* channel;
        std::string line;
    };
    // With kind 2 the room's class picks the colours. Highlight 0 leaves them alone, 1 swaps just
    // the text colour for FFFFC896, and 3 also drops the colour tag before the name. Kinds 0 and 1
    // put an icon in front and use the same name colour in the army and the party room, with a
    // text colour of their own.
    const Case cases[] = {
        {"m1", 2, -1, "LOGIC_SceneRoomMsg", "[colour='FFBBBBFF']P\\[Bo][colour='FFFFFFFF'] say"},
        {"m1", 2, 1, "LOGIC_SceneRoomMsg", "[colour='FFBBBBFF']P\\[Bo][colour='FFFFC896'] say"},
        {"t1", 2, 0, "LOGIC_PartyRoomMsg", "[colour='FF6CBFFF']P\\[Bo][colour='FF7EFDFF'] say"},
        {"a1", 2, -1, "LOGIC_ArmyRoomMsg", "[colour='FFFC64FF']P\\[Bo][colour='FFFF91F0'] say"},
        {"u1", 2, -1, "LOGIC_UnionRoomMsg", "[colour='FFBBBBFF']P\\[Bo][colour='FFFFFFFF'] say"},
        {"u1", 2, 3, "LOGIC_UnionRoomMsg", "P\\[Bo][colour='FFFFC896'] say"},
        {"p9", 2, -1, "LOGIC_PrivateRoomMsg_p9", "[colour='FFBBBBFF']P\\[Bo][colour='FFFFFFFF'] say"},
        {"a1", 0, 1, "LOGIC_ArmyRoomMsg",
         "[image='set:qorDefault image:NEXIcon'][colour='FFBBBBFF']P\\[Bo][colour='FFFFFF80'] say"},
        {"t1", 1, -1, "LOGIC_PartyRoomMsg",
         "[image='set:qorDefault image:NEXIcon'][colour='FFBBBBFF']P\\[Bo][colour='FFFFBBBB'] say"},
    };
    for (const Case& c : cases) {
        // Key "5" goes before the bracketed name, and the text loses its trailing blank but gains
        // one in front: "P", "Bo" and "say " become "P\[Bo]", the text colour and " say". The
        // backslash keeps CEGUI from reading the bracket as the start of a tag.
        DynamicProperty line = bag({{"0", PropertyValue(112)}, {"1", PropertyValue(c.room)}, {"2", PropertyValue("Bo")},
                                    {"3", PropertyValue(5.0)}, {"4", PropertyValue(c.kind)}, {"5", PropertyValue("P")},
                                    {"6", PropertyValue("say ")}});
        // The key is left out for -1 rather than sent as a number, so that an absent highlight is
        // tested apart from a highlight of 0.
        if (c.highlight >= 0) {
            line.set("7", PropertyValue(c.highlight));
        }
        lines.fired.clear();
        fire("_p_112", line);
        // One message must give exactly one line. The assert also stops the test before back() is
        // called on an empty list further down.
        ASSERT_EQ(lines.fired.size(), 1u) << c.room << " " << c.kind;
        EXPECT_EQ(lastChannel(), c.channel);
        EXPECT_EQ(lastLine(), c.line) << c.room << " " << c.kind << " " << c.highlight;
        EXPECT_EQ(lines.fired.back().second.get("type").getString(), "Game");
        EXPECT_EQ(lines.fired.back().second.get("id").getDouble(), 5.0);
        EXPECT_EQ(lines.fired.back().second.get("name").getString(), "Bo");
    }
}

TEST_F(ChatService, FilterAndEscapeRunInEachStepsOrder)
{
    // Room text: filtered, then escaped ("[b" is a listed word and goes before the escape
    // could hide it). System text of another kind: escaped, then filtered ("\[so" is only
    // there after the escape).
    fire("_p_112", bag({{"0", PropertyValue(112)}, {"1", PropertyValue("m1")}, {"2", PropertyValue("[b")},
                        {"3", PropertyValue(5.0)}, {"4", PropertyValue(2.0)}, {"5", PropertyValue("[b")},
                        {"6", PropertyValue("darn [b] [x]")}}));
    // The text "darn [b] [x]" is filtered to "** **] [x]" and then escaped to "** **] \[x]". The
    // prefix and the name are both "[b", a listed word, yet they come out as "\[b": these two are
    // escaped but not filtered.
    EXPECT_EQ(lastLine(), "[colour='FFBBBBFF']\\[b\\[\\[b][colour='FFFFFFFF'] ** **] \\[x]");
    fire("_p_115", bag({{"0", PropertyValue(115)}, {"1", PropertyValue("displayAtChatbox")},
                        {"2", PropertyValue("notice")}, {"3", PropertyValue("[soon] darn")}, {"4", PropertyValue("GM")}}));
    // Escaping gives "\[soon] darn", and the filter then takes "\[so" and "darn", which leaves
    // "**on] **". Run the other way round, the first word would have survived.
    EXPECT_EQ(lastLine(), "[colour='FFFF8000']\\[GM][colour='FFFFC896']**on] **");
    // Admin and error texts are the server's own markup and stay as sent.
    fire("_p_115", bag({{"0", PropertyValue(115)}, {"1", PropertyValue("displayAtChatbox")},
                        {"2", PropertyValue("error")}, {"3", PropertyValue("[colour='FF123456']darn ")}}));
    // The tag works as markup and "darn" is not starred, but the trailing blank is still cut.
    EXPECT_EQ(lastLine(), "[colour='FFFF3C3C'][colour='FF123456']darn");
}

TEST_F(ChatService, JoinAndLeaveKeepTheFirstRoomRecordAndFollowTheMessagesClass)
{
    // The id m1 is already known as a map room named Town. The class in this message decides the
    // channel, while the line shows the room name from the stored record and the player from the
    // message.
    fire("_p_110", room("m1", "Team", "Elsewhere"));
    EXPECT_EQ(lastChannel(), "LOGIC_PartyRoomMsg");
    EXPECT_EQ(lastLine(), "[colour='FF00FF00']Ann" + getText("UI_CHAT_JOIN_ROOM").toUtf8() + "\\[Town]");
    EXPECT_EQ(service.rooms().at("m1").roomClass, "Map");

    lines.fired.clear();
    // A leave for an id that was never joined gives no line.
    fire("_p_111", bag({{"0", PropertyValue(111)}, {"1", PropertyValue("zz")}, {"2", PropertyValue("Map")},
                        {"3", PropertyValue("Bob")}, {"4", PropertyValue(8.0)}}));
    EXPECT_TRUE(lines.fired.empty());
    // The player's name looks like a tag and must come out escaped, or it would change the font of
    // the line.
    fire("_p_111", bag({{"0", PropertyValue(111)}, {"1", PropertyValue("t1")}, {"2", PropertyValue("Team")},
                        {"3", PropertyValue("[font='x']")}, {"4", PropertyValue(8.0)}}));
    EXPECT_EQ(lastLine(), "[colour='FF00FF00']\\[font='x']" + getText("UI_CHAT_EXIT_ROOM").toUtf8() + "\\[Party]");
    EXPECT_EQ(lines.fired.back().second.get("type").getString(), "System");
    // The leave removed t1 from the records. This also depends on m1 having kept its class: had
    // the second join overwritten it with Team, a team room would still be found.
    EXPECT_FALSE(service.hasRoomOfClass("Team"));
    EXPECT_TRUE(service.hasRoomOfClass("Army"));
}

TEST_F(ChatService, EchoesOfOwnLinesNameTheChannelAndTheArmy)
{
    fire("UI_SetUserInfo", bag({{"Name", PropertyValue("Mira")}}));
    // An update without a name must leave the known name as it is.
    fire("UI_SetUserInfo", bag({{"Point", PropertyValue(3.0)}}));
    EXPECT_EQ(service.ownName(), "Mira");
    struct Case {
        const char* roomClass;
        const char* abbr;
        const char* channel;
        std::string line;
    };
    const std::string map = "\\[" + getText("UI_CHAT_MAP_ROOM").toUtf8() + "]";
    const std::string team = "\\[" + getText("UI_CHAT_PARTY_ROOM").toUtf8() + "]";
    const std::string army = "\\[" + getText("UI_CHAT_ARMY_ROOM").toUtf8() + "]";
    const std::string unions = "\\[" + getText("UI_CHAT_UNION_ROOM").toUtf8() + "]";
    // The army's short name follows the channel tag in map and team lines, escaped like other
    // text, so "K[" gives "\[K\[]". An army line leaves it out even when "K" is sent. Union and
    // private lines put the tags first and open the colour only before the text, and a private
    // line shows the room's id as its tag.
    const Case cases[] = {
        {"Map", "", "LOGIC_SceneRoomMsg", kMapOpen + map + "\\[Mira][colour='FFFFFFFF']a \\[c"},
        {"Map", "K[", "LOGIC_SceneRoomMsg", kMapOpen + map + "\\[K\\[]\\[Mira][colour='FFFFFFFF']a \\[c"},
        {"Team", "K", "LOGIC_PartyRoomMsg", "[colour='FF6CBFFF']" + team + "\\[K]\\[Mira][colour='FF7EFDFF']a \\[c"},
        {"Army", "K", "LOGIC_ArmyRoomMsg", "[colour='FFFC64FF']" + army + "\\[Mira][colour='FFFF91F0']a \\[c"},
        {"Union", "", "LOGIC_UnionRoomMsg", unions + "\\[Mira]" + kMapOpen + "a \\[c"},
        {"PrivateRoom", "", "LOGIC_PrivateRoomMsg_p9", std::string("\\[p9]\\[Mira]") + kMapOpen + "a \\[c"},
    };
    for (const Case& c : cases) {
        lines.fired.clear();
        // The typed text is trimmed at both ends and then escaped: "  a [c  " becomes "a \[c".
        // RoomName is sent in all cases, but only the private room's channel and tag show it.
        fire("Chat_Speak", bag({{"RoomClass", PropertyValue(c.roomClass)}, {"RoomName", PropertyValue("p9")},
                                {"ChatText", PropertyValue("  a [c  ")}, {"ArmyAbbrName", PropertyValue(c.abbr)},
                                {"Yell", PropertyValue(std::int64_t(0))}}));
        ASSERT_EQ(lines.fired.size(), 1u) << c.roomClass;
        EXPECT_EQ(lastChannel(), c.channel);
        EXPECT_EQ(lastLine(), c.line) << c.roomClass;
        EXPECT_EQ(lines.fired.back().second.get("type").getString(), "My");
    }
    // No room of the class: nothing at all, commands included.
    ChatMsg* none = &service;
    // The pointer is the fixture's own service, not a second one. Taking the army room away
    // directly sets up the case where the player speaks into a class without a room.
    none->onExitRoom("_p_111", bag({{"1", PropertyValue("a1")}, {"2", PropertyValue("Army")}, {"3", PropertyValue("X")}}));
    lines.fired.clear();
    Recorder commands({"ChatCommand"});
    fire("Chat_Speak", bag({{"RoomClass", PropertyValue("Army")}, {"ChatText", PropertyValue("/battlelog on")}}));
    EXPECT_TRUE(lines.fired.empty());
    EXPECT_TRUE(commands.fired.empty());
}

TEST_F(ChatService, WhispersShowTheirWayAndSetTheReply)
{
    // "/w" is carried out by this service (its echo is the "Whisper" event); "/@" belongs
    // to the friends controller, so the chain goes on to the recorder.
    Recorder whispers({"Whisper"});
    Recorder commands({"ChatCommand"});
    // Before any whisper "/r" is consumed and does nothing.
    EXPECT_EQ(fire("ChatCommand", bag({{"ChatText", PropertyValue("/r hi")}})), -1);
    EXPECT_TRUE(whispers.fired.empty());
    // "/w" splits at single spaces, at most three pieces: a doubled space makes an empty piece.
    const std::pair<const char*, std::pair<const char*, const char*>> splits[] = {
        {"/w Ann a  b", {"Ann", "a  b"}},
        {"/w Ann  a  b", {"Ann", " a  b"}},
        {"/w  Ann a", {"", "Ann a"}},
    };
    for (const auto& split : splits) {
        EXPECT_EQ(fire("ChatCommand", bag({{"ChatText", PropertyValue(split.first)}})), -1);
        ASSERT_FALSE(whispers.fired.empty());
        EXPECT_EQ(whispers.fired.back().second.get("ToName").getString(), split.second.first) << split.first;
        EXPECT_EQ(whispers.fired.back().second.get("ChatText").getString(), split.second.second) << split.first;
    }
    // Emptied so that the count of one further down covers the reply alone.
    whispers.fired.clear();

    // An incoming whisper makes its sender the target of "/r", together with the way it came.
    fire("_p_114", bag({{"0", PropertyValue(114)}, {"1", PropertyValue("Fay")}, {"2", PropertyValue(12.0)},
                        {"3", PropertyValue(1.0)}, {"4", PropertyValue("GameWhisper")}, {"5", PropertyValue("x [y")}}));
    EXPECT_EQ(lastLine(), "[image='set:qorDefault image:NEXIcon'][colour='FFFFBBBB']" +
                              getText("UI_CHAT_WHISPER_PREFIX").toUtf8() + "\\[Fay][colour='FFFF0050'] x \\[y");
    EXPECT_EQ(lines.fired.back().second.get("type").getString(), "Game");
    // Only the first blank after "/r" is a separator, so the second one stays at the front of the
    // text that goes to Fay.
    EXPECT_EQ(fire("ChatCommand", bag({{"ChatText", PropertyValue("/r  two  words")}})), -1);
    ASSERT_EQ(whispers.fired.size(), 1u);
    EXPECT_EQ(whispers.fired[0].second.get("ToName").getString(), "Fay");
    EXPECT_EQ(whispers.fired[0].second.get("ChatText").getString(), " two  words");

    // The later whisper replaces Fay as the target. As it came in by the other way, the reply is
    // turned into a "/@" command that names Gus instead of a "Whisper" event.
    fire("NexWhisperMe", bag({{"1", PropertyValue("Gus")}, {"2", PropertyValue(13.0)}, {"3", PropertyValue(4.0)},
                              {"4", PropertyValue("NexWhisper")}, {"5", PropertyValue("yo")}}));
    EXPECT_EQ(lastLine(), "[colour='FF3A7D7D']" + getText("UI_CHAT_MICROBLOG_PREFIX").toUtf8() + "\\[Gus] yo");
    EXPECT_EQ(lines.fired.back().second.get("type").getString(), "NEXBN");
    fire("ChatCommand", bag({{"ChatText", PropertyValue("/r T")}}));
    ASSERT_FALSE(commands.fired.empty());
    EXPECT_EQ(commands.fired.back().second.get("ChatText").getString(), "/@ Gus T");
    // Still one, so the reply to Gus did not also go out as an ordinary whisper.
    EXPECT_EQ(whispers.fired.size(), 1u);

    // The echo of an own whisper is filtered and trimmed too: "darn " becomes "**". The receiver's
    // name is escaped inside its own escaped brackets, so "[Z" gives "\[\[Z]".
    fire("Whisper", bag({{"ToName", PropertyValue("[Z")}, {"Type", PropertyValue("NexWhisper")},
                         {"ChatText", PropertyValue("darn ")}}));
    EXPECT_EQ(lastLine(), "[colour='FF3A7D7D']" + getText("UI_CHAT_WHISPER_PREFIX").toUtf8() +
                              getText("UI_CHAT_WHISPER_TO").toUtf8() + "\\[\\[Z]**");
    EXPECT_EQ(lines.fired.back().second.get("type").getString(), "My");
}

TEST_F(ChatService, SystemLinesGoToTheChatTheBannerOrBoth)
{
    struct Case {
        const char* flags;
        const char* keep; // "5"; null: absent
        bool chat;
        bool banner;
    };
    // The flags are joined by "|" and are read separately. The value "5" under key "5" keeps a
    // line out of the chat but does not hold back the banner.
    const Case cases[] = {
        {"displayAtChatbox|displayAtTop", nullptr, true, true},
        {"displayAtChatbox|displayAtTop", "5", false, true},
        {"displayAtChatbox", "", true, false},
        {"", nullptr, false, false},
    };
    for (const Case& c : cases) {
        lines.fired.clear();
        DynamicProperty msg = bag({{"0", PropertyValue(115)}, {"1", PropertyValue(c.flags)},
                                   {"2", PropertyValue("admin")}, {"3", PropertyValue(" Hi ")}});
        if (c.keep) {
            msg.set("5", PropertyValue(c.keep));
        }
        fire("_p_115", msg);
        // The null is replaced by "-" before it is printed, since streaming a null char pointer is
        // undefined.
        EXPECT_EQ(lines.of("LOGIC_GlobalChatMsg").size(), c.chat ? 1u : 0u) << c.flags << " " << (c.keep ? c.keep : "-");
        EXPECT_EQ(lines.of("UI_Announce").size(), c.banner ? 1u : 0u) << c.flags;
        for (const auto& fired : lines.fired) {
            // Chat and banner get the same text. Only the trailing blank goes: " Hi " becomes "
            // Hi", unlike a line typed by the player, which is trimmed at both ends.
            EXPECT_EQ(fired.second.get("message").getString(), "[colour='FFFFFF00'] Hi");
        }
    }
}

// The speaker of a notice is a role: a name of 64 KiB is cut to a role's 24 characters where
// it arrives, in the banner's line and in the name it hands on.
TEST_F(ChatService, TheSpeakerOfANoticeIsCutToARolesName)
{
    lines.fired.clear();
    const std::string huge(65536, 'S');
    fire("_p_115", bag({{"0", PropertyValue(115)},
                        {"1", PropertyValue("displayAtTop")},
                        {"2", PropertyValue("other")},
                        {"3", PropertyValue("hello")},
                        {"4", PropertyValue(huge)}}));
    ASSERT_EQ(lines.of("UI_Announce").size(), 1u);
    const DynamicProperty notice = lines.of("UI_Announce")[0];
    EXPECT_EQ(notice.get("name").getString(), std::string(24, 'S'));
    const std::string message = notice.get("message").getString();
    // The closing bracket straight after 24 letters shows that the cut is exact, and the search
    // for 25 in a row shows that no longer piece of the name is left elsewhere. A failure prints
    // just the first 200 characters.
    EXPECT_NE(message.find("\\[" + std::string(24, 'S') + "]"), std::string::npos) << message.substr(0, 200);
    EXPECT_EQ(message.find(std::string(25, 'S')), std::string::npos);
}

TEST_F(ChatService, CommandsOfThisServiceAndWhatIsNoCommand)
{
    bool battleLog = false;
    // The service writes through this pointer to a local variable, so it is good only while this
    // test's body runs.
    service.battleLogFlag = &battleLog;
    Recorder replay({"UI_PlayBattleReplay"});
    struct Case {
        const char* typed;
        int result;
    };
    // A result of -1 means the command was carried out or refused here, 0 that it is left to
    // others. "/pl 4x" is consumed and logged although its number is bad, while a command with a
    // missing or unknown argument, such as "/pl" or "/battlelog up", gives 0.
    const Case cases[] = {
        {"/pl 42", -1}, {"/pl 4x", -1}, {"/pl", 0},       {"/battlelog on", -1}, {"/battlelog", 0},
        {"/battlelog up", 0}, {"/w Ann", 0}, {"/x y", 0}, {"/battlelog off", -1},
    };
    for (const Case& c : cases) {
        // Called directly rather than fired, so the result is this service's own and not that of
        // another handler.
        EXPECT_EQ(service.onChatCommand("ChatCommand", bag({{"ChatText", PropertyValue(c.typed)}})), c.result) << c.typed;
        // Checked inside the loop because the last case switches the flag off again.
        if (std::string(c.typed) == "/battlelog on") {
            EXPECT_TRUE(battleLog);
            EXPECT_EQ(lastLine(), "[colour='FFFFFF00']" + getText("BATTLELOG_PROMPT_BATTLELOG_ON").toUtf8());
        }
    }
    EXPECT_FALSE(battleLog);
    // Exactly one replay was started, by "/pl 42"; neither "/pl 4x" nor "/pl" raised the event.
    ASSERT_EQ(replay.fired.size(), 1u);
    EXPECT_EQ(replay.fired[0].second.get("id").getDouble(), 42.0);
    EXPECT_TRUE(f.log->contains("dropped message ChatCommand: \"/pl\" needs a replay number, not \"4x\"")) << f.log->text();
}

TEST_F(ChatService, SnapshotWritesBothFilesUnderTheRootAndIsNoCommand)
{
    std::filesystem::create_directories(f.scratch.path() + "/Bin/Rel");
    // A window with a known name under the sheet gives the test something to look for in the
    // window dump.
    CEGUI::Window* marker = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "SnapMarker");
    sheet->addChild(marker);
    Ogre::SceneManager* scene = f.engine->getSceneManagerPtr();
    ASSERT_NE(scene, nullptr);
    Ogre::SceneNode* child = scene->getRootSceneNode()->createChildSceneNode("SnapNode");
    child->createChildSceneNode("SnapLeaf");

    // The files are written, yet the result is 0, so the command counts as not consumed.
    EXPECT_EQ(service.onChatCommand("ChatCommand", bag({{"ChatText", PropertyValue("/snapshot")}})), 0);
    // A file that could not be opened reads as an empty text, so the searches below fail cleanly.
    const auto read = [this](const char* name) {
        std::ifstream in(f.scratch.path() + "/Bin/Rel/" + name);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    };
    EXPECT_NE(read("ceguisnapshot.log").find("SnapMarker\n"), std::string::npos);
    const std::string nodes = read("ogresnapshot.log");
    EXPECT_NE(nodes.find(scene->getRootSceneNode()->getName() + "\n"), std::string::npos);
    // The names stand one to a line, with a child straight after its parent, so the leaf must
    // follow SnapNode at once.
    EXPECT_NE(nodes.find("SnapNode\nSnapLeaf\n"), std::string::npos) << nodes;
    // The scene belongs to the engine, so the test takes its nodes out again. Ogre destroys the
    // leaf along with its parent.
    scene->getRootSceneNode()->removeAndDestroyChild(child);
}

TEST_F(ChatService, BrokenMessagesAreDroppedWithALogLine)
{
    struct Case {
        const char* event;
        DynamicProperty args;
        const char* reason;
    };
    // One case each for a missing field, a wrong type and bad text. The first unusable field is
    // the one named: the first message also lacks the fields after "3", but the log speaks of "3".
    // The bytes C3 28 are not UTF-8, because C3 opens a two-byte character and 28 cannot continue
    // it.
    const Case cases[] = {
        {"_p_112", bag({{"0", PropertyValue(112)}, {"1", PropertyValue("m1")}, {"2", PropertyValue("A")}}),
         "field \"3\" is missing"},
        {"_p_110", bag({{"0", PropertyValue(110)}, {"1", PropertyValue(1.0)}}), "field \"1\" is flt"},
        {"_p_114",
         bag({{"0", PropertyValue(114)}, {"1", PropertyValue("A")}, {"2", PropertyValue(1.0)}, {"3", PropertyValue(2.0)},
              {"4", PropertyValue("x")}, {"5", PropertyValue(std::string("\xc3\x28", 2))}}),
         "field \"5\" is not UTF-8"},
    };
    for (const Case& c : cases) {
        lines.fired.clear();
        // A dropped message gives 0, so it is not reported as consumed.
        EXPECT_EQ(fire(c.event, c.args), 0);
        EXPECT_TRUE(lines.fired.empty()) << c.event;
        // The log is not emptied between the cases. The count of one holds because each case has a
        // reason of its own.
        EXPECT_EQ(f.log->count(c.reason), 1u) << c.reason << "\n" << f.log->text();
    }
}
