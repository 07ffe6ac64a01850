// The game's text markup made into windows on the real skin: the elements' windows, their
// names, types, sizes and commands, hostile texts from the server, and where a choice is
// drawn once the text has been rendered.
#include "UITestSupport.h"

#include "FormattedText.h"

#include <cmath>
#include <optional>

using namespace UITest;

namespace {

class FormattedTextTest : public UIFixture {
protected:
    FormattedTextTest()
    {
        host = CEGUI::WindowManager::getSingleton().createWindow("Skined/TinyLabel", "W");
        host->setArea(
            CEGUI::URect(CEGUI::UDim(0, 20), CEGUI::UDim(0, 20), CEGUI::UDim(0, 520), CEGUI::UDim(0, 420)));
        host->setProperty("HorzFormatting", "WordWrapLeftAligned");
        sheet->addChild(host);
    }
    std::string format(const std::string& text, const CopyableEventSubscriber* subscriber = nullptr)
    {
        return buildFormattedText(host, text, subscriber);
    }
    static std::string type(const std::string& name)
    {
        CEGUI::Window* w = window(name);
        return w ? str(w->getType()) : "(none)";
    }
    static CEGUI::Sizef size(const std::string& name) { return window(name)->getPixelSize(); }
    static float lineHeight(const std::string& name)
    {
        CEGUI::Window* w = window(name);
        return w->getRenderedString().getPixelSize(w, 0).d_height;
    }
    static std::string user(const std::string& name, const char* key)
    {
        return str(window(name)->getUserString(key));
    }
    static std::string markup(const std::string& fullName)
    {
        CEGUI::Window* w = window(fullName);
        return w ? "[window='" + str(w->getName()) + "']" : "(no " + fullName + ")";
    }
    size_t generated() const { return host->getChildCount(); }

    CEGUI::Window* host = nullptr;
    const std::string P = "W/KestFormated/";
};

} // namespace

TEST_F(FormattedTextTest, FindsBalancedElementsAndSplitsTheirFields)
{
    struct Case {
        std::string text;
        const char* tag;
        bool found;
        std::size_t start, length;
        std::vector<std::string> fields;
    };
    const std::vector<Case> cases = {
        {"a<select>OK|accept</select>b", "select", true, 1, 26, {"OK", "accept"}},
        {"<input></input>", "input", true, 0, 15, {}},
        {"<select>a||b|</select>", "select", true, 0, 22, {"a", "", "b"}},
        {"<label>0|0|x<label>0|0|a</label>y| </label>",
         "label",
         true,
         0,
         43,
         {"0", "0", "x<label>0|0|a</label>y", " "}},
        {"<label>0|0|<label>1|2|a</label>|t</label>",
         "label",
         true,
         0,
         41,
         {"0", "0", "<label>1|2|a</label>", "t"}},
        // Content that begins with a nested element: the nested one is the first field.
        {"<label><label>a</label>|b</label>", "label", true, 0, 33, {"<label>a</label>", "b"}},
        {"<label>unclosed", "label", false, 0, 0, {}},
        {"<label>a<label>b</label>", "label", false, 0, 0, {}},
        {"<LABEL>a</LABEL>", "label", false, 0, 0, {}},
        {"none", "select", false, 0, 0, {}},
    };
    for (const Case& c : cases) {
        std::size_t start = 99;
        std::size_t length = 99;
        std::vector<std::string> fields{"stale"};
        ASSERT_EQ(findTaggedElement(c.text, c.tag, start, length, fields), c.found) << c.text;
        if (c.found) {
            EXPECT_EQ(start, c.start) << c.text;
            EXPECT_EQ(length, c.length) << c.text;
            EXPECT_EQ(fields, c.fields) << c.text;
        }
    }
}

