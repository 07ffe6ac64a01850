/*
 * Shows a text with choices in a window and owns itself from then on. The constructor claims the
 * prefix and loads the layout, fill() adds the text once its glyphs are ready, and onCommand() or
 * onCloseClicked() reports the outcome and ends in finish(). A null root means that there is no
 * window, and the handlers check it because events can arrive while the dialog is ending. The last
 * position is shared by all dialogs, so one opens where the previous one closed.
 */
#include "NpcTalkDialog.h"

#include "EventManager.h"
#include "FormattedText.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GlyphPages.h"
#include "KestString.h"
#include "LayoutLoader.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

#include <OgreLogManager.h>
#include <algorithm>
#include <cctype>

#include <iostream>

const char* const Dialog::kLayout = "NpcTalkDialog.layout";
// Counts named dialogs as well, so the numbers of the unnamed ones ("1_", "4_") can have gaps.
int Dialog::counter = 0;
float Dialog::lastX = -1.0f;
float Dialog::lastY = -1.0f;

namespace {

void logLine(const std::string& line)
{
    if (Ogre::LogManager* logs = Ogre::LogManager::getSingletonPtr()) {
        logs->logMessage(line);
    } else {
        std::cerr << line << "\n";
    }
}

// The prefix becomes part of window names, event names and the wildcard pattern in onCommand(),
// where a "/" or "*" would change the meaning. An empty text passes. The unsigned char matters:
// isalnum is undefined for the negative values that UTF-8 bytes can have as plain char.
bool isNameText(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

} // namespace

bool Dialog::shouldOpen(const std::string& content)
{
    return !content.empty() && content != "!close";
}

// An empty prefix passes too; the constructor then makes a numbered one.
bool Dialog::isServerPrefixAllowed(const std::string& prefix)
{
    return prefix != "Npc" && isNameText(prefix);
}

Dialog::Dialog(const std::string& givenPrefix, const std::string& title, const std::string& content)
{
    if (!shouldOpen(content)) {
        return;
    }
    if (!isNameText(givenPrefix)) {
        logLine("Dialog: refused the window prefix \"" + givenPrefix + "\"");
        return;
    }
    ++counter;
    prefix = givenPrefix.empty() ? intToString(static_cast<std::uint32_t>(counter)) + "_" : givenPrefix;

    // One dialog per prefix: the one open now closes the way its close button would.
    if (CEGUI::Window* open = Kest::GUICompat::findWindow(utf8ToCEGUIString(prefix + "TalkWindow"))) {
        // This must come before loadLayout(), because the new windows take the same names. The
        // older dialog fires its own events from inside this call.
        CEGUI::WindowEventArgs close(open);
        open->fireEvent(CEGUI::FrameWindow::EventCloseClicked, close, CEGUI::FrameWindow::EventNamespace);
    }

    root = loadLayout(kLayout, utf8ToCEGUIString(prefix));
    body = Kest::GUICompat::getWindow(utf8ToCEGUIString(prefix + "TalkWindow/txtDetail"));
    // Stays at the layout's position until a dialog has closed at a positive x; -1 stands for none
    // yet.
    if (lastX > 0) {
        root->setPosition(CEGUI::UVector2(CEGUI::UDim(0, lastX), CEGUI::UDim(0, lastY)));
    }
    root->subscribeEvent(CEGUI::Window::EventActivated, CEGUI::Event::Subscriber(&Dialog::onActivated, this));
    if (CEGUI::Window* parent = mainScreenRootWindow()) {
        parent->addChild(root);
    }
    closeWindowStack.push_back(Kest::GUICompat::fullName(root));
    Kest::GUIManager::subscribeEventIfObjectExist(utf8ToCEGUIString(prefix + "TalkWindow"),
                                                  CEGUI::FrameWindow::EventCloseClicked,
                                                  CEGUI::Event::Subscriber(&Dialog::onCloseClicked, this));

    // The server's texts: the dialog fills once their glyph pages are drawn, a few a frame
    // (GlyphPages); closed before, it never fills.
    GlyphPages::shared().whenDrawn(
        *body, std::string(),
        {{nullptr, utf8ToCEGUIString(content)}, {root->getFont(), utf8ToCEGUIString(title)}},
        [this, title, content] { fill(title, content); });
}

void Dialog::fill(const std::string& title, const std::string& content)
{
    // Handed to the text builder so that the choices it creates call onCommand() on this dialog.
    const CopyableEventSubscriber subscriber(&Dialog::onCommand, this);
    std::string text;
    try {
        text = buildFormattedText(body, content, &subscriber);
    } catch (const std::exception& e) {
        // The server's text is broken: no dialog rather than half of one.
        logLine(std::string("Dialog: dropped a text with broken markup: ") + e.what());
        // With root cleared, closeWindow() returns at once, so a dialog that showed nothing fires
        // no "Dialog_Deleted".
        CEGUI::WindowManager::getSingleton().destroyWindow(root);
        root = nullptr;
        body = nullptr;
        return;
    }
    body->setText(utf8ToCEGUIString(text));
    // The automatic scrollbars keep their place when the text changes; a new text starts at the
    // top.
    for (const char* bar : {"__auto_vscrollbar__", "__auto_hscrollbar__"}) {
        if (body->isChild(bar)) {
            if (auto* scrollbar = dynamic_cast<CEGUI::Scrollbar*>(body->getChild(bar))) {
                scrollbar->setScrollPosition(0);
            }
        }
    }
    root->setText(utf8ToCEGUIString(title));
    root->show();
}

Dialog::~Dialog()
{
    closeWindow();
}

void Dialog::closeWindow()
{
    if (!root) {
        return;
    }
    // The members are cleared first, so a call that comes back here from a handler returns at
    // once. The event goes out after the window is destroyed, when its name is free again.
    CEGUI::Window* window = root;
    root = nullptr;
    body = nullptr;
    window->hide();
    const CEGUI::Sizef parent = window->getParentPixelSize();
    // Saved in pixels, the form the constructor uses: a position of half of a 1024 pixel parent
    // minus 100 becomes 412.
    lastX = CEGUI::CoordConverter::asAbsolute(window->getXPosition(), parent.d_width);
    lastY = CEGUI::CoordConverter::asAbsolute(window->getYPosition(), parent.d_height);
    CEGUI::WindowManager::getSingleton().destroyWindow(window);
    fire("Dialog_Deleted", data);
}

// The dialog may be deleted when this returns, so callers must not touch a member afterwards.
void Dialog::finish()
{
    if (firing > 0) {
        // The window goes now, so that a dialog opened by the handler can take the prefix.
        finishRequested = true;
        closeWindow();
        return;
    }
    delete this;
}

int Dialog::fire(const std::string& suffix, const DynamicProperty& args)
{
    EventManager* events = EventManager::getSingletonPtr();
    if (!events) {
        return 0;
    }
    // A count and not a flag, since a handler can cause another event of the same dialog. While it
    // is above 0, finish() must not delete the object whose methods are still running.
    ++firing;
    const int result = events->fireEvent(prefix + suffix, args);
    --firing;
    return result;
}

bool Dialog::onCommand(const CEGUI::EventArgs& args)
{
    if (!root) {
        return true;
    }
    CEGUI::Window* link = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    // Starts from the opener's keys, then adds the command and the typed inputs.
    DynamicProperty selected = data;
    const std::string command = ceguiStringToUtf8(link->getUserString("SelectCommand"));
    selected.set("Cmd", PropertyValue(command));
    // For the prefix "Npc" this matches "NpcTalkWindow/txtDetail/KestFormated/Input1".
    const Kest::AString pattern(prefix + "TalkWindow/txtDetail/KestFormated/Input*");
    for (size_t i = 0; i < body->getChildCount(); ++i) {
        CEGUI::Window* child = body->getChildAtIdx(i);
        if (!child->isUserStringDefined("InputCommand") ||
            !Kest::AString(ceguiStringToUtf8(Kest::GUICompat::fullName(child))).wildcardMatch(pattern)) {
            continue;
        }
        selected.set(ceguiStringToUtf8(child->getUserString("InputCommand")),
                     PropertyValue(ceguiStringToUtf8(child->getText())));
    }
    // This choice ends the dialog here without a "Dialog_Selected"; listeners get only
    // "Dialog_Deleted".
    if (command == "!close") {
        finish();
        return true;
    }
    const int result = fire("Dialog_Selected", selected);
    // A result of 0 keeps the page open for another answer, unless a handler has already closed
    // it; then the deletion put off by finish() happens here.
    if (result != 0 || finishRequested) {
        finish();
    }
    return true;
}

bool Dialog::onCloseClicked(const CEGUI::EventArgs&)
{
    // A handler of the close's own event may close the dialog again (by opening another
    // of its prefix): that close only ends it.
    if (!root || closing) {
        return true;
    }
    closing = true;
    // The missing "Cmd" tells listeners that no choice was made. The result is ignored: the dialog
    // closes whatever they return.
    fire("Dialog_Selected", data);
    finish();
    return true;
}

bool Dialog::onActivated(const CEGUI::EventArgs&)
{
    if (root) {
        closeWindowStack.push_back(Kest::GUICompat::fullName(root));
    }
    return true;
}
