// The character dialog's tactics tab under the display, on the game's skin and texts, with
// real card data fed by the server's card and skill lists: the rows a character bag makes,
// battle-skill actions unpacked to their skill's card, rows the bag cannot describe shown
// empty, and the scroll position kept across a rebuild.
#include "BagTestSupport.h"

#include "CardData.h"
#include "CharactersDlg.h"
#include "Chromate.h"
#include "GlobalDefine.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "Vizizozuve.h"

#include <CEGUI/CEGUI.h>

#include <filesystem>
#include <unistd.h>

using namespace BagTest;

namespace {

// Feeds the tactics tab through the dialog's own entry points and reads the resulting CEGUI
// windows back by name. List events fill the card data once in the fixture's constructor; after
// that a test varies just the row keys and the row count, which showCharacter packs into a
// character bag and hands to onUpdateCharData. The helpers build the nested forms these lists and
// bags carry: a bag serialised to a string, a card record and a "VEC:" parameter list. The last
// test leaves the rows and looks at the help button, its address and the browser page it opens.
std::string blob(const DynamicProperty& bag)
{
    ByteArray bytes;
    bag.marshalingByteArray(bytes);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Lets a nested bag be written as one expression, for instance a skill record inside a blob call.
// The pairs are set in list order.
DynamicProperty fields(std::initializer_list<std::pair<const char*, PropertyValue>> entries)
{
    DynamicProperty bag;
    for (const auto& [key, value] : entries) {
        bag.set(key, value);
    }
    return bag;
}

// The id doubles as the card's name, and the closing description is empty, so the text a row
// should show is simply pre followed by mid: "When " and "health is low" give "When health is
// low".
std::string card(const char* id, const char* type, const char* cls, const char* pre, const char* mid)
{
    return blob(fields({{"ID", PropertyValue(id)},
                        {"Name", PropertyValue(id)},
                        {"Icon", PropertyValue("ItemIcons/Sword")},
                        {"Setting", PropertyValue("")},
                        {"Type", PropertyValue(type)},
                        {"Class", PropertyValue(cls)},
                        {"LogicDescPre", PropertyValue(pre)},
                        {"LogicDescMid", PropertyValue(mid)},
                        {"LogicDescEnd", PropertyValue("")}}));
}

// After the prefix comes, for each value, the length of its marshalled text, a bar, the text and
// another bar. The length is measured on the marshalled text, not on the value passed in. An empty
// list would give the bare "VEC:" that the rows use for no parameters.
std::string vec(std::initializer_list<const char*> values)
{
    std::string out = "VEC:";
    for (const char* value : values) {
        std::string text;
        PropertyValue(value).marshaling(text);
        out += std::to_string(text.size()) + "|" + text + "|";
    }
    return out;
}

class TacticsTabTest : public BagFixture {
protected:
    TacticsTabTest() : BagFixture(1000, 700)
    {
        // The services are filled in before the dialog is constructed from them.
        services.items = &items;
        services.cards = &cards;
        dialog = std::make_unique<CharactersDlg>("", services);
        // The catalogue: a condition, an action and the skill template; then one skill.
        DynamicProperty catalogue;
        // Key "0" holds the message number, the same as in the event name "_p_214"; the records
        // follow from key "1". The skill list below has the same shape with 216.
        catalogue.set("0", PropertyValue(214));
        catalogue.set("1", PropertyValue(card("Low", "Condition", "State", "When ", "health is low")));
        catalogue.set("2", PropertyValue(card("Hit", "Action", "Attack", "", "hit")));
        // The %p1 is the place for the row's parameter: with Fireball as the first piece of the
        // vector the row reads "cast Fireball".
        catalogue.set("3", PropertyValue(card("UseSkill", "Action", "Skill", "", "cast %p1")));
        events->fireEvent("_p_214", catalogue);
        DynamicProperty skills;
        skills.set("0", PropertyValue(216));
        skills.set("1", PropertyValue(blob(fields({{"ID", PropertyValue("Fireball")},
                                                   {"Name", PropertyValue("Fireball")},
                                                   {"Icon", PropertyValue("ItemIcons/Shield")},
                                                   {"Type", PropertyValue("Magic")},
                                                   {"Level", PropertyValue(1.0)}}))));
        events->fireEvent("_p_216", skills);
    }
    // The services hold the addresses of the items and the cards, so the dialog goes while both
    // still exist.
    ~TacticsTabTest() override { dialog.reset(); }

    // Shows a character of that many rows, all in use, with the given row keys.
    void showCharacter(double rows, const DynamicProperty& rowKeys)
    {
        // Works on a copy, so the caller's row keys stay as they were. The keys set below are the
        // same for each call.
        DynamicProperty bag = rowKeys;
        bag.set("ID", PropertyValue(7.0));
        bag.set("Avatar", PropertyValue(blob(fields({{"CharID", PropertyValue(7.0)}}))));
        bag.set("SkillLeftPoint", PropertyValue(0.0));
        bag.set("Tactics", PropertyValue(rows));
        bag.set("UsedTactics", PropertyValue(rows));
        // The bag goes straight to the handler, not through an event. A second call uses the same
        // ID 7 again, which is how the scroll test rebuilds the rows of one character.
        dialog->onUpdateCharData("UI_UpdateCharData", bag);
        dialog->show();
    }
    // Rows count from 1: part(2, "btAction/Icon") looks up "Tactics2TacticsItem/btAction/Icon",
    // and an empty name gives the row's own window. Null means there is no such row, which the
    // tests use to check the row count.
    static CEGUI::Window* part(int row, const std::string& name)
    {
        return Kest::GUICompat::findWindow(
            utf8ToCEGUIString("Tactics" + std::to_string(row) + "TacticsItem" + (name.empty() ? "" : "/" + name)));
    }
    // A missing window yields a marker text in place of a null access, so the comparison fails
    // with a readable message and the remaining rows are still checked.
    static std::string shown(int row, const std::string& name)
    {
        CEGUI::Window* window = part(row, name);
        return window ? str(window->getText()) : "<no window>";
    }
    static void clickOn(CEGUI::Window* target)
    {
        const CEGUI::Rectf area = target->getUnclippedOuterRect().get();
        CEGUI::GUIContext& context = Kest::GUICompat::context();
        context.injectMousePosition(area.left() + area.getWidth() / 2, area.top() + area.getHeight() / 2);
        // With so short a time-out two clicks in a row on one button stay two single clicks. The
        // help test clicks the same button twice and needs both to count.
        context.setMouseButtonMultiClickTimeout(1e-6f);
        context.injectMouseButtonDown(CEGUI::LeftButton);
        context.injectMouseButtonUp(CEGUI::LeftButton);
    }
    // Fetched anew at each use after a rebuild. The cast is unchecked and relies on the tactics
    // pane being a ScrollablePane.
    CEGUI::Scrollbar* scrollbar() const
    {
        return static_cast<CEGUI::ScrollablePane*>(dialog->getTacticsPane())->getVertScrollbar();
    }

    CardData cards;
    CharacterDialogServices services;
    std::unique_ptr<CharactersDlg> dialog;
};

} // namespace

// Puts one case into each row and shows them all with a single update. The order of the table
// matters: the last case takes its joining words from the "And" action of the row above, so
// "health is low" follows andWhen there and not "When ".
TEST_F(TacticsTabTest, EachRowShowsItsCardsOrTheEmptyCard)
{
    // Both expected texts are read from the game's text table, so a change of wording there does
    // not break the test.
    const std::string empty = getText("UI_ADD_NEW_TACTICS").getString();
    const std::string andWhen = getText("UI_AND_CONDITION_DESC_PRE").getString();
    const struct {
        const char* what;
        const char* conditionName; // null: no key
        const char* conditionParam;
        const char* actionName;
        std::string actionParam;
        std::string condition;
        std::string action;
        std::string actionCard; // the "CardName" the action button carries
        std::string actionCardParam;
    } rows[] = {
        {"plain cards", "Low", "VEC:", "Hit", "VEC:", "When health is low", "hit", "Hit", "VEC:"},
        // The action before is the connector; "And" opens with the joining words.
        {"a skill's action: its card, no parameters", "Low", "VEC:", "UseSkill", vec({"Fireball|3"}),
         "When health is low", "cast Fireball", "Fireball", "VEC:"},
        {"a skill without its parameter vector", nullptr, nullptr, "UseSkill", "VEC:", empty, empty, "", ""},
        {"a skill whose first piece is empty", nullptr, nullptr, "UseSkill", vec({"|3"}), empty, empty, "", ""},
        {"a skill whose parameters are no vector", nullptr, nullptr, "UseSkill", "Fireball", empty, empty, "", ""},
        {"a condition without its parameter key", "Low", nullptr, "", "VEC:", empty, empty, "", ""},
        {"an unknown card", "Nope", "VEC:", "And", "VEC:", "error", "error", "", "VEC:"},
        {"after an \"And\" action", "Low", "VEC:", "Hit", "VEC:", andWhen + "health is low", "hit", "Hit", "VEC:"},
    };
    DynamicProperty keys;
    int i = 0;
    for (const auto& row : rows) {
        // The number is raised before use, so the first case writes "CondCardName1", matching the
        // row names that start at 1.
        const std::string n = std::to_string(++i);
        if (row.conditionName) {
            keys.set("CondCardName" + n, PropertyValue(row.conditionName));
        }
        if (row.conditionParam) {
            keys.set("CondCardParam" + n, PropertyValue(row.conditionParam));
        }
        // The action keys are written for each row, with an empty name where there is no action;
        // just the condition keys can be left out altogether.
        keys.set("ActionCardName" + n, PropertyValue(row.actionName));
        keys.set("ActionCardParam" + n, PropertyValue(row.actionParam));
    }
    showCharacter(static_cast<double>(i), keys);

    i = 0;
    for (const auto& row : rows) {
        ++i;
        SCOPED_TRACE(row.what);
        EXPECT_EQ(shown(i, "btCondition/Text"), row.condition);
        EXPECT_EQ(shown(i, "btAction/Text"), row.action);
        CEGUI::Window* action = part(i, "btAction");
        ASSERT_NE(action, nullptr);
        // An undefined user string and an empty one both read as "" here, so an expected ""
        // accepts either.
        EXPECT_EQ(action->isUserStringDefined("CardName") ? str(action->getUserString("CardName")) : "",
                  row.actionCard);
        EXPECT_EQ(action->isUserStringDefined("Param") ? str(action->getUserString("Param")) : "",
                  row.actionCardParam);
    }
    // Row 2 is the Fireball case. The UseSkill card itself has ItemIcons/Sword, so this icon
    // proves that the button took the skill's card and not the template's.
    EXPECT_EQ(str(part(2, "btAction/Icon")->getProperty("Image")), "ItemIcons/Shield");
}

// Takes one dialog through 0, 30 and 2 rows, because rows or a scroll position left over from the
// build before are what it looks for.
TEST_F(TacticsTabTest, NoRowsForNoTacticsAndTheScrollPositionSurvivesARebuild)
{
    showCharacter(0.0, DynamicProperty());
    EXPECT_EQ(part(1, ""), nullptr);

    // Thirty rows overflow the pane; scrolled halfway, a rebuild keeps the place.
    showCharacter(30.0, DynamicProperty());
    ASSERT_NE(part(30, ""), nullptr);
    EXPECT_EQ(part(31, ""), nullptr);
    CEGUI::Scrollbar* bar = scrollbar();
    // If the rows fitted the pane, half would be 0 and the checks below would also pass for a pane
    // that forgets its position.
    ASSERT_GT(bar->getDocumentSize(), bar->getPageSize());
    const float half = (bar->getDocumentSize() - bar->getPageSize()) / 2;
    bar->setScrollPosition(half);
    showCharacter(30.0, DynamicProperty());
    EXPECT_FLOAT_EQ(scrollbar()->getScrollPosition(), half);

    // The wheel over a row scrolls one step per notch, back towards the top.
    CEGUI::MouseEventArgs wheel(part(3, "btID"));
    // Two notches with a positive change move towards zero, hence half less two steps. The event
    // is fired on a child of the row, so it also shows that the wheel works there and not just on
    // the pane itself.
    wheel.wheelChange = 2.0f;
    part(3, "btID")->fireEvent(CEGUI::Window::EventMouseWheel, wheel);
    EXPECT_FLOAT_EQ(scrollbar()->getScrollPosition(), half - 2 * scrollbar()->getStepSize());

    // Fewer rows later: the rows beyond go.
    showCharacter(2.0, DynamicProperty());
    EXPECT_NE(part(2, ""), nullptr);
    EXPECT_EQ(part(3, ""), nullptr);
}

TEST_F(TacticsTabTest, TheHelpPageOpensOnTheWikiHostOfTheSettings)
{
    // The process id in the name keeps test runs at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qor-tactics-wiki-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    {
        // The inner block ends the settings and the browser before their folder is removed.
        GlobalDefine settings(Kest::AString(folder.string() + "/"));
        Vizizozuve browser(Kest::AString("Vizizozuve"));
        browser.createWindow();
        setGameBrowserSource([&] { return &browser; });
        const std::string path = "/index.php/%E7%AD%96%E7%95%A5%E7%B3%BB%E7%BB%9F%E5%85%A5%E9%97%A8";
        // The null entry has to stay first: it leaves WikiHost unset, while each later entry
        // overwrites the setting and none takes it away. An empty host, or one with a slash or an
        // at sign, gives an empty address; the plain host name is joined to https and the page's
        // path.
        const struct {
            const char* host;
            std::string address;
        } cases[] = {{nullptr, ""}, {"wiki.example/evil", ""}, {"a@b", ""}, {"", ""},
                     {"wiki.qor.test", "https://wiki.qor.test" + path}};
        for (const auto& c : cases) {
            if (c.host) {
                settings.config.set("WikiHost", PropertyValue(c.host));
            }
            EXPECT_EQ(CharactersDlg::tacticsHelpAddress(), c.address) << (c.host ? c.host : "no setting");
        }

        // Without a usable host the button opens nothing; with one, the "wiki" tab, shown.
        showCharacter(1.0, DynamicProperty());
        // Tab 1 is tabAI, where the help button sits. It must be the selected tab, or the button
        // is not visible and the injected click cannot reach it.
        dialog->selectTab(1);
        CEGUI::Window* help = Kest::GUICompat::findWindow("CharacterDialog/tabAI/btHelp");
        ASSERT_NE(help, nullptr);
        ASSERT_TRUE(help->isEffectiveVisible());
        settings.config.set("WikiHost", PropertyValue("bad/host"));
        clickOn(help);
        EXPECT_TRUE(browser.pages.empty());
        settings.config.set("WikiHost", PropertyValue("wiki.qor.test"));
        clickOn(help);
        // Checked before the page is used, since indexing a map with a missing key would add an
        // empty entry.
        ASSERT_EQ(browser.pages.count("wiki"), 1u);
        EXPECT_EQ(browser.pages["wiki"]->getURL(), "https://wiki.qor.test" + path);
        EXPECT_TRUE(browser.window->isVisible());
        // The source refers to the local browser, so it is cleared before that goes out of scope.
        setGameBrowserSource(nullptr);
    }
    std::filesystem::remove_all(folder);
}
