// GoogleTest comes before the X headers, whose None and Bool macros it would trip over.
#include <gtest/gtest.h>

#include "System/MessageBox.h"
#include "X11TestSupport.h"

#include <X11/keysym.h>

#include <future>

using namespace TestX11;
using Platform::MessageBoxButtons;
using Platform::MessageBoxIcon;

// ---- never waiting for a user who is not there ----

TEST(MessageBoxUnattended, NonInteractiveLogsAndGivesTheDefaultAnswer)
{
    // isNonInteractive accepts exactly "1". The setting holds until the end of the test, so it
    // covers every case in the loop.
    ScopedEnv interactive("QOR_NONINTERACTIVE", "1");
    struct Case {
        MessageBoxButtons buttons;
        int defaultAnswer;
        int expected;
    };
    const std::vector<Case> cases = {
        {MessageBoxButtons::Ok, 0, Platform::kAnswerOk},
        {MessageBoxButtons::YesNo, 0, Platform::kAnswerYes},
        {MessageBoxButtons::YesNo, Platform::kAnswerNo, Platform::kAnswerNo},
        // An answer the box cannot give falls back to its first button.
        {MessageBoxButtons::YesNo, Platform::kAnswerCancel, Platform::kAnswerYes},
        {MessageBoxButtons::OkCancel, Platform::kAnswerCancel, Platform::kAnswerCancel},
        {MessageBoxButtons::YesNoCancel, 0, Platform::kAnswerYes},
    };
    for (const Case& c : cases) {
        // Capturing anew for each case makes sure that the logged text comes from this call and
        // not from an earlier one.
        testing::internal::CaptureStderr();
        const int answer = Platform::showMessageBox(0, "Upload the report?", "Crash", c.buttons,
                                                    MessageBoxIcon::Question, c.defaultAnswer);
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, c.expected);
        EXPECT_NE(logged.find("Crash: Upload the report?"), std::string::npos) << logged;
    }
}

TEST(MessageBoxUnattended, NoDisplayLogsAndGivesTheDefaultAnswer)
{
    // The non-interactive switch is cleared so that the missing display alone has to lead to the
    // default answer. Without DISPLAY, the X11Display constructor returns before it tries to
    // connect.
    ScopedEnv interactive("QOR_NONINTERACTIVE", nullptr);
    ScopedEnv display("DISPLAY", nullptr);
    testing::internal::CaptureStderr();
    // A percent sign in the text is printed, never taken as a format.
    const int answer = Platform::showMessageBox(0, "100%s done %n", "Game Error", MessageBoxButtons::OkCancel,
                                                MessageBoxIcon::Error, Platform::kAnswerCancel);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, Platform::kAnswerCancel);
    EXPECT_NE(logged.find("Game Error: 100%s done %n"), std::string::npos) << logged;
}

// ---- the dialog on a display ----

namespace {

// showMessageBox blocks its caller until a button is chosen, so the box runs on a second thread
// while the test thread plays the user over its own connection, peer. A test calls show, sends
// input to the returned window, then collects the result with answerWithin.
class MessageBoxDialog : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer) << "these tests need an X display (run them under Tools/with-display.sh)";
    }

    // Shows the box on another thread and hands back its window once it is there.
    Window show(const std::string& text, MessageBoxButtons buttons, Platform::WindowId owner = 0,
                int defaultAnswer = 0)
    {
        // The window is looked up by its caption, so the serial and the process id keep a box of
        // an earlier case or of a parallel test process from being taken for this one.
        caption = "Test box " + std::to_string(++serial) + " of " + std::to_string(::getpid());
        // The async policy is required: a deferred call would not start before get(), and no
        // window would ever appear. The lambda copies the arguments but reads caption through
        // this, so caption must stay unchanged while the box is up.
        answer = std::async(std::launch::async, [=] {
            return Platform::showMessageBox(owner, text, caption, buttons, MessageBoxIcon::Error,
                                            defaultAnswer);
        });
        return waitForWindow(peer.get(), caption);
    }

    // Waits with a limit first, because get() alone would hang on a box that stays open. The
    // result can be taken once per show; -1 matches none of the answer constants.
    int answerWithin(int seconds)
    {
        if (answer.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
            ADD_FAILURE() << "the box did not close";
            return -1;
        }
        return answer.get();
    }

    // Declared first and therefore destroyed last: the environment is restored only after the
    // future's destructor has waited for the box thread.
    ScopedEnv interactive{"QOR_NONINTERACTIVE", nullptr};
    Connection peer;
    std::string caption;
    std::future<int> answer;
    // Static because GoogleTest builds a new fixture object for each test, and the numbering has
    // to go on across them.
    static inline int serial = 0;
};

} // namespace

