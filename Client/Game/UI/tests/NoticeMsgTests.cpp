// The notice popup on the real skin: its own prefix counter, the link colour, the answers
// with their "exData", the time-out driven through the timer manager, and the close button.
#include "UITestSupport.h"

#include "DynamicProperty.h"
#include "MsgBox.h"
#include "NoticeMsg.h"
#include "TimerManager.h"

#include <OgreFrameListener.h>

using namespace UITest;

namespace {

// Records every answer of the notices with its "exData".
struct Answers : SafeSubscriber {
    Answers()
    {
        for (const char* name : {"UI_ACCEPT_JOIN_TEAM", "UI_REJECT_JOIN_TEAM"}) {
            subscribeEvent(name, &Answers::onAnswer);
        }
    }
    int onAnswer(const std::string& name, const DynamicProperty& args)
    {
        got.push_back(name + ":" + (args.isExist("exData") ? args.get("exData").getString() : "-"));
        return 0;
    }
    std::vector<std::string> got;
};

class NoticeTest : public UIFixture {
protected:
    // Team invitations answer with these events.
    static NoticeMsg* invite(const std::string& exData, float limit, const char* link = "")
    {
        auto* notice = new NoticeMsg(exData, Kest::AString("Team"), Kest::AString("Join us"),
                                     Kest::AString(link), limit);
        notice->okEventName = "UI_ACCEPT_JOIN_TEAM";
        notice->cancelEventName = "UI_REJECT_JOIN_TEAM";
        return notice;
    }
    static void click(const std::string& name)
    {
        CEGUI::Window* button = window(name);
        ASSERT_NE(button, nullptr) << name;
        CEGUI::WindowEventArgs args(button);
        button->fireEvent(CEGUI::PushButton::EventClicked, args, CEGUI::PushButton::EventNamespace);
    }
    // Frame time for the timers, without rendering.
    void advance(float seconds)
    {
        Ogre::FrameEvent evt{seconds, seconds};
        timers.frameStarted(evt);
        timers.frameRenderingQueued(evt);
        timers.frameEnded(evt);
    }
    TimerManager timers{nullptr};
    Answers answers;
};

TEST_F(NoticeTest, PopupsCountTheirOwnPrefixesAndColourLinkedTexts)
{
    NoticeMsg* plain = invite("team:7", 0.0f);
    auto* box = new MsgBox(Kest::AString("Box"), Kest::AString("Text"), 0);
    NoticeMsg* linked = invite("team:8", 0.0f, "http://127.0.0.1/notice");

    // One counter for notices, apart from the message boxes'.
    EXPECT_EQ(std::stoi(linked->prefix), std::stoi(plain->prefix) + 1);
    const std::string boxPrefix = box->prefix;
    for (NoticeMsg* notice : {plain, linked}) {
        SCOPED_TRACE(notice->prefix);
        EXPECT_EQ(notice->window->getParent(), sheet);
        EXPECT_FALSE(notice->window->getModalState());
        EXPECT_FALSE(notice->window->isAlwaysOnTop());
        EXPECT_EQ(str(notice->window->getText()), "Team");
        EXPECT_TRUE(window(notice->prefix + "NoticeMsg/btnOK")->isVisible());
        EXPECT_TRUE(window(notice->prefix + "NoticeMsg/btnCancel")->isVisible());
        EXPECT_EQ(str(window(notice->prefix + "NoticeMsg/btnMsg")->getUserString("Title")), "Team");
    }
    EXPECT_EQ(str(plain->window->getUserString("exData")), "team:7");
    EXPECT_EQ(str(window(plain->prefix + "NoticeMsg/btnMsg")->getText()), "[colour='FFFFFFFF']Join us");
    EXPECT_EQ(str(window(linked->prefix + "NoticeMsg/btnMsg")->getText()), "[colour='FFAAAAFF']Join us");
    EXPECT_EQ(str(window(linked->prefix + "NoticeMsg/btnMsg")->getUserString("Link")),
              "http://127.0.0.1/notice");
    EXPECT_EQ(str(window(plain->prefix + "NoticeMsg/btnMsg")->getUserString("Link")), "");
    render();

    delete plain;
    delete linked;
    click(boxPrefix + "MessageBox/btnOK");
    EXPECT_TRUE(answers.got.empty());
}

TEST_F(NoticeTest, AnUnansweredInvitationIsRejectedWhenItsTimeRunsOut)
{
    NoticeMsg* notice = invite("team:42", 30.0f);
    const std::string prefix = notice->prefix;
    ASSERT_TRUE(timers.isRunning(prefix + "NoticeMsg"));
    // The close button fills the title bar's close notch (the frame's own close button is
    // off); left empty, the notch shows as a dark box at the bar's right end.
    render();
    CEGUI::Window* frame = window(prefix + "NoticeMsg");
    ASSERT_NE(frame, nullptr);
    const CEGUI::Rectf bar = frame->getChild("__auto_titlebar__")->getUnclippedOuterRect().get();
    const CEGUI::Rectf close = window(prefix + "NoticeMsg/btnClose")->getUnclippedOuterRect().get();
    CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
    const float notch = images.get("TaharezLook/SysAreaMiddle").getRenderedSize().d_width +
                        images.get("TaharezLook/SysAreaRight").getRenderedSize().d_width;
    EXPECT_GE(close.top(), bar.top());
    EXPECT_LE(close.bottom(), bar.bottom());
    EXPECT_GE(close.left(), bar.right() - notch);
    EXPECT_LE(close.right(), bar.right());
    EXPECT_TRUE(window(prefix + "NoticeMsg/btnClose")->isEffectiveVisible());

    advance(29.5f);
    EXPECT_TRUE(answers.got.empty());
    EXPECT_NE(window(prefix + "NoticeMsg"), nullptr);

    advance(0.6f);
    EXPECT_EQ(answers.got, std::vector<std::string>{"UI_REJECT_JOIN_TEAM:team:42"});
    EXPECT_FALSE(timers.hasTimer(prefix + "NoticeMsg"));
    render();
    EXPECT_EQ(window(prefix + "NoticeMsg"), nullptr);

    // Nothing is left to fire again.
    advance(60.0f);
    EXPECT_EQ(answers.got.size(), 1u);
}

TEST_F(NoticeTest, AnswersFireOnceWithTheRequestDataAndCloseFiresNothing)
{
    // A friend request has no time limit: no timer at all.
    NoticeMsg* friendRequest = invite("friend:1", 0.0f);
    EXPECT_FALSE(timers.hasTimer(friendRequest->prefix + "NoticeMsg"));
    NoticeMsg* team = invite("team:2", 30.0f);
    NoticeMsg* closed = invite("team:3", 30.0f);
    NoticeMsg* empty = invite("", 30.0f);
    const std::string friendPrefix = friendRequest->prefix;
    const std::string teamPrefix = team->prefix;
    const std::string closedPrefix = closed->prefix;
    const std::string emptyPrefix = empty->prefix;

    click(friendPrefix + "NoticeMsg/btnOK");
    click(teamPrefix + "NoticeMsg/btnCancel");
    click(closedPrefix + "NoticeMsg/btnClose");
    EXPECT_FALSE(timers.hasTimer(closedPrefix + "NoticeMsg"));
    // Without request data OK, Cancel and the time-out leave the popup as it is.
    click(emptyPrefix + "NoticeMsg/btnOK");
    click(emptyPrefix + "NoticeMsg/btnCancel");
    advance(31.0f);
    EXPECT_EQ(answers.got,
              (std::vector<std::string>{"UI_ACCEPT_JOIN_TEAM:friend:1", "UI_REJECT_JOIN_TEAM:team:2"}));
    EXPECT_TRUE(window(emptyPrefix + "NoticeMsg")->isVisible());

    render();
    for (const std::string& gone : {friendPrefix, teamPrefix, closedPrefix}) {
        EXPECT_EQ(window(gone + "NoticeMsg"), nullptr) << gone;
    }
    click(emptyPrefix + "NoticeMsg/btnClose");
    render();
    EXPECT_EQ(window(emptyPrefix + "NoticeMsg"), nullptr);
    EXPECT_EQ(answers.got.size(), 2u);
}

} // namespace