TEST_F(FormattedTextTest, ElementsBecomeNamedWindowsOfTheirKindAndSize)
{
    // A label sized to its one line of text.
    const std::string hello = format("<label>0|0|Hello</label>");
    EXPECT_EQ(hello, markup(P + "Label/1"));
    EXPECT_EQ(type(P + "Label/1"), "Skined/TinyLabel");
    EXPECT_EQ(str(window(P + "Label/1")->getText()), "Hello");
    EXPECT_NEAR(size(P + "Label/1").d_width,
                window(P + "Label/1")->getRenderedString().getPixelSize(window(P + "Label/1"), 0).d_width,
                0.5f);
    EXPECT_NEAR(size(P + "Label/1").d_height, lineHeight(P + "Label/1"), 0.5f);
    EXPECT_TRUE(window(P + "Label/1")->isVisible());

    // A fixed width with the height of its wrapped lines, no tooltip; a fixed size with one.
    const std::string longText(40, 'x');
    const std::string words =
        "one two three four five six seven eight nine ten eleven twelve thirteen fourteen";
    format("<label>200|0|" + words + "| </label><label>200|40|Text|Tip</label>");
    EXPECT_EQ(size(P + "Label/1").d_width, 200.0f);
    const float lines = size(P + "Label/1").d_height / lineHeight(P + "Label/1");
    EXPECT_GE(lines, 2.0f);
    EXPECT_NEAR(lines, std::round(lines), 0.05f);
    EXPECT_EQ(str(window(P + "Label/1")->getTooltipText()), "");
    EXPECT_EQ(size(P + "Label/2"), CEGUI::Sizef(200, 40));
    EXPECT_EQ(str(window(P + "Label/2")->getTooltipText()), "Tip");

    // Selects: sized to the text, a given size, a lone fourth field ignored, a known look.
    const std::string text =
        format("a<select>OK|accept</select>b<select>Go|go|HyperLink|80|24</select>"
               "<select>Half|half|HyperLink|80</select><select>B|b|Button|60|20|x</select>");
    EXPECT_EQ(text, "a" + markup(P + "Select/1") + "b" + markup(P + "Select/2") + markup(P + "Select/3") +
                        markup(P + "Select/4"));
    EXPECT_EQ(type(P + "Select/1"), "Skined/HyperLink");
    EXPECT_EQ(user(P + "Select/1", "SelectCommand"), "accept");
    EXPECT_NEAR(size(P + "Select/1").d_height, lineHeight(P + "Select/1"), 0.5f);
    EXPECT_GT(size(P + "Select/1").d_width, 5.0f);
    EXPECT_EQ(size(P + "Select/2"), CEGUI::Sizef(80, 24));
    EXPECT_NE(size(P + "Select/3").d_width, 80.0f);
    EXPECT_EQ(type(P + "Select/4"), "Skined/Button");
    EXPECT_EQ(size(P + "Select/4"), CEGUI::Sizef(60, 20));

    // Inputs: 30 pixels narrower than the parent and 28 high, or a given width.
    const std::string inputs = format("<input>name</input><input>count|1|60</input><input>n|v|12abc</input>");
    EXPECT_EQ(inputs, markup(P + "Input/1") + markup(P + "Input/2") + markup(P + "Input/3"));
    EXPECT_EQ(type(P + "Input/1"), "Skined/Editbox");
    EXPECT_EQ(user(P + "Input/1", "InputCommand"), "name");
    EXPECT_EQ(str(window(P + "Input/1")->getText()), "");
    EXPECT_EQ(size(P + "Input/1"), CEGUI::Sizef(500 - 30, 28));
    EXPECT_EQ(str(window(P + "Input/2")->getText()), "1");
    EXPECT_EQ(size(P + "Input/2"), CEGUI::Sizef(60, 28));
    EXPECT_EQ(size(P + "Input/3").d_width, 12.0f);
    // The selects of the previous call are gone: one call's windows replace the last one's.
    EXPECT_EQ(window(P + "Select/1"), nullptr);
    EXPECT_EQ(generated(), 3u);
}

TEST_F(FormattedTextTest, ElementsInsideLabelsBelongToTheLabel)
{
    // A select inside a label's text needs the tooltip field to keep its "|".
    format("<label>0|0|Go <select>there|go_there</select> now| </label>");
    const std::string label = P + "Label/1";
    const std::string inner = label + "/KestFormated/Select/1";
    ASSERT_NE(window(inner), nullptr);
    EXPECT_EQ(window(inner)->getParent(), window(label));
    EXPECT_EQ(user(inner, "SelectCommand"), "go_there");
    EXPECT_EQ(str(window(label)->getText()), "Go " + markup(inner) + " now");

    // Without it, the part after the select's "|" is taken as the tooltip.
    format("<label>0|0|Go <select>there|go_there</select></label>");
    EXPECT_EQ(window(inner), nullptr);
    EXPECT_EQ(str(window(label)->getTooltipText()), "go_there</select>");

    // A nested label is matched to its own close mark and becomes the outer label's child.
    const std::string nested = format("<label>0|0|x<label>0|0|a</label>y| </label>");
    EXPECT_EQ(nested, markup(label));
    ASSERT_NE(window(label + "/KestFormated/Label/1"), nullptr);
    EXPECT_EQ(str(window(label + "/KestFormated/Label/1")->getText()), "a");
}

