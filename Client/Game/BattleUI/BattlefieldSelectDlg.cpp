/*
 * Lets the player pick a battlefield, difficulty and number of battles, and sends the choice to
 * the server. A battlefield list message names a picture layout and carries one record per
 * battlefield, keyed by the full name of the window that stands for it in the picture. Clicking
 * such a window selects its record and opens the start window, which the arrows and the spinner
 * then adjust; starting sends the choice and closes the dialog. The dialog's own windows last as
 * long as the object, while the picture and its records are replaced by each list and dropped on
 * exit.
 */
#include "BattlefieldSelectDlg.h"

#include "BattleSelectMessages.h"
#include "EngineLog.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GlobalDefine.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MainWindow.h"
#include "MessageFields.h"
#include "MessageProcessor.h"
#include "QOREngine.h"
#include "TextFormat.h"
#include "WholeNumberSpinner.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <OgreRenderWindow.h>

#include <cmath>
#include <cstdio>

namespace {

// Both tables run in the same order and are indexed from 0, while difficulties count from 1: the
// constructor stores entry 0 under 1.0 and entry 4 under 5.0.
const char* const kDifficultyImages[] = {
    "set:qorBattleGeneral image:EasyLevelImage", "set:qorBattleGeneral image:NormalLevelImage",
    "set:qorBattleGeneral image:HardLevelImage", "set:qorBattleGeneral image:VeryHardLevelImage",
    "set:qorBattleGeneral image:NightMareLevelImage"};
const char* const kDifficultyNames[] = {"UI_DIFFICULT_EASY", "UI_DIFFICULT_NORMAL", "UI_DIFFICULT_HARD",
                                        "UI_DIFFICULT_VERYHARD", "UI_DIFFICULT_NIGHTMARE"};

const char* const kMinLevelKey = "BattleFieldMinLevelFlag";
const float kClosedFieldAlpha = 0.4f;
const char* const kMaxLevelKey = "BattleFieldLevelFlag";

CEGUI::Window* find(const char* name)
{
    return Kest::GUICompat::findWindow(name);
}

// The server names the selecter layout: only a plain resource name of a layout is loaded, so
// the message cannot reach files outside the layouts' resource group.
bool isPlainLayoutName(const std::string& name)
{
    static const std::string suffix = ".layout";
    // The length test has to come first: for a name shorter than the suffix the subtraction would
    // wrap around. ".layout" alone is refused, as nothing precedes the suffix, while
    // "Forest.layout" passes.
    if (name.size() <= suffix.size() || name.size() > 128 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 || name[0] == '.') {
        return false;
    }
    for (char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '-' || c == '.';
        if (!plain) {
            return false;
        }
    }
    // Dots are allowed singly, so "a.b.layout" passes and "a..b.layout" does not. Slashes,
    // backslashes and colons were already refused above.
    return name.find("..") == std::string::npos;
}

bool isFiniteNumber(const DynamicProperty& bag, const char* key)
{
    // The type check runs first, so the number is read only from a key that holds one; NaN and
    // infinity are refused as well.
    return MessageFields::check(bag, {{key, MessageFields::Number}}).empty() &&
           std::isfinite(MessageFields::number(bag, key));
}

enum class RecordForm { Text, Broken, Record };

// A battlefield record is a bag in the binary form with a usable difficulty range; a bag
// without one is a broken record; anything else is a plain text.
RecordForm decodeBattlefield(const PropertyValue& value, DynamicProperty& record)
{
    const std::string bytes = value.getString();
    // A binary bag starts with the letters "DP". A text that happens to start the same way fails
    // to decode below and is still taken as text.
    if (bytes.size() < 2 || bytes.compare(0, 2, "DP") != 0) {
        return RecordForm::Text;
    }
    try {
        record.unmarshalingByteArray(bytes.data(), bytes.size());
    } catch (const std::exception&) {
        return RecordForm::Text;
    }
    return isFiniteNumber(record, kMinLevelKey) && isFiniteNumber(record, kMaxLevelKey) ? RecordForm::Record
                                                                                        : RecordForm::Broken;
}

bool isUnder(const CEGUI::Window* window, const CEGUI::Window* ancestor)
{
    // The ancestor counts as being under itself, and a null ancestor has nothing under it.
    return ancestor && (window == ancestor || window->isAncestor(ancestor));
}

// A scale written with up to nine significant digits, as the area texts want it.
std::string scaleText(float value)
{
    // Nine significant digits are enough to read the same float back; 0.125 is written as "0.125".
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

std::string rect(const std::string& left, int leftOffset, const std::string& top, int topOffset,
                 const std::string& right, int rightOffset, const std::string& bottom, int bottomOffset)
{
    // Each edge is a pair of relative scale and pixel offset, in the order left, top, right,
    // bottom. Scales 0, 0, 1, 1 without offsets give "{{0,0},{0,0},{1,0},{1,0}}", the whole
    // parent.
    return "{{" + left + "," + std::to_string(leftOffset) + "},{" + top + "," + std::to_string(topOffset) +
           "},{" + right + "," + std::to_string(rightOffset) + "},{" + bottom + "," +
           std::to_string(bottomOffset) + "}}";
}

} // namespace

BattlefieldSelectDlg::BattlefieldSelectDlg()
{
    createWindows();
    for (int i = 0; i < 5; ++i) {
        // The keys are doubles because the difficulty is one. Lookups are exact, so 2.0 finds an
        // entry and 2.5 does not.
        difficultyImages[i + 1.0] = kDifficultyImages[i];
        difficultyNames[i + 1.0] = getText(kDifficultyNames[i]).getString();
    }
}

BattlefieldSelectDlg::~BattlefieldSelectDlg()
{
    if (root) {
        if (CEGUI::Window* parent = root->getParent()) {
            // Taken off the main screen before it is destroyed. The root is this object's to
            // destroy, because createWindows() turns off destruction by the parent.
            parent->removeChild(root);
        }
        if (windows) {
            windows->destroyWindow(root);
        }
    }
    // Mirrors the choice made in createWindows(): the object is registered with the game window or
    // with the render window, not with both.
    if (listensToGameWindow) {
        if (MainWindow* window = MainWindow::getSingletonPtr()) {
            window->removeWindowListener(this);
        }
    } else if (listenedWindow) {
        OgreBites::WindowEventUtilities::removeWindowEventListener(listenedWindow, this);
    }
}

void BattlefieldSelectDlg::createWindows()
{
    if (root) {
        return;
    }
    windows = &CEGUI::WindowManager::getSingleton();
    // The game window passes its resizes on to its listeners; without one (the engine
    // renders into a window of its own) the render window's listeners hear them.
    if (MainWindow* window = MainWindow::getSingletonPtr()) {
        window->addWindowListener(this);
        listensToGameWindow = true;
    } else if (Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr()) {
        if ((listenedWindow = engine->getRenderWindowPtr())) {
            OgreBites::WindowEventUtilities::addWindowEventListener(listenedWindow, this);
        }
    }

    // A layout can only create widgets of types that are already registered, so this has to come
    // before the load.
    WholeNumberSpinner::registerType();
    root = loadLayout("BattlefieldSelect.layout");
    // When the main screen's root is destroyed this window survives, and attachToMainScreen() can
    // hang it under the next one.
    root->setDestroyedByParent(false);
    root->hide();
    // The start window is known by its own name too, as the older GUI's global names had it.
    if (CEGUI::Window* start = find("BattlefieldSelect/BattleStartWindow")) {
        Kest::GUICompat::registerWindowTree(start);
    }

    // The names bound and looked up from here on mostly start at BattleStartWindow, so the
    // registration above has to come first.
    bindWidget("BattleStartWindow/btnDifficultLeft", CEGUI::Window::EventMouseClick,
               &BattlefieldSelectDlg::onDifficultyArrow);
    bindWidget("BattleStartWindow/btnDifficultRight", CEGUI::Window::EventMouseClick,
               &BattlefieldSelectDlg::onDifficultyArrow);
    bindWidget("BattleStartWindow/btnOK", CEGUI::Window::EventMouseClick, &BattlefieldSelectDlg::onStart);
    bindWidget("BattleStartWindow/btnClose", CEGUI::Window::EventMouseClick,
               &BattlefieldSelectDlg::onCloseStartWindow);
    bindWidget("BattlefieldSelect/btnExit", CEGUI::Window::EventMouseClick, &BattlefieldSelectDlg::onExit);
    bindWidget("BattleStartWindow/btnAppearance", CEGUI::PushButton::EventClicked,
               &BattlefieldSelectDlg::onAppearanceClicked);
    bindWidget("BattleStartWindow/spiRoundOfBattle", CEGUI::Spinner::EventValueChanged,
               &BattlefieldSelectDlg::onBattleCountChanged);
    // Server messages arrive as events named after their number, here "_p_300".
    subscribeEvent("_p_" + std::to_string(BattleSelectMessages::kBattlefieldList),
                   &BattlefieldSelectDlg::onBattlefieldList);
    subscribeEvent("UI_OnSelectAppearanceCharUIHide", &BattlefieldSelectDlg::onAppearanceUIHidden);

    selecterContainer = find("BattlefieldSelect/SelecterContainer");
    startWindow = find("BattleStartWindow");
    labInfo = find("BattleStartWindow/labBattleFieldInfo");
    labLevel = find("BattleStartWindow/labLevel");
    imgTitle = find("BattleStartWindow/imgBattleFieldTitle");
    labName = find("BattleStartWindow/labBattleFieldName");
    btnExit = find("BattlefieldSelect/btnExit");
    btnLeft = find("BattleStartWindow/btnDifficultLeft");
    btnRight = find("BattleStartWindow/btnDifficultRight");
    // A widget of another type gives null here and is caught by the test below, just like a
    // missing one.
    spinner = dynamic_cast<CEGUI::Spinner*>(find("BattleStartWindow/spiRoundOfBattle"));
    labContinue =
        find("BattleStartWindow/winDetailContainer/winCountContainer/winDetailContainer/labContinue");
    imgDifficulty = find("BattleStartWindow/imgDifficult");
    labDifficulty = find("BattleStartWindow/imgDifficult/labDifficult");
    // Later code uses these pointers without testing them, so one missing window fails the
    // construction. SelectContainer is not among them, as it belongs to the picture and changes
    // with each list.
    if (!selecterContainer || !startWindow || !labInfo || !labLevel || !imgTitle || !labName || !btnExit ||
        !btnLeft || !btnRight || !spinner || !labContinue || !imgDifficulty || !labDifficulty) {
        throw std::runtime_error("BattlefieldSelect.layout lacks a window of the battlefield selection");
    }

    attachToMainScreen();

    // The same limits, 1 to 999, decide in refreshStartWindow() whether a record's
    // "MaxBattleCount" is accepted.
    spinner->setMinimumValue(1.0);
    spinner->setMaximumValue(999.0);
    spinner->setTextInputMode(CEGUI::Spinner::Integer);
    spinner->setStepSize(1.0);
    spinner->setCurrentValue(battleCount);
}

void BattlefieldSelectDlg::attachToMainScreen()
{
    // Called again for every list, since the main screen's root may have been replaced meanwhile.
    // Without a main screen the dialog stays unattached until the next list; under the right
    // parent nothing happens.
    CEGUI::Window* mainRoot = mainScreenRootWindow();
    if (mainRoot && root->getParent() != mainRoot) {
        mainRoot->addChild(root);
    }
}

void BattlefieldSelectDlg::bindWidget(const char* window, const CEGUI::String& event,
                                      bool (BattlefieldSelectDlg::*handler)(const CEGUI::EventArgs&))
{
    Kest::GUIManager::subscribeEventIfObjectExist(window, event, CEGUI::Event::Subscriber(handler, this));
}

// Runs the body of a GUI or window callback and keeps standard exceptions from passing into the
// library that called it. A failure is logged with the given words. The result is true even then,
// so the GUI treats the event as handled.
template <typename Body> bool BattlefieldSelectDlg::guarded(const char* what, Body body)
{
    try {
        body();
    } catch (const std::exception& e) {
        Kest::engineLog(std::string("Battlefield selection: ") + what + " failed: " + e.what());
    }
    return true;
}

int BattlefieldSelectDlg::onBattlefieldList(const std::string& name, const DynamicProperty& args)
{
    try {
        if (!MessageFields::accept(name, args, {{"2", MessageFields::String}})) {
            return 0;
        }
        const std::string layout = args.get("2").getString();
        if (!isPlainLayoutName(layout)) {
            MessageFields::logDropped(name, args, "\"2\" is no plain layout name");
            return 0;
        }
        // The new picture is loaded before the old one goes: a picture that cannot be loaded
        // leaves the dialog as it was.
        CEGUI::Window* newSelecter = loadLayout(utf8ToCEGUIString(layout));
        // Clears the old records too, so it must run before readBattlefieldKeys() fills in the new
        // ones.
        dropSelecter();

        if (args.isExist("4") && args.isExist("5") &&
            MessageFields::check(args, {{"4", MessageFields::Number}, {"5", MessageFields::Number}})
                .empty()) {
            const double x = MessageFields::number(args, "4");
            const double y = MessageFields::number(args, "5");
            // The point is optional: a missing, non-numeric, non-finite or non-positive coordinate
            // only skips the walk, and the dialog opens anyway. Both coordinates must be above 0,
            // so (0, 50) moves nothing.
            if (x > 0.0 && y > 0.0 && std::isfinite(x) && std::isfinite(y)) {
                DynamicProperty move;
                move.set("wx", PropertyValue(x));
                move.set("wy", PropertyValue(y));
                getEventManager()->fireEvent("Move", move);
            }
        }

        selecterRoot = newSelecter;
        // The records must be in place before the loop below compares the picture's windows with
        // them. The picture is not yet under the root at this point, which is why it is passed
        // along for the check on text targets.
        readBattlefieldKeys(args, newSelecter);
        selecterContainer->addChild(selecterRoot);
        // The path is built from the picture's own name: a root called "Forest" gives
        // "Forest/SelectContainer".
        selectContainer =
            Kest::GUICompat::findWindow(Kest::GUICompat::fullName(selecterRoot) + "/SelectContainer");
        if (!selectContainer) {
            Kest::engineLog("Battlefield selection: " + layout + " has no window SelectContainer");
        }
        for (std::size_t i = 0; selectContainer && i < selectContainer->getChildCount(); ++i) {
            CEGUI::Window* field = selectContainer->getChildAtIdx(i);
            const std::string fieldName = ceguiStringToUtf8(Kest::GUICompat::fullName(field));
            // A child is open only if its full path equals a record's key exactly. Children
            // without a record get no click handler.
            if (battlefields.count(fieldName)) {
                field->subscribeEvent(
                    CEGUI::Window::EventMouseClick,
                    CEGUI::Event::Subscriber(&BattlefieldSelectDlg::onBattlefieldClicked, this));
            } else {
                // A battlefield the server does not offer looks closed, not only answers nothing.
                field->disable();
                field->setAlpha(kClosedFieldAlpha);
            }
        }

        battleCount = 1.0;
        spinner->setCurrentValue(1.0);
        attachToMainScreen();
        // Done before showing, because windowResized() ignores resizes that happen while the
        // dialog is hidden.
        layoutSelecter();
        root->show();
        // Stays hidden until a battlefield is clicked, as there is no choice to show before that.
        startWindow->hide();
        root->activate();
    } catch (const std::exception& e) {
        MessageFields::logDropped(name, args, e.what());
    }
    return 0;
}

// Sorts the message's remaining keys into battlefield records and window texts. Keys that fit
// neither are collected and logged in one line, so one bad key does not stop the others.
void BattlefieldSelectDlg::readBattlefieldKeys(const DynamicProperty& args, CEGUI::Window* newSelecter)
{
    std::string ignored;
    for (const auto& [key, value] : args) {
        // These keys are not battlefields; the caller reads "2", "4" and "5" itself.
        if (key == "0" || key == "1" || key == "2" || key == "4" || key == "5") {
            continue;
        }
        // The message layer's receive stamps are no battlefields and no texts.
        if (key.compare(0, 2, "__") == 0) {
            continue;
        }
        if (value.type() != MessageFields::String) {
            ignored += " \"" + key + "\"";
            continue;
        }
        DynamicProperty record;
        const RecordForm form = decodeBattlefield(value, record);
        if (form == RecordForm::Record) {
            battlefields[key] = std::move(record);
            continue;
        }
        // Not tried as a window text, since the bytes are a decoded bag and no text to display.
        if (form == RecordForm::Broken) {
            ignored += " \"" + key + "\" (no difficulty range)";
            continue;
        }
        // A plain text names a window of this dialog or of its picture; windows elsewhere
        // are not the server's to write.
        CEGUI::Window* target = Kest::GUICompat::findWindow(utf8ToCEGUIString(key));
        if (target && (isUnder(target, root) || isUnder(target, newSelecter))) {
            target->setText(utf8ToCEGUIString(value.getString()));
        } else {
            ignored += " \"" + key + "\"";
        }
    }
    if (!ignored.empty()) {
        Kest::engineLog("Battlefield selection: message " +
                        std::to_string(BattleSelectMessages::kBattlefieldList) +
                        " keys ignored (no battlefield record, no window of the dialog):" + ignored);
    }
}

// Destroys the picture and forgets its records; without a picture it only clears. The name in
// selected is kept, but lookups with it fail from here on, so selectedRange() returns false until
// a new list brings that name again.
void BattlefieldSelectDlg::dropSelecter()
{
    if (selecterRoot) {
        if (CEGUI::Window* parent = selecterRoot->getParent()) {
            parent->removeChild(selecterRoot);
        }
        windows->destroyWindow(selecterRoot);
        selecterRoot = nullptr;
    }
    selectContainer = nullptr;
    battlefields.clear();
}

int BattlefieldSelectDlg::onAppearanceUIHidden(const std::string&, const DynamicProperty&)
{
    // The event brings the dialog back only if its own appearance button hid it. When the
    // appearance screen was opened from elsewhere, nothing is shown.
    if (hiddenForAppearance) {
        root->show();
        hiddenForAppearance = false;
    }
    return 0;
}

// Returns false and leaves low and high untouched when the selected name has no record. The two
// numbers need no check here, because only records with finite ones were stored.
bool BattlefieldSelectDlg::selectedRange(double& low, double& high) const
{
    const auto record = battlefields.find(selected);
    if (record == battlefields.end()) {
        return false;
    }
    low = MessageFields::number(record->second, kMinLevelKey);
    high = MessageFields::number(record->second, kMaxLevelKey);
    return true;
}

bool BattlefieldSelectDlg::onBattlefieldClicked(const CEGUI::EventArgs& args)
{
    return guarded("a battlefield click", [&] {
        if (!root->isVisible()) {
            return;
        }
        // Mouse clicks arrive as a type derived from WindowEventArgs, so the cast holds and window
        // is the field the handler was attached to.
        const CEGUI::Window* field = static_cast<const CEGUI::WindowEventArgs&>(args).window;
        const std::string fieldName = ceguiStringToUtf8(Kest::GUICompat::fullName(field));
        if (!battlefields.count(fieldName)) {
            return;
        }
        selected = fieldName;
        double low = 0.0;
        double high = 0.0;
        selectedRange(low, high);
        if (GlobalDefine* settings = GlobalDefine::getSingletonPtr()) {
            const std::string key = BattleSelectMessages::kDifficultySettingPrefix + selected;
            const DynamicProperty& account = settings->roleConfig;
            // Only a finite floating-point setting is used. With none stored for this battlefield,
            // the difficulty keeps the value it last had, and the range test below applies to it.
            if (account.isExist(key) && account.get(key).type() == MessageFields::Float &&
                std::isfinite(account.get(key).getDouble())) {
                difficulty = account.get(key).getDouble();
            }
        }
        // Outside the range the difficulty starts from the easiest one, even when it was
        // above the range.
        if (difficulty < low || difficulty > high) {
            difficulty = low;
        }
        refreshStartWindow();
        startWindow->show();
    });
}

bool BattlefieldSelectDlg::onDifficultyArrow(const CEGUI::EventArgs& args)
{
    return guarded("a difficulty arrow", [&] {
        double low = 0.0;
        double high = 0.0;
        if (!selectedRange(low, high)) {
            return;
        }
        const CEGUI::Window* arrow = static_cast<const CEGUI::WindowEventArgs&>(args).window;
        // Both arrows share this handler, and a sender other than the left one counts as the right
        // one.
        if (arrow == btnLeft) {
            // Steps by one and stops at the ends. In a range of 1 to 3, left takes 2 to 1 and then
            // stays at 1; right takes 2 to 3 and then stays at 3.
            difficulty = low < difficulty ? difficulty - 1.0 : low;
        } else {
            difficulty = high > difficulty ? difficulty + 1.0 : high;
        }
        refreshStartWindow();
    });
}

// Redraws the start window from selected and difficulty, so both must be set before the call. The
// difficulty's image, its name and the arrows come first and need no level record. The rest comes
// from a second bag nested in the battlefield's record; if that is missing or malformed, the
// method returns without touching those windows.
void BattlefieldSelectDlg::refreshStartWindow()
{
    const auto image = difficultyImages.find(difficulty);
    // A difficulty outside the table, such as 6, clears the image and the name instead of keeping
    // the previous ones.
    setImageProperty(imgDifficulty, "Image", image != difficultyImages.end() ? image->second : std::string());
    const auto text = difficultyNames.find(difficulty);
    labDifficulty->setText(utf8ToCEGUIString(text != difficultyNames.end() ? text->second : std::string()));

    double low = 0.0;
    double high = 0.0;
    selectedRange(low, high);
    // An arrow is enabled only while there is a step left on its side, so a range of 2 to 2
    // disables both.
    btnLeft->setEnabled(low < difficulty);
    btnRight->setEnabled(high > difficulty);

    const auto record = battlefields.find(selected);
    // The negated comparison also catches NaN, for which every ordering test is false. The bound
    // keeps the conversion to an integer below within range.
    if (record == battlefields.end() || !(std::fabs(difficulty) < 1e9)) {
        return;
    }
    // Difficulty 2.0 looks up "Level2"; a fraction is cut off, so 2.5 would use the same key.
    const std::string levelKey = "Level" + std::to_string(static_cast<long long>(difficulty));
    if (!record->second.isExist(levelKey) ||
        !MessageFields::check(record->second, {{levelKey.c_str(), MessageFields::String}}).empty()) {
        return;
    }
    const std::string bytes = record->second.get(levelKey).getString();
    DynamicProperty level;
    try {
        level.unmarshalingByteArray(bytes.data(), bytes.size());
    } catch (const std::exception& e) {
        Kest::engineLog("Battlefield selection: the level record " + levelKey + " of " + selected +
                        " is broken: " + e.what());
        return;
    }
    // All types are checked before any window is written, so one field of the wrong type rejects
    // the whole level record and no half-filled window results.
    const std::string wrong = MessageFields::check(level, {{"Name", MessageFields::String, true},
                                                           {"Desc", MessageFields::String, true},
                                                           {"Level", MessageFields::String, true},
                                                           {"Image", MessageFields::String, true},
                                                           {"MaxBattleCount", MessageFields::Number, true}});
    if (!wrong.empty()) {
        Kest::engineLog("Battlefield selection: the level record " + levelKey + " of " + selected + ": " +
                        wrong);
        return;
    }
    // Each field is optional, and an absent one leaves its window as it is.
    if (level.isExist("Name")) {
        labName->setText(utf8ToCEGUIString(level.get("Name").getString()));
    }
    if (level.isExist("Desc")) {
        labInfo->setText(utf8ToCEGUIString(level.get("Desc").getString()));
    }
    if (level.isExist("Level")) {
        labLevel->setText(utf8ToCEGUIString(level.get("Level").getString()));
    }
    if (level.isExist("Image")) {
        setImageProperty(imgTitle, "Image", level.get("Image").getString());
    }
    if (level.isExist("MaxBattleCount")) {
        const double count = MessageFields::number(level, "MaxBattleCount");
        // The spinner counts from 1; a count it cannot hold is no count.
        if (!std::isfinite(count) || count < 1.0 || count > 999.0) {
            Kest::engineLog("Battlefield selection: \"MaxBattleCount\" of " + selected + " is out of range");
            return;
        }
        maxBattleCount = count;
        spinner->setMaximumValue(maxBattleCount);
        // A maximum of 1 means the battle cannot be repeated and gets a text of its own; a maximum
        // of 5 puts 5 into the other text.
        labContinue->setText(maxBattleCount == 1.0
                                 ? toCEGUIString(getText("UI_HAVENT_CONTINOUSFIGHT"))
                                 : toCEGUIString(formatText(getText("UI_HAVE_CONTINOUSFIGHT"),
                                                            static_cast<int>(maxBattleCount))));
    }
}

bool BattlefieldSelectDlg::onStart(const CEGUI::EventArgs&)
{
    return guarded("the start", [&] {
        // Nothing is selected before the first click on a battlefield or after the start window
        // was closed.
        if (selected.empty()) {
            return;
        }
        if (GlobalDefine* settings = GlobalDefine::getSingletonPtr()) {
            // Stored under the key that onBattlefieldClicked() reads, so the next click on this
            // battlefield offers the same difficulty again.
            settings->roleConfig.set(BattleSelectMessages::kDifficultySettingPrefix + selected,
                                     PropertyValue(difficulty));
        }
        DynamicProperty start;
        start.set("0", PropertyValue(BattleSelectMessages::kStartBattle));
        start.set("1", PropertyValue(selected));
        start.set("2", PropertyValue(difficulty));
        start.set("3", PropertyValue(battleCount));
        if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
            processor->send(start);
        }
        // The dialog closes right after sending, without waiting for an answer, and it closes even
        // when there is no message processor to send with.
        exitDialog();
    });
}

