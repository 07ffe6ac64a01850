/*
 * Runs the activity dialog: a list of goals, the daily rewards and the weekly reward bar. Opening
 * it sends a request and shows the window at once; an info message then passes through checkSeries
 * and, if it is sound, refills the three areas in onActiveInfo. Series in the message are numbered
 * from 1 and end at the first missing number, in the check and in the drawing alike. Reward
 * buttons carry their number in the user string "ID", which the click handlers read back and send
 * as the claim. Windows are looked up by full name, so the layout has to be loaded before anything
 * else is done with them.
 */
#include "KeeperUI.h"

#include "EngineLog.h"
#include "FormattedText.h"
#include "GUICompat.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MainScreenMessages.h"
#include "MessageFields.h"
#include "SocialRequest.h"
#include "WholeNumber.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <deque>

const char* const KeeperUI::kLayout = "Active.layout";
const char* const KeeperUI::kRowLayout = "Reward.layout";
const char* const KeeperUI::kRootName = "ActiveRoot";
const char* const KeeperUI::kAnimation = "WeekReward";

namespace {

using MessageFields::Number;
using MessageFields::String;

// Three bytes in UTF-8, which is why goalLine divides the missing bytes by three.
const char* const kIdeographicSpace = "\xE3\x80\x80";
const char* const kNumberFont = "[font='QOR_Num10']";
// Completed with an image name and the reward's number, such as "imgReward1".
const char* const kWeekBarRoot = "ActiveRoot/FrameWeekActive/BarRoot/";

CEGUI::Window* window(const std::string& name)
{
    return Kest::GUICompat::getWindow(utf8ToCEGUIString(name));
}

// Builds the numbered field names of a message: "GoalName" and 3 give "GoalName3", while "Gift", 2
// and "Point" give "Gift2Point".
std::string key(const char* series, int number, const char* field = "")
{
    return series + std::to_string(number) + field;
}

// Goes through a whole number because std::to_string on a double would write decimals, such as
// "12.000000".
std::string whole(double value)
{
    return std::to_string(wholeNumber(value));
}

// The fields of every series in the message, checked before anything is drawn: a bad
// message is dropped whole and the dialog keeps what it showed.
std::string checkSeries(const DynamicProperty& args)
{
    std::string why =
        MessageFields::check(args, {{"Points", Number}, {"DayPoints", Number}, {"WeekPoints", Number}});
    // Each loop ends at the first missing number or the first complaint. With GoalName1, GoalName2
    // and GoalName4 in the message, the fourth is neither checked here nor drawn by fillGoals,
    // which stops at the same gap. The temporary strings behind c_str() live until the whole check
    // call has returned.
    for (int i = 1; why.empty() && args.isExist(key("GoalName", i)); ++i) {
        why = MessageFields::check(args, {{key("GoalName", i).c_str(), String},
                                          {key("GoalProg", i).c_str(), String},
                                          {key("GoalDetail", i).c_str(), String},
                                          {key("GoalFinish", i).c_str(), Number},
                                          {key("GoalPoint", i).c_str(), Number}});
    }
    for (int j = 1; why.empty() && args.isExist(key("Gift", j, "Point")); ++j) {
        // "Got" may be left out, and fillDailyRewards then takes the reward as not claimed.
        why = MessageFields::check(
            args, {{key("Gift", j, "Point").c_str(), Number}, {key("Gift", j, "Got").c_str(), Number, true}});
        // Items have a second number after the first: the second item of gift 1 is "Gift1itm2".
        for (int k = 1; why.empty() && args.isExist(key("Gift", j, "itm") + std::to_string(k)); ++k) {
            why = MessageFields::check(args, {{(key("Gift", j, "itm") + std::to_string(k)).c_str(), String}});
        }
    }
    for (int n = 1; why.empty() && args.isExist(key("WeekGift", n, "Got")); ++n) {
        why = MessageFields::check(args, {{key("WeekGift", n, "Got").c_str(), Number},
                                          {key("WeekGift", n, "itmIcon").c_str(), String},
                                          {key("WeekGift", n, "itmTips").c_str(), String},
                                          {key("WeekGift", n, "Point").c_str(), Number}});
    }
    return why;
}

// A bar's share of its parent: 0 when there is no maximum.
float share(double value, double maximum)
{
    // Written as a negated comparison so that a maximum that is not a number gives 0 too, instead
    // of reaching the division.
    if (!(maximum > 0.0)) {
        return 0.0f;
    }
    // 30 of 120 gives 0.25, 150 of 100 gives 1, and a negative value gives 0.
    return static_cast<float>(std::clamp(std::min(value, maximum) / maximum, 0.0, 1.0));
}

// Reads back the number that fillDailyRewards or fillPoints stored on the button. Text that is no
// number, or a fraction such as "2.5", is logged and refused, and the callers then send no claim.
bool readId(const CEGUI::Window* button, double& id)
{
    if (!MessageFields::parseNumber(ceguiStringToUtf8(button->getUserString("ID")), id) ||
        id != wholeNumber(id)) {
        Kest::engineLog("activity: a reward without a whole number ID");
        return false;
    }
    return true;
}

} // namespace