TEST_F(MessageBoxDialog, KeysChooseTheAnswer)
{
    struct Case {
        MessageBoxButtons buttons;
        std::vector<KeySym> keys;
        int expected;
    };
    // With no default given, the focus starts on the first button. In a Yes/No box, Tab moves it
    // to No, so Return gives 7; Right and then Left bring it back to Yes, so space gives 6.
    const std::vector<Case> cases = {
        {MessageBoxButtons::Ok, {XK_Return}, Platform::kAnswerOk},
        {MessageBoxButtons::Ok, {XK_Escape}, Platform::kAnswerOk},
        {MessageBoxButtons::OkCancel, {XK_Escape}, Platform::kAnswerCancel},
        {MessageBoxButtons::YesNo, {XK_Tab, XK_Return}, Platform::kAnswerNo},
        {MessageBoxButtons::YesNo, {XK_Right, XK_Left, XK_space}, Platform::kAnswerYes},
        // Escape cannot end a Yes/No box; the later Return does.
        {MessageBoxButtons::YesNo, {XK_Escape, XK_Return}, Platform::kAnswerYes},
        {MessageBoxButtons::YesNoCancel, {XK_Escape}, Platform::kAnswerCancel},
    };
    for (const Case& c : cases) {
        const Window w = show("Pick one", c.buttons);
        ASSERT_NE(w, 0u) << "no dialog appeared";
        for (KeySym k : c.keys) {
            sendKey(peer.get(), w, k);
        }
        EXPECT_EQ(answerWithin(5), c.expected);
    }
}

TEST_F(MessageBoxDialog, DefaultAnswerHasTheFocus)
{
    // Return is sent without moving the focus first, so No can only come from the default answer;
    // with 0 the same key would give Yes.
    const Window w = show("Really?", MessageBoxButtons::YesNo, 0, Platform::kAnswerNo);
    ASSERT_NE(w, 0u);
    sendKey(peer.get(), w, XK_Return);
    EXPECT_EQ(answerWithin(5), Platform::kAnswerNo);
}

TEST_F(MessageBoxDialog, ClickingTheLastButtonAndClosing)
{
    Window w = show("Click me", MessageBoxButtons::YesNo);
    ASSERT_NE(w, 0u);
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    // The click position is taken from the window's real size. In a box of 300 by 120 it lands at
    // (274, 98), 26 pixels from the right edge and 22 from the bottom.
    XGetGeometry(peer.get(), w, &root, &x, &y, &width, &height, &border, &depth);
    // The buttons sit in the bottom-right corner, the last one rightmost.
    sendClick(peer.get(), w, static_cast<int>(width) - 16 - 10, static_cast<int>(height) - 16 - 6);
    EXPECT_EQ(answerWithin(5), Platform::kAnswerNo);

    w = show("Close me", MessageBoxButtons::Ok);
    ASSERT_NE(w, 0u);
    sendClose(peer.get(), w);
    EXPECT_EQ(answerWithin(5), Platform::kAnswerOk);
}

TEST_F(MessageBoxDialog, IsADialogOverItsOwnerAndWrapsLongText)
{
    Display* d = peer.get();
    // The owner is never mapped, as only its id matters. The XSync makes sure the server has
    // created it before the box, on another connection, refers to it.
    const Window owner = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    XSync(d, False);
    // A word of 3000 letters offers no space to break at, so keeping within the width limit means
    // splitting inside the word.
    const std::string longWord(3000, 'w');
    const Window w = show("Start: " + longWord + " end", MessageBoxButtons::Ok, owner);
    ASSERT_NE(w, 0u);

    Window transientFor = 0;
    EXPECT_TRUE(XGetTransientForHint(d, w, &transientFor));
    EXPECT_EQ(transientFor, owner);

    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(d, w, &root, &x, &y, &width, &height, &border, &depth);
    EXPECT_LE(width, 640u);
    EXPECT_GT(height, 100u);

    sendKey(d, w, XK_Return);
    EXPECT_EQ(answerWithin(5), Platform::kAnswerOk);
    // The owner goes only after the answer is in, so it exists for as long as the box does.
    XDestroyWindow(d, owner);
    XSync(d, False);
}

TEST_F(MessageBoxDialog, StaleOwnerDoesNotStopTheBox)
{
    // X resource ids leave the top three of their 32 bits clear, so this value cannot name a
    // window. The resulting protocol error must not keep the box from opening and answering.
    const Window w = show("Owner gone", MessageBoxButtons::Ok, 0x7FFFFFF0ul);
    ASSERT_NE(w, 0u);
    sendKey(peer.get(), w, XK_Return);
    EXPECT_EQ(answerWithin(5), Platform::kAnswerOk);
}