TEST_F(FormattedTextTest, MalformedAndHostileTextsMakeFewerWindowsAndNeverThrow)
{
    struct Case {
        std::string text;
        std::optional<std::string> expected; // the returned text, when it is checked
        size_t windows;
    };
    const std::string deep = [] {
        std::string s;
        for (int i = 0; i < 1000; ++i) {
            s += "<label>0|0|";
        }
        s += "core";
        for (int i = 0; i < 1000; ++i) {
            s += "| </label>";
        }
        return s;
    }();
    const std::vector<Case> cases = {
        {"<label>0|0</label>rest", "rest", 0},
        {"<select>only</select>", "", 0},
        {"<input></input>", "", 0},
        {"<label></label>", "", 0},
        {"no tags [colour='FFFF0000']red", "no tags [colour='FFFF0000']red", 0},
        {"<label>0|0|a", "<label>0|0|a", 0},
        {"<select>a|b</select><select>open", std::nullopt, 1},
        {"<label>wide|tall|words</label>", std::nullopt, 1},
        {"<label>nan|inf|words</label>", std::nullopt, 1},
        {"<label>-50|-9|words</label>", std::nullopt, 1},
        {"<select>x|y|Unknown/Look|80|24</select>", std::nullopt, 1},
        {"<select>x|y|HyperLink|wide|tall</select>", std::nullopt, 1},
        {"<label><label>a</label>|b</label>", "", 0},
        {"<label><label>a</label>|b|c</label>", std::nullopt, 1},
        {deep, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        std::string result;
        ASSERT_NO_THROW(result = format(c.text)) << c.text.substr(0, 60);
        if (c.expected) {
            EXPECT_EQ(result, *c.expected) << c.text;
        }
        EXPECT_EQ(generated(), c.windows) << c.text.substr(0, 60);
    }
    // Sizes that are not numbers are worked out from the text; an unknown look is a link.
    format("<label>wide|tall|words</label><select>x|y|Unknown/Look|80|24</select><select>z|y|HyperLink|w|h</"
           "select>");
    EXPECT_GT(size(P + "Label/1").d_width, 10.0f);
    EXPECT_NEAR(size(P + "Label/1").d_height, lineHeight(P + "Label/1"), 0.5f);
    EXPECT_EQ(type(P + "Select/1"), "Skined/HyperLink");
    EXPECT_EQ(size(P + "Select/1"), CEGUI::Sizef(80, 24));
    EXPECT_NEAR(size(P + "Select/2").d_height, lineHeight(P + "Select/2"), 0.5f);

    // 1,000 nested labels: windows only to the bounded depth, the rest stays text.
    format(deep);
    std::string name = "W";
    int depth = 0;
    while (window(name + "/KestFormated/Label/1")) {
        name += "/KestFormated/Label/1";
        ++depth;
    }
    EXPECT_EQ(depth, kMaxFormattedNesting + 1);
    EXPECT_NE(str(window(name)->getText()).find("<label>0|0|core"), std::string::npos);
}

TEST_F(FormattedTextTest, AChoiceIsDrawnOnItsLineInsideTheWindowAndClicksReachTheSubscriber)
{
    struct Clicks {
        std::vector<std::string> commands;
        bool onClick(const CEGUI::EventArgs& args)
        {
            const auto& w = static_cast<const CEGUI::WindowEventArgs&>(args);
            commands.push_back(str(w.window->getUserString("SelectCommand")));
            return true;
        }
    } clicks;
    const CopyableEventSubscriber subscriber(&Clicks::onClick, &clicks);
    host->setText(utf8(format(
        "First line\nSecond: <select>Accept|accept</select> or <select>Leave|leave</select>", &subscriber)));
    render(2);
    const CEGUI::Rectf hostRect = host->getUnclippedOuterRect().get();
    const CEGUI::Rectf select = window(P + "Select/1")->getUnclippedOuterRect().get();
    const CEGUI::Rectf other = window(P + "Select/2")->getUnclippedOuterRect().get();
    const float line = host->getRenderedString().getPixelSize(host, 0).d_height;
    // On the second line, right of "Second: ", inside the window; the second one after it.
    EXPECT_TRUE(hostRect.isPointInRect(select.d_min) && hostRect.isPointInRect(select.d_max));
    EXPECT_GE(select.d_min.d_y, hostRect.d_min.d_y + line - 1);
    EXPECT_LE(select.d_max.d_y, hostRect.d_min.d_y + 2 * line + 1);
    EXPECT_GT(select.d_min.d_x, hostRect.d_min.d_x + 20);
    EXPECT_NEAR(other.d_min.d_y, select.d_min.d_y, 1.0f);
    EXPECT_GT(other.d_min.d_x, select.d_max.d_x);

    // A click on each choice reaches the one subscriber with the choice's window.
    CEGUI::GUIContext& context = Kest::GUICompat::context();
    for (const CEGUI::Rectf& r : {select, other}) {
        context.injectMousePosition(r.d_min.d_x + r.getWidth() / 2, r.d_min.d_y + r.getHeight() / 2);
        context.injectMouseButtonDown(CEGUI::LeftButton);
        context.injectMouseButtonUp(CEGUI::LeftButton);
    }
    EXPECT_EQ(clicks.commands, (std::vector<std::string>{"accept", "leave"}));
}