KeeperUI::KeeperUI()
{
    // Messages from the server arrive as events named by "_p_" and the message number.
    subscribeEvent("_p_" + std::to_string(MainScreenMessages::kActiveInfo), &KeeperUI::onActiveInfo);
    initLayout();
}

KeeperUI::~KeeperUI()
{
    if (root) {
        // The animation instances target windows inside the dialog, so they are destroyed before
        // those windows are.
        for (CEGUI::AnimationInstance* animation : hoverAnimations) {
            CEGUI::AnimationManager::getSingleton().destroyAnimationInstance(animation);
        }
        CEGUI::WindowManager::getSingleton().destroyWindow(root);
        root = nullptr;
    }
}

void KeeperUI::initLayout()
{
    root = loadLayout(kLayout);
    // The dialog belongs to this object, not to the main screen it is added to: destroying the
    // parent leaves it alone, and the destructor destroys it exactly once.
    root->setDestroyedByParent(false);
    root->hide();
    goalList = static_cast<CEGUI::Listbox*>(window("ActiveRoot/ActiveList/listTodayActive"));
    goalDetail = window("ActiveRoot/ActiveDetail/labActiveDetail");
    rewardList = window("ActiveRoot/TodayActive/lstTodayReward");
    todayLabel = window("ActiveRoot/TodayActive/labTodayActiveNumber");
    todayBar = window("ActiveRoot/TodayActive/imgTodayActiveBar");
    weekLabel = window("ActiveRoot/FrameWeekActive/labWeekActiveNumber");
    weekBar = window("ActiveRoot/FrameWeekActive/imgWeekActiveBar");
    goalList->subscribeEvent(CEGUI::Window::EventMouseClick,
                             CEGUI::Event::Subscriber(&KeeperUI::onGoalClicked, this));
    todayLabel->setProperty("HorzFormatting", "WordWrapCentreAligned");

    CEGUI::AnimationManager& animations = CEGUI::AnimationManager::getSingleton();
    // One running animation for each of the two weekly highlight images. They are started once
    // here; fillPoints later only shows or hides the images they act on.
    for (int n = 1; n <= 2; ++n) {
        CEGUI::AnimationInstance* animation = animations.instantiateAnimation(kAnimation);
        hoverAnimations.push_back(animation);
        animation->setTargetWindow(window(kWeekBarRoot + std::string("imgHoverState") + std::to_string(n)));
        animation->start();
    }
    subscribeEvent("UI_OpenActiveDialog", &KeeperUI::onOpenActiveDialog);

    root->subscribeEvent(CEGUI::Window::EventActivated, [this](const CEGUI::EventArgs&) {
        closeWindowStack.push_back(root->getName());
        return true;
    });
    root->subscribeEvent(CEGUI::FrameWindow::EventCloseClicked, [this](const CEGUI::EventArgs&) {
        root->hide();
        return true;
    });
    for (const char* name :
         {"BarBack", "imgWeekActiveBox", "imgWeekActiveBarBack", "imgWeekActiveBar", "BarRoot/imgPushState1",
          "BarRoot/imgPushState2", "BarRoot/imgHoverState1", "BarRoot/imgHoverState2"}) {
        CEGUI::Window* part = window(std::string("ActiveRoot/FrameWeekActive/") + name);
        // These decorations overlap the reward buttons. Without z-ordering a click cannot raise
        // one above its neighbours, and with pass-through the mouse reaches the button beneath.
        part->setZOrderingEnabled(false);
        part->setMousePassThroughEnabled(true);
    }
    if (CEGUI::Window* parent = mainScreenRootWindow()) {
        parent->addChild(root);
    }
}

