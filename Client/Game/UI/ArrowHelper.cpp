/*
 * Shows an arrow box beside a window picked by name and keeps it there by polling. The show event
 * stores the name and options, hooks the target's click and destruction events, places the box and
 * starts the timer; the ticks then look the name up again and repeat the placing. Hiding takes the
 * box off screen and marks the state, and the next tick drops the connections and stops the timer.
 * The box must be built before a show event can use it.
 */
#include "ArrowHelper.h"

#include "GUICompat.h"
#include "LayoutLoader.h"
#include "QOREngine.h"
#include "TimerManager.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <OgreRenderWindow.h>

#include <cmath>
#include <cstdio>

const char* const ArrowHelper::kLayout = "ArrowHelper.layout";
const char* const ArrowHelper::kTimer = "ArrowHelperTick";
const char* const ArrowHelper::kAnimation = "ArrowHelper";

namespace {

// The arrow at the box's left end, mirrored to point left at a target on its left.
const char* const kArrowAtLeft = "{{0,0},{0.5,-27.5},{0,100},{0.5,27.5}}";
const char* const kTipAtRight = "{{1,-200},{0.5,-27.5},{1,-40},{0.5,27.5}}";
// The arrow at the box's right end, pointing right at a target on its right.
const char* const kArrowAtRight = "{{1,-100},{0.5,-27.5},{1,0},{0.5,27.5}}";
const char* const kArrowAtOffset = "{{0,201},{0.5,-27.5},{0,300},{0.5,27.5}}";
const char* const kTipAtLeft = "{{0,40},{0.5,-27.5},{0,200},{0.5,27.5}}";

// How the arrow and the tip lie in the box for each place of the box.
struct Side {
    // True turns the arrow 180 degrees about the vertical axis, so one arrow window serves both
    // directions.
    bool mirrored;
    const char* arrowArea;
    const char* tipArea;
};
const Side kRightOfAnchor = {true, kArrowAtLeft, kTipAtRight};
const Side kLeftOfTarget = {false, kArrowAtRight, kTipAtLeft};
const Side kLeftOfOffset = {false, kArrowAtOffset, kTipAtLeft};

// Seventeen significant digits carry a double through text unchanged, and the longest such result
// fits the buffer.
std::string number(double value)
{
    char text[40];
    std::snprintf(text, sizeof(text), "%.17g", value);
    return text;
}

TimerManager* timers()
{
    return TimerManager::getSingletonPtr();
}

} // namespace

ArrowHelper::ArrowHelper()
{
    subscribeEvent("UI_ShowArrowHelper", &ArrowHelper::onShow);
    subscribeEvent("UI_HideArrowHelper", &ArrowHelper::onHide);
    buildWindow();
}

ArrowHelper::~ArrowHelper()
{
    // The timer and the target's connections call back into this object, so both go before the
    // windows do.
    if (TimerManager* t = timers()) {
        t->removeTimer(kTimer);
    }
    releaseTarget();
    if (root) {
        if (animation) {
            CEGUI::AnimationManager::getSingleton().destroyAnimationInstance(animation);
            animation = nullptr;
        }
        CEGUI::WindowManager::getSingleton().destroyWindow(root);
        root = nullptr;
    }
}

void ArrowHelper::buildWindow()
{
    if (root) {
        return;
    }
    windowManager = &CEGUI::WindowManager::getSingleton();
    root = loadLayout(kLayout);
    arrow = Kest::GUICompat::getWindow("ArrowHelperContainer/ArrowHelper");
    background = Kest::GUICompat::getWindow("ArrowHelperContainer/backGround");
    label = Kest::GUICompat::getWindow("ArrowHelperContainer/labTip");

    setMousePassThroughRecursive(root, true);
    root->setMousePassThroughEnabled(true);
    root->setClippedByParent(false);
    root->setAlwaysOnTop(false);
    // While attached, the box is a child of the target; this keeps it alive when the target is
    // destroyed, so it can be shown again elsewhere.
    root->setDestroyedByParent(false);

    CEGUI::AnimationManager& animations = CEGUI::AnimationManager::getSingleton();
    if (animations.isAnimationPresent(kAnimation)) {
        animation = animations.instantiateAnimation(kAnimation);
        animation->setTargetWindow(arrow);
    }

    root->hide();
    if (TimerManager* t = timers()) {
        t->addTimer(kTimer, kTickInterval, this, &ArrowHelper::onTick);
    }
    // Without a main screen yet, the box stays parentless until updatePosition gives it a parent.
    if (CEGUI::Window* parent = mainScreenRootWindow()) {
        parent->addChild(root);
    }
}