bool BattlefieldSelectDlg::onCloseStartWindow(const CEGUI::EventArgs&)
{
    return guarded("closing the start window", [&] {
        // Forgetting the name makes onStart() do nothing until another battlefield is clicked. The
        // picture stays open for that click.
        selected.clear();
        startWindow->hide();
    });
}

bool BattlefieldSelectDlg::onExit(const CEGUI::EventArgs&)
{
    return guarded("the exit", [&] { exitDialog(); });
}

void BattlefieldSelectDlg::exitDialog()
{
    // The root is only hidden and serves the next list again; the picture is destroyed, as each
    // list names its own.
    root->hide();
    dropSelecter();
}

bool BattlefieldSelectDlg::onAppearanceClicked(const CEGUI::EventArgs&)
{
    return guarded("the appearance button", [&] {
        // Fired before hiding: if a listener's exception comes through, the dialog stays visible
        // and the flag stays unset.
        getEventManager()->fireEvent("UI_ShowSelectAppearanceCharUI", DynamicProperty());
        root->hide();
        hiddenForAppearance = true;
    });
}

bool BattlefieldSelectDlg::onBattleCountChanged(const CEGUI::EventArgs&)
{
    // Keeps a copy of the spinner's value, which onStart() sends as key "3".
    return guarded("the battle count", [&] { battleCount = spinner->getCurrentValue(); });
}