int KeeperUI::onOpenActiveDialog(const std::string&, const DynamicProperty& args)
{
    if (!root) {
        return -1;
    }
    // Only the presence of a key counts, not its value, and "ForceOpen" wins when both are given.
    // Without either key the event toggles the dialog.
    if (args.isExist("ForceOpen")) {
        open();
    } else if (args.isExist("ForceClose")) {
        root->hide();
    } else if (root->isVisible()) {
        root->hide();
    } else {
        open();
    }
    return 0;
}

void KeeperUI::open()
{
    // The dialog does not wait for the answer: until an info message arrives it shows what the
    // last one left.
    SocialRequest::send(MainScreenMessages::kActiveRequest);
    root->show();
    root->activate();
    closeWindowStack.push_back(root->getName());
}

int KeeperUI::onActiveInfo(const std::string& name, const DynamicProperty& args)
{
    // The check has to come before the fill methods, because fillGoals empties the list before it
    // reads its first field and a bad message would leave the dialog half drawn.
    const std::string why = checkSeries(args);
    if (!why.empty()) {
        MessageFields::logDropped(name, args, why);
        return 0;
    }
    fillGoals(args);
    fillDailyRewards(args);
    fillPoints(args);
    return 0;
}

// A list row that is drawn as three separate texts, so that points and progress line up in columns
// whatever the width of the name. The base item holds the whole line as its text and is deleted by
// the list; the three parts are members and therefore are created without automatic deletion. Each
// part repeats the colour tag, since a tag works only within its own text.
GoalRow::GoalRow(const std::string& line, unsigned id, const std::string& colour, const std::string& name,
                 const std::string& points, const std::string& progress)
    : CEGUI::ListboxTextItem(utf8ToCEGUIString(line), id, nullptr, false, true),
      namePart(utf8ToCEGUIString(colour + name), 0, nullptr, false, false),
      pointsPart(utf8ToCEGUIString(colour + "+" + kNumberFont + points), 0, nullptr, false, false),
      progressPart(utf8ToCEGUIString(colour + kNumberFont + progress), 0, nullptr, false, false)
{
}

// The parts are in no list, so nothing else gives them an owner window, and without one they have
// no font to fall back on for measuring or drawing. It is set again at each use, from const
// methods, which is the reason for the cast.
const CEGUI::ListboxTextItem& GoalRow::part(const CEGUI::ListboxTextItem& item) const
{
    auto& shown = const_cast<CEGUI::ListboxTextItem&>(item);
    shown.setOwnerWindow(getOwnerWindow());
    return item;
}

float GoalRow::nameWidth() const
{
    return part(namePart).getPixelSize().d_width;
}

float GoalRow::pointsWidth() const
{
    return part(pointsPart).getPixelSize().d_width;
}

float GoalRow::progressWidth() const
{
    return part(progressPart).getPixelSize().d_width;
}

// Points are placed by their left edge and progress by its right edge, both in pixels from the
// start of the row. The values are the same for all rows of one fill, as fillGoals derives them
// from the widest parts.
void GoalRow::setColumns(float points, float progress)
{
    pointsLeft = points;
    progressRight = progress;
}

// The height is that of the tallest part. The width reaches to the right edge of the progress
// column, or past it if the points extend further.
CEGUI::Sizef GoalRow::getPixelSize() const
{
    float height = 0.0f;
    for (const CEGUI::ListboxTextItem* item : {&namePart, &pointsPart, &progressPart}) {
        height = std::max(height, part(*item).getPixelSize().d_height);
    }
    return CEGUI::Sizef(std::max(progressRight, pointsLeft + pointsWidth()), height);
}

void GoalRow::draw(CEGUI::GeometryBuffer& buffer, const CEGUI::Rectf& targetRect, float alpha,
                   const CEGUI::Rectf* clipper) const
{
    // The selection brush is drawn here, first and once for the whole row, because the parts
    // themselves are never selected.
    if (d_selected && d_selectBrush) {
        d_selectBrush->render(buffer, targetRect, clipper, getModulateAlphaColourRect(d_selectCols, alpha));
    }
    const auto drawAt = [&](const CEGUI::ListboxTextItem& item, float x) {
        CEGUI::Rectf at = targetRect;
        at.offset(CEGUI::Vector2f(x, 0.0f));
        part(item).draw(buffer, at, alpha, clipper);
    };
    drawAt(namePart, 0.0f);
    drawAt(pointsPart, pointsLeft);
    // Right-aligned: with the column ending at 190, a progress text 40 wide starts at 150 and one
    // 25 wide at 165.
    drawAt(progressPart, progressRight - progressWidth());
}