int ArrowHelper::onShow(const std::string&, const DynamicProperty& args)
{
    // Drops the flag that updatePosition may have copied from an earlier target's holder.
    root->setAlwaysOnTop(false);
    targetName = args.get("win").getString();
    CEGUI::Window* window = Kest::GUICompat::getWindow(utf8ToCEGUIString(targetName));

    if (args.isExist("tip")) {
        const std::string tip = args.get("tip").getString();
        label->setText(utf8ToCEGUIString(tip));
        background->setVisible(!tip.empty());
    } else {
        label->setText("");
    }
    if (args.isExist("offsetX") && args.isExist("offsetY")) {
        offsetX = args.get("offsetX").getDouble();
        offsetY = args.get("offsetY").getDouble();
    } else {
        offsetX = 0.0;
        offsetY = 0.0;
    }
    attach = args.isExist("attach") && args.get("attach").getDouble() > 0.0;

    // Must precede updatePosition, which returns at once while target is null.
    watchTarget(window);
    updatePosition();
    if (TimerManager* t = timers()) {
        t->startTimer(kTimer);
    }
    state = Shown;
    return 0;
}

// Acts only from Shown. The timer keeps running so that the next tick can clear up; a show event
// arriving before that tick simply takes over.
int ArrowHelper::onHide(const std::string&, const DynamicProperty&)
{
    if (state == Shown) {
        root->hide();
        state = Hidden;
    }
    return 0;
}

// Goes through onHide, so the click connection is released in a later tick and not inside its own
// event.
bool ArrowHelper::onTargetClicked(const CEGUI::EventArgs&)
{
    onHide(std::string(), DynamicProperty());
    return true;
}

void ArrowHelper::onTick(float)
{
    CEGUI::Window* window =
        targetName.empty() ? nullptr : Kest::GUICompat::findWindow(utf8ToCEGUIString(targetName));
    if (!window) {
        // The name no longer resolves, so following ends here; a window created later under that
        // name needs a new show event.
        root->hide();
        clear();
        return;
    }
    if (window != target) {
        // The dialog was built again under the same name.
        watchTarget(window);
    }
    if (state == Shown) {
        updatePosition();
    } else if (state == Hidden) {
        clear();
    }
}