// Works out the largest centred 4:3 area in a window of the given pixel size, and the exit
// button's place at its lower right corner. It uses no members, only the two sizes.
BattlefieldSelectDlg::SelecterAreas BattlefieldSelectDlg::selecterAreas(unsigned width, unsigned height)
{
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const float wide = 4.0f / 3.0f;
    SelecterAreas areas;
    // A window without width or height would lead to a division by zero; the texts stay empty,
    // which layoutSelecter() takes as a sign to change nothing.
    if (w <= 0.0f || h <= 0.0f) {
        return areas;
    }
    if (w / h >= wide) {
        // Wide window: the full height is used and m is the share left free on each side. For 1920
        // by 1080 the area is 1440 wide, 480 pixels remain, and m is 240 / 1920 = 0.125, so it
        // runs from 0.125 to 0.875.
        const float m = 0.5f * (w - h * 4.0f / 3.0f) / w;
        const std::string left = scaleText(m);
        const std::string right = scaleText(1.0f - m);
        areas.container = rect(left, 0, "0", 0, right, 0, "1", 0);
        // The offsets count from the area's right and bottom edges, not the window's: the button
        // is 234 by 36 pixels and keeps 30 pixels clear of both.
        areas.exitButton = rect(right, -264, "1", -66, right, -30, "1", -30);
    } else {
        // Narrow window: the full width is used and m is the share left free above and below. For
        // 1280 by 1024 the area is about 960 high, so m is about 32 / 1024 = 0.03125.
        const float m = 0.5f * (h - w / wide) / h;
        const std::string top = scaleText(m);
        const std::string bottom = scaleText(1.0f - m);
        areas.container = rect("0", 0, top, 0, "1", 0, bottom, 0);
        areas.exitButton = rect("1", -264, bottom, -66, "1", -30, bottom, -30);
    }
    return areas;
}

void BattlefieldSelectDlg::layoutSelecter()
{
    Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr();
    Ogre::RenderWindow* window = engine ? engine->getRenderWindowPtr() : nullptr;
    // Without an engine or a render window there is no size to work from, and the areas given by
    // the layout remain.
    if (!window) {
        return;
    }
    const SelecterAreas areas = selecterAreas(window->getWidth(), window->getHeight());
    if (areas.container.empty()) {
        return;
    }
    Kest::GUICompat::setProperty(selecterContainer, "UnifiedAreaRect", areas.container);
    Kest::GUICompat::setProperty(btnExit, "UnifiedAreaRect", areas.exitButton);
}

void BattlefieldSelectDlg::windowResized(Ogre::RenderWindow*)
{
    guarded("the layout", [&] {
        if (root->isVisible()) {
            layoutSelecter();
        }
    });
}