// State 0 is an open goal, 1 a reached one and 2 a done one. Any other state gives an empty text,
// which goalLine passes on and fillGoals takes as the sign to leave the goal out.
std::string KeeperUI::goalColour(double state)
{
    if (state == 0) {
        return "[colour='FFFFFFFF']";
    }
    if (state == 1) {
        return "[colour='FF00FFD8']";
    }
    if (state == 2) {
        return "[colour='FF808080']";
    }
    return std::string();
}

std::string KeeperUI::goalLine(const std::string& name, double points, const std::string& progress,
                               double state)
{
    std::string line = goalColour(state);
    if (line.empty()) {
        return line;
    }
    line += name;
    // Pads by bytes, not by characters: a name 9 bytes short of kNameBytes gets three wide spaces,
    // one 10 bytes short gets three as well, and a name of full length or more gets none.
    for (std::size_t pad = name.size() < kNameBytes ? (kNameBytes - name.size()) / 3 : 0; pad > 0; --pad) {
        line += kIdeographicSpace;
    }
    std::string number = whole(points);
    // A single digit is padded to two places, so 5 becomes "5 ".
    number.resize(2, ' ');
    line += "+";
    line += kNumberFont;
    line += number;
    line += kNumberFont;
    // Progress is padded on the left, so shorter texts end in the same place as longer ones.
    if (progress.size() < kProgressBytes) {
        line.append(kProgressBytes - progress.size(), ' ');
    }
    line += progress;
    return line;
}

void KeeperUI::fillGoals(const DynamicProperty& args)
{
    // The rows were created with automatic deletion, so this also frees those of the previous
    // message; no pointer to a row may be kept from one fill to the next.
    goalList->resetList();
    // Reached goals first, then open ones, each the latest first; done ones last, in order.
    std::deque<CEGUI::ListboxItem*> reached;
    // Adding at the front turns the order round. With goals 1 to 5 in the states 0, 1, 2, 1, 0 the
    // list reads 4, 2, 5, 1, 3.
    std::deque<CEGUI::ListboxItem*> open;
    std::vector<CEGUI::ListboxItem*> done;
    std::vector<GoalRow*> rows;
    for (int i = 1; args.isExist(key("GoalName", i)); ++i) {
        const double state = MessageFields::number(args, key("GoalFinish", i));
        const std::string line = goalLine(args.get(key("GoalName", i)).getString(),
                                          MessageFields::number(args, key("GoalPoint", i)),
                                          args.get(key("GoalProg", i)).getString(), state);
        goalDetails[i] = args.get(key("GoalDetail", i)).getString();
        if (line.empty()) {
            continue;
        }
        const std::string progress = args.get(key("GoalProg", i)).getString();
        std::string number = whole(MessageFields::number(args, key("GoalPoint", i)));
        // No padding here, unlike in goalLine, because the columns are placed by measured width.
        number.resize(std::min<std::size_t>(number.size(), 2));
        // The goal's number becomes the row's ID, through which onGoalClicked finds the detail
        // text whatever place the row has in the list.
        auto* item = new GoalRow(line, static_cast<unsigned>(i), goalColour(state),
                                 args.get(key("GoalName", i)).getString(), number, progress);
        item->setOwnerWindow(goalList);
        rows.push_back(item);
        item->setSelectionBrushImage("qorDefault/ListboxSelectionBrush");
        if (state == 1) {
            reached.push_front(item);
        } else if (state == 0) {
            open.push_front(item);
        } else {
            done.push_back(item);
        }
    }
    for (const auto* part : {&reached, &open}) {
        for (CEGUI::ListboxItem* item : *part) {
            goalList->addItem(item);
        }
    }
    for (CEGUI::ListboxItem* item : done) {
        goalList->addItem(item);
    }
    // The columns: the points a space after the widest name, the progress ended a space after
    // the widest points and progress.
    float names = 0.0f;
    float points = 0.0f;
    float progress = 0.0f;
    // The widths are known only when all rows exist, so the columns are set in a second pass.
    for (const GoalRow* row : rows) {
        names = std::max(names, row->nameWidth());
        points = std::max(points, row->pointsWidth());
        progress = std::max(progress, row->progressWidth());
    }
    const float space = 10.0f;
    for (GoalRow* row : rows) {
        // With widest parts of 100, 30 and 40 the points start at 110 and the progress ends at
        // 190.
        row->setColumns(names + space, names + space + points + space + progress);
    }
    // The rows changed their size after they were added, so the list has to be told to lay itself
    // out again.
    goalList->handleUpdatedItemData();
}