void ArrowHelper::updatePosition()
{
    if (!target) {
        return;
    }
    const CEGUI::Rectf rect = target->getUnclippedOuterRect().get();
    double xL = rect.d_min.d_x;
    double xR = rect.d_max.d_x;
    double yT = rect.d_min.d_y;
    double yM = rect.d_min.d_y + rect.getHeight() / 2.0;

    if (attach) {
        if (root->getParent() != target) {
            if (CEGUI::Window* parent = root->getParent()) {
                parent->removeChild(root);
            }
            target->addChild(root);
        }
        // Shifts to coordinates relative to the target, right and middle before their origins are
        // zeroed: x 100 to 200 becomes 0 to 100.
        xR -= xL;
        xL = 0.0;
        yM -= yT;
        yT = 0.0;
    } else if (CEGUI::Window* mainRoot = mainScreenRootWindow(); mainRoot && root->getParent() != mainRoot) {
        if (CEGUI::Window* parent = root->getParent()) {
            parent->removeChild(root);
        }
        mainRoot->addChild(root);
    }

    const double half = std::floor(Kest::QOREngine::getSingleton().GetWindow().getWidth() / 2.0);
    const double halfHeight = kBoxHeight / 2.0;
    double x1 = 0.0;
    double y = yM;
    const Side* side = nullptr;
    // Zero offsets mean automatic placing, on the side with more room. With half = 640, a target
    // from 100 to 200 gives 540 > 440, so the box spans 200 to 500; one from 1000 to 1100 gives
    // 360 < 460, so it spans 700 to 1000. A tie goes left.
    if (offsetX == 0.0 && offsetY == 0.0) {
        const bool right = std::fabs(xL - half) > std::fabs(xR - half);
        side = right ? &kRightOfAnchor : &kLeftOfTarget;
        x1 = right ? xR : xL - kBoxWidth;
    } else {
        // The offset point replaces the target's edge: at 150 the box starts there, at 900 it
        // spans 600 to 900 and ends there.
        const double ax = xL + offsetX;
        y = yT + offsetY;
        side = ax < half ? &kRightOfAnchor : &kLeftOfOffset;
        x1 = ax < half ? ax : ax - kBoxWidth;
    }
    const std::string box = "{{0," + number(x1) + "},{0," + number(y - halfHeight) + "},{0," +
                            number(x1 + kBoxWidth) + "},{0," + number(y + halfHeight) + "}}";
    Kest::GUICompat::setProperty(root, "UnifiedAreaRect", box);
    arrow->setRotation(side->mirrored ? CEGUI::Quaternion::eulerAnglesDegrees(0.0f, 180.0f, 0.0f)
                                      : CEGUI::Quaternion::IDENTITY);
    Kest::GUICompat::setProperty(arrow, "UnifiedAreaRect", side->arrowArea);
    Kest::GUICompat::setProperty(background, "UnifiedAreaRect", side->tipArea);
    Kest::GUICompat::setProperty(label, "UnifiedAreaRect", side->tipArea);
    label->setProperty("HorzFormatting", "WordWrapCentreAligned");

    const bool targetVisible = target->isEffectiveVisible();
    if (targetVisible && !root->isVisible()) {
        root->show();
    } else if (!targetVisible && root->isVisible()) {
        root->hide();
    }

    // In front of whatever holds the target under the same parent.
    CEGUI::Window* holder = target;
    // Climbs to the target's ancestor that is a sibling of the box, such as the dialog around a
    // button. When attached there is none, holder ends null and the order is left alone.
    while (holder && holder->getParent() != root->getParent()) {
        holder = holder->getParent();
    }
    if (holder && holder != root && root->isBehind(*holder)) {
        // CEGUI reorders siblings only if their always-on-top flags match, so the flag is copied
        // first.
        root->setAlwaysOnTop(holder->isAlwaysOnTop());
        root->moveInFront(holder);
    }
}

void ArrowHelper::watchTarget(CEGUI::Window* window)
{
    releaseTarget();
    target = window;
    clickConnection = window->subscribeEvent(CEGUI::Window::EventMouseClick,
                                             CEGUI::Event::Subscriber(&ArrowHelper::onTargetClicked, this));
    destructionConnection =
        window->subscribeEvent(CEGUI::Window::EventDestructionStarted, [this](const CEGUI::EventArgs&) {
            // Only forgets the pointer; the next tick looks the name up and either follows a
            // replacement or clears.
            target = nullptr;
            return false;
        });
}

// Leaves target itself alone; the callers set it afterwards.
void ArrowHelper::releaseTarget()
{
    if (clickConnection.isValid()) {
        clickConnection->disconnect();
    }
    clickConnection = CEGUI::Event::Connection();
    if (destructionConnection.isValid()) {
        destructionConnection->disconnect();
    }
    destructionConnection = CEGUI::Event::Connection();
}

// Does not hide the box: onTick or onHide has done so before this runs.
void ArrowHelper::clear()
{
    releaseTarget();
    offsetX = 0.0;
    offsetY = 0.0;
    target = nullptr;
    if (TimerManager* t = timers()) {
        t->stopTimer(kTimer);
    }
    state = Idle;
}