bool KeeperUI::onGoalClicked(const CEGUI::EventArgs& args)
{
    const auto& mouse = static_cast<const CEGUI::MouseEventArgs&>(args);
    if (mouse.button != CEGUI::LeftButton) {
        return false;
    }
    // A click below the last row finds no item and leaves the detail text as it was.
    if (const CEGUI::ListboxItem* item = goalList->getItemAtPoint(mouse.position)) {
        const auto found = goalDetails.find(static_cast<double>(item->getID()));
        goalDetail->setText(found != goalDetails.end() ? utf8ToCEGUIString(found->second) : CEGUI::String());
    }
    return true;
}

void KeeperUI::fillDailyRewards(const DynamicProperty& args)
{
    const std::int64_t points = wholeNumber(MessageFields::number(args, "Points"));
    for (int j = 1; args.isExist(key("Gift", j, "Point")); ++j) {
        const std::string rowName = std::to_string(j) + "Reward";
        // Rows are kept from one message to the next and only refilled. The click handler is
        // attached just when a row is made; attaching it at every message would send one claim per
        // message received for a single click.
        CEGUI::Window* row = rewardList->isChild(utf8ToCEGUIString(rowName))
                                 ? rewardList->getChild(utf8ToCEGUIString(rowName))
                                 : nullptr;
        if (!row) {
            row = loadLayout(kRowLayout, utf8ToCEGUIString(std::to_string(j)));
            rewardList->addChild(row);
            window(rowName + "/Btn")
                ->subscribeEvent(CEGUI::PushButton::EventClicked,
                                 CEGUI::Event::Subscriber(&KeeperUI::onDailyRewardClicked, this));
        }
        // Each row is placed a quarter of the list's height below the one before, so the third
        // starts at 0.5.
        row->setPosition(
            CEGUI::UVector2(CEGUI::UDim(0, 0), CEGUI::UDim(0.25f * static_cast<float>(j - 1), 0)));
        for (int k = 1; args.isExist(key("Gift", j, "itm") + std::to_string(k)); ++k) {
            CEGUI::Window* item =
                Kest::GUICompat::findWindow(utf8ToCEGUIString(rowName + "/Item" + std::to_string(k)));
            // The row layout has a fixed set of item windows. An item beyond them is logged and
            // skipped, and the rest of the reward is still filled.
            if (!item) {
                Kest::engineLog("activity: reward " + std::to_string(j) + " has no item window " +
                                std::to_string(k));
                continue;
            }
            item->setText(utf8ToCEGUIString(
                buildFormattedText(item, args.get(key("Gift", j, "itm") + std::to_string(k)).getString())));
        }
        const std::int64_t need = wholeNumber(MessageFields::number(args, key("Gift", j, "Point")));
        const bool claimed =
            args.isExist(key("Gift", j, "Got")) && MessageFields::number(args, key("Gift", j, "Got")) > 0;
        CEGUI::Window* button = window(rowName + "/Btn");
        CEGUI::Window* text = window(rowName + "/Text");
        button->setUserString("ID", utf8ToCEGUIString(std::to_string(j)));
        // The button and the text take the same place in turn. With 50 points, a reward that needs
        // 30 shows its button, disabled if already claimed, while one that needs 80 shows the text
        // ending in "80".
        if (points >= need) {
            text->hide();
            button->show();
            button->setEnabled(!claimed);
            button->setText(utf8ToCEGUIString(
                getText(claimed ? "UI_ACTIVE_BUTTON_FALSE" : "UI_ACTIVE_BUTTON_TRUE").getString()));
        } else {
            text->setText(utf8ToCEGUIString(getText("UI_ACTIVE_VALUE").getString() + std::to_string(need)));
            text->show();
            button->hide();
        }
    }
}

bool KeeperUI::onDailyRewardClicked(const CEGUI::EventArgs& args)
{
    CEGUI::Window* button = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    double id = 0;
    if (!readId(button, id)) {
        return true;
    }
    // Disabled before the claim is sent, so a second click sends nothing. The button then looks as
    // fillDailyRewards draws a claimed reward, until the next info message sets it anew.
    button->disable();
    button->setText(utf8ToCEGUIString(getText("UI_ACTIVE_BUTTON_FALSE").getString()));
    // The field name tells the two kinds of claim apart: "1" carries a daily reward's number, "2"
    // in onWeekRewardClicked a weekly one's.
    SocialRequest::send(MainScreenMessages::kActiveReward, {{"1", PropertyValue(id)}});
    return true;
}

void KeeperUI::fillPoints(const DynamicProperty& args)
{
    const double points = MessageFields::number(args, "Points");
    const double dayPoints = MessageFields::number(args, "DayPoints");
    const double weekPoints = MessageFields::number(args, "WeekPoints");
    todayLabel->setText(utf8ToCEGUIString(whole(points) + " / " + whole(dayPoints)));
    setImageProperty(todayBar, "Image", "set:qorDefaultSpec3 image:ExpBarStripFull");
    todayBar->setWidth(CEGUI::UDim(share(points, dayPoints), 0));
    // The label shows the points as received, even above the maximum; only the bar and the
    // comparison with the rewards are capped.
    weekLabel->setText(utf8ToCEGUIString(whole(weekPoints) + " / " + std::to_string(kWeekMaximum)));
    setImageProperty(weekBar, "Image", "set:qorDefaultSpec3 image:KeeperBar");
    weekBar->setWidth(CEGUI::UDim(share(weekPoints, kWeekMaximum), 0));

    const double reachedPoints = std::min(weekPoints, static_cast<double>(kWeekMaximum));
    for (int n = 1; args.isExist(key("WeekGift", n, "Got")); ++n) {
        const std::string number = std::to_string(n);
        CEGUI::Window* reward =
            Kest::GUICompat::findWindow(utf8ToCEGUIString(kWeekBarRoot + ("imgReward" + number)));
        CEGUI::Window* hover =
            Kest::GUICompat::findWindow(utf8ToCEGUIString(kWeekBarRoot + ("imgHoverState" + number)));
        CEGUI::Window* pushed =
            Kest::GUICompat::findWindow(utf8ToCEGUIString(kWeekBarRoot + ("imgPushState" + number)));
        // All three images are needed for a weekly reward. If one is missing, this reward is
        // skipped and the following ones are still filled.
        if (!reward || !hover || !pushed) {
            Kest::engineLog("activity: no window for weekly reward " + number);
            continue;
        }
        const std::string icon = args.get(key("WeekGift", n, "itmIcon")).getString();
        for (const char* property : {"HoverImage", "NormalImage", "PushedImage", "DisabledImage"}) {
            setImageProperty(reward, property, icon);
        }
        reward->setTooltipText(utf8ToCEGUIString(args.get(key("WeekGift", n, "itmTips")).getString()));
        reward->setUserString("ID", utf8ToCEGUIString(number));
        // The buttons come from the layout and outlive each message, so the set remembers which
        // already have the handler; insert reports true only the first time.
        if (boundWeekRewards.insert(reward).second) {
            reward->subscribeEvent(CEGUI::PushButton::EventClicked,
                                   CEGUI::Event::Subscriber(&KeeperUI::onWeekRewardClicked, this));
        }
        const bool claimed = MessageFields::number(args, key("WeekGift", n, "Got")) > 0;
        const bool reachable = MessageFields::number(args, key("WeekGift", n, "Point")) <= reachedPoints;
        reward->setEnabled(claimed || reachable);
        // Exactly one of the two images is visible: the highlight for a reward that can be claimed
        // now, the other for one already claimed or not yet reached.
        hover->setVisible(!claimed && reachable);
        pushed->setVisible(claimed || !reachable);
    }
}

bool KeeperUI::onWeekRewardClicked(const CEGUI::EventArgs& args)
{
    CEGUI::Window* reward = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    double id = 0;
    if (!readId(reward, id)) {
        return true;
    }
    reward->disable();
    SocialRequest::send(MainScreenMessages::kActiveReward, {{"2", PropertyValue(id)}});
    const std::string number = whole(id);
    // Swaps the two images as fillPoints does for a claimed reward, without waiting for the next
    // info message. The ID has passed readId, so it gives the same number that fillPoints used in
    // the names.
    if (CEGUI::Window* hover =
            Kest::GUICompat::findWindow(utf8ToCEGUIString(kWeekBarRoot + ("imgHoverState" + number)))) {
        hover->hide();
    }
    if (CEGUI::Window* pushed =
            Kest::GUICompat::findWindow(utf8ToCEGUIString(kWeekBarRoot + ("imgPushState" + number)))) {
        pushed->show();
    }
    return true;
}
