/*
 * Drives a character's label from two sides: property updates fill in texts, ratios, type and
 * force, and events decide when the label is seen and where. Each setter stores its value first
 * and touches a window only if there is one, so updates may arrive before the windows exist;
 * createWindow later replays the stored values. A label that is always shown gets its windows
 * during the update, any other on its first onShow. While shown, each camera change leads to
 * updateScreenPosition, which projects the owner's click rectangle from the last anchor.
 */
#include "GameObjectLabel.h"

#include "EngineLog.h"
#include "GUICompat.h"
#include "GlyphPages.h"
#include "InputManager.h"
#include "LayoutLoader.h"
#include "MessageFields.h"
#include "QOREngine.h"
#include "TextFit.h"
#include "TextForm.h"
#include "WholeNumber.h"
#include "WindowUtils.h"
#include "WordFilter.h"

#include <CEGUI/CEGUI.h>
#include <OIS/OISKeyboard.h>
#include <OgreCamera.h>
#include <OgreMatrix4.h>
#include <OgreRenderWindow.h>

#include <cmath>
#include <limits>

namespace {

constexpr const char* kLayout = "ObjectLabel.layout";

// A number the server may send as an integer or a real; false for any other type.
bool readNumber(const DynamicProperty& props, const std::string& key, double& out)
{
    if (!props.isExist(key)) {
        return false;
    }
    const PropertyValue& value = props.get(key);
    if (value.type() == MessageFields::Int) {
        out = static_cast<double>(value.getInteger());
        return true;
    }
    if (value.type() == MessageFields::Float) {
        out = value.getDouble();
        // The output is written even when the value is not finite, so callers may use it only
        // after a true result.
        return std::isfinite(out);
    }
    return false;
}

bool readString(const DynamicProperty& props, const std::string& key, std::string& out)
{
    // On false the output keeps its former text; updateFromProperties reuses one string for
    // several keys and so must check each result.
    if (!props.isExist(key) || props.get(key).type() != MessageFields::String) {
        return false;
    }
    out = props.get(key).getString();
    return true;
}

// HP and MP come as decimal texts; a number is taken too. Anything else, or a value that
// is no finite number, is no value.
bool readDecimal(const DynamicProperty& props, const std::string& key, double& out)
{
    std::string text;
    // A text decides the result alone: one that does not parse is a failure and is not tried again
    // as a number.
    if (readString(props, key, text)) {
        return TextForm::parseDouble(text.data(), text.data() + text.size(), out) && std::isfinite(out);
    }
    return readNumber(props, key, out);
}

// value / maximum in single precision; a maximum of 0 or less gives an empty bar.
float ratioOf(double value, double maximum)
{
    // Written as a negation so that a maximum that is not a number also gives 0.
    if (!(maximum > 0)) {
        return 0.0f;
    }
    return static_cast<float>(value) / static_cast<float>(maximum);
}

bool altHeld()
{
    Kest::InputManager* input = Kest::InputManager::getSingletonPtr();
    OIS::Keyboard* keyboard = input ? input->getKeyboard() : nullptr;
    return keyboard && keyboard->isModifierDown(OIS::Keyboard::Alt);
}

CEGUI::Window* labelWindow(const std::string& name)
{
    return Kest::GUICompat::findWindow(utf8ToCEGUIString(name));
}

} // namespace

GameObjectLabel::GameObjectLabel(int sceneMode) : mSceneMode(sceneMode) {}

GameObjectLabel::~GameObjectLabel()
{
    // The label owns its root window, and the child windows go with it. The window manager may
    // already be gone at shutdown, hence the test.
    if (mRoot) {
        if (CEGUI::WindowManager* windows = CEGUI::WindowManager::getSingletonPtr()) {
            windows->destroyWindow(mRoot);
        }
    }
    mRoot = nullptr;
    mOwner.reset();
}

std::string GameObjectLabel::prefix() const
{
    // Window names are built from this, so the character id has to be set before createWindow
    // runs.
    return std::to_string(mCharacterId);
}

void GameObjectLabel::setOwner(const GameObjectPtr& owner)
{
    mOwner = owner;
    mHasOwner = true;
}

const char* GameObjectLabel::hpColour(float ratio)
{
    // The bands meet at 0.6 and 0.3, which take the middle colour.
    if (ratio > 0.6f) {
        return "FF00FE00";
    }
    if (ratio >= 0.3f) {
        return "FFECF90C";
    }
    return "FFCD2C30";
}

void GameObjectLabel::createWindow()
{
    // Repeated calls are harmless. Without a CEGUI system mRoot stays null, and a later call tries
    // again.
    if (mRoot || !CEGUI::System::getSingletonPtr()) {
        return;
    }
    const std::string p = prefix();
    CEGUI::Window* root = loadLayout(kLayout, utf8ToCEGUIString(p));
    mName = labelWindow(p + "ObjectLabel/labName");
    mArmyAndUnion = labelWindow(p + "ObjectLabel/labArmyAndUnion");
    mTitle = labelWindow(p + "ObjectLabel/labTitle");
    mBarBack = labelWindow(p + "ObjectLabel/imgHPMPBack");
    CEGUI::Window* hpBack = labelWindow(p + "ObjectLabel/imgHPMPBack/HPBarBack");
    CEGUI::Window* mpBack = labelWindow(p + "ObjectLabel/imgHPMPBack/MPBarBack");
    mHPBar = labelWindow(p + "ObjectLabel/imgHPMPBack/imgHPBar");
    mMPBar = labelWindow(p + "ObjectLabel/imgHPMPBack/imgMPBar");
    // All the windows are needed. On failure the pointers are cleared, because destroying the root
    // takes its children along and the setters would otherwise write to dead windows.
    if (!mName || !mArmyAndUnion || !mTitle || !mBarBack || !hpBack || !mpBack || !mHPBar || !mMPBar) {
        CEGUI::WindowManager::getSingleton().destroyWindow(root);
        mName = mArmyAndUnion = mTitle = mBarBack = mHPBar = mMPBar = nullptr;
        Kest::engineLog(std::string(kLayout) + " lacks a window of the object label", Ogre::LML_CRITICAL);
        return;
    }
    // Set only after the check above, so a non-null mRoot means that every other window except
    // mMark exists too; onShow and onHide rely on this.
    mRoot = root;
    // The layout names each bar beside the two backs; in its back, its width is a share of
    // the back's.
    hpBack->addChild(mHPBar);
    mpBack->addChild(mMPBar);

    // The army-and-union line and the mark are placed outside the root's own area and would be cut
    // off by clipping.
    mRoot->setClippedByParent(false);
    mBarBack->setClippedByParent(false);
    // Without this the label would catch the mouse in front of what lies beneath it.
    for (CEGUI::Window* w : {mRoot, mName, mArmyAndUnion, mTitle, mBarBack}) {
        w->setMousePassThroughEnabled(true);
    }
    mArmyAndUnion->hide();
    mRoot->setUsingAutoRenderingSurface(false);
    if (CEGUI::Window* parent = mainScreenRootWindow()) {
        parent->addChild(mRoot);
    }
    mRoot->hide();
    mShown = false;
    // The destructor destroys the root itself; if the parent did so first, mRoot would dangle.
    mRoot->setDestroyedByParent(false);
    if (mType == "NPC") {
        mBarBack->hide();
    }
    // Must come before setHPRatio, which replaces the HP colour by the ratio's for all but
    // enemies. The other way round, an ally at 0.2 would show FF00FE00 instead of FFCD2C30.
    applyColours();

    setNameText(mNameText);
    setTitleText(mTitleText);
    setArmyAndUnionText(mArmyAndUnionText);
    setHPRatio(mHPRatio);
    setMPRatio(mMPRatio);
    if (!mMarkText.empty()) {
        createMarkWindow();
    }
    mRoot->moveToBack();
}

// Expects the bar and name windows to exist and works from the type and force known at that
// moment. A colour left null keeps what the layout gave.
void GameObjectLabel::applyColours()
{
    const bool beast = mType == "Monster" || mType == "Boss";
    const char* hp = nullptr;
    const char* mp = nullptr;
    const char* name = nullptr;
    if (mSceneMode == kBattle) {
        if (mForce == "Enemy") {
            hp = "FFFFCC65";
            mp = "FFAA00ED";
            name = beast ? "FFFFFFFF" : "FFEA4E59";
        } else if (mForce == "Ally") {
            hp = "FF00FE00";
            mp = "FF6DACFF";
            name = beast ? "FFFFFFFF" : "FFBFE55E";
        } else if (mForce == "Self") {
            hp = "FF00FE00";
            mp = "FF6DACFF";
            name = beast ? "FFFFFFFF" : "FF94A6CE";
        }
    } else {
        mBarBack->hide();
        if (mType == "Player") {
            name = "FFBFE55E";
        }
    }
    // The HP and MP colours are always chosen together, so testing one covers both.
    if (hp) {
        Kest::GUICompat::setProperty(mHPBar, "ImageColours", hp);
        Kest::GUICompat::setProperty(mMPBar, "ImageColours", mp);
    }
    if (name) {
        Kest::GUICompat::setProperty(mName, "TextColours", name);
    }
}

void GameObjectLabel::createMarkWindow()
{
    // The mark hangs on the root. If the root is not there yet, the text waits in mMarkText and
    // createWindow comes back here.
    if (mMark || !mRoot) {
        return;
    }
    mMark = Kest::GUICompat::createWindow("Skined/TinyLabel",
                                          utf8ToCEGUIString(prefix() + "ObjectLabel/imgMark"), mRoot);
    mMark->setMousePassThroughEnabled(true);
    mMark->show();
    Kest::GUICompat::setProperty(mMark, "HorzFormatting", "CentreAligned");
    mMark->setSize(CEGUI::USize(CEGUI::UDim(0, 32), CEGUI::UDim(0, 32)));
    mMark->setClippedByParent(false);
    // Takes off half of the 32 pixel width to centre the mark: a root 200 wide gives 84. This
    // position lasts only if the mark has no font, as setMarkText otherwise ends in placeMark.
    const float x = mRoot->getPixelSize().d_width / 2 - 16;
    mMark->setPosition(
        CEGUI::UVector2(CEGUI::UDim(0, x), CEGUI::UDim(0, mTitleText.empty() ? 0.0f : -32.0f)));
    setMarkText(mMarkText);
}

void GameObjectLabel::placeMark(float height)
{
    // The mark's lower edge rests on this line, one step higher when a title takes up the space.
    // For a height of 20 the top lies at -20 with a title and at 12 without.
    const float base = mTitleText.empty() ? 32.0f : 0.0f;
    const float x = mRoot->getPixelSize().d_width / 2 - 16;
    mMark->setPosition(CEGUI::UVector2(CEGUI::UDim(0, x), CEGUI::UDim(0, base - height)));
}

void GameObjectLabel::setMarkText(const std::string& text)
{
    mMarkText = text;
    if (!mMark) {
        return;
    }
    const CEGUI::String shown = utf8ToCEGUIString(text);
    mMark->setText(shown);
    const CEGUI::Font* font = mMark->getFont();
    if (!font) {
        return;
    }
    // Counts line breaks plus one: a text with one break has two lines and gets twice the line
    // spacing as its height.
    size_t lines = 1;
    for (CEGUI::utf32 c : shown) {
        lines += c == '\n';
    }
    // Only the first line sets the width; without a line break, find returns npos and the whole
    // text is taken.
    const CEGUI::String first = shown.substr(0, shown.find('\n'));
    const float width = font->getTextExtent(first);
    const float height = font->getLineSpacing() * static_cast<float>(lines);
    mMark->setSize(CEGUI::USize(CEGUI::UDim(0, width), CEGUI::UDim(0, height)));
    placeMark(height);
}

void GameObjectLabel::setNameText(const std::string& text)
{
    mNameText = text;
    if (mName) {
        // A name may be wider than the label (a role's may have 24 characters): its end gives
        // way to an ellipsis.
        // Another player's name: measured only once its glyph pages are drawn, a few a frame.
        CEGUI::Window* name = mName;
        const CEGUI::String whole = utf8ToCEGUIString(text);
        GlyphPages::shared().whenDrawn(*name, std::string(), whole,
                                       [name, whole] { name->setText(TextFit::fitted(*name, whole)); });
    }
}

void GameObjectLabel::setTitleText(const std::string& text)
{
    mTitleText = text;
    if (mTitle) {
        GlyphPages::shared().setText(*mTitle, utf8ToCEGUIString(text));
    }
}

void GameObjectLabel::setArmyAndUnionText(const std::string& text)
{
    mArmyAndUnionText = text;
    if (mArmyAndUnion) {
        GlyphPages::shared().setText(*mArmyAndUnion, utf8ToCEGUIString(text));
    }
}

void GameObjectLabel::setHPRatio(float ratio)
{
    mHPRatio = ratio;
    if (!mHPBar) {
        return;
    }
    // The width is relative to the bar's back, its parent since createWindow: 50 of 200 HP gives
    // 0.25, a quarter of the back.
    mHPBar->setWidth(CEGUI::UDim(ratio, 0));
    // An enemy's bar keeps the fixed colour from applyColours at any ratio.
    if (mForce != "Enemy") {
        Kest::GUICompat::setProperty(mHPBar, "ImageColours", hpColour(ratio));
    }
}

void GameObjectLabel::setMPRatio(float ratio)
{
    mMPRatio = ratio;
    if (mMPBar) {
        mMPBar->setWidth(CEGUI::UDim(ratio, 0));
    }
}

void GameObjectLabel::updateFromProperties(const DynamicProperty& props)
{
    double number = 0;
    std::string text;
    // Ids beyond what a 64-bit integer holds are no id.
    if (readNumber(props, "CharID", number)) {
        // Read before the other keys, because the window names and the hover event below are built
        // from the id.
        if (const std::optional<std::int64_t> id = wholeNumberInRange(number)) {
            mCharacterId = *id;
        }
    }
    // The name and the army's and union's names are the players' own: shown as written,
    // never as markup. The title is the server's and keeps its markup.
    if (props.isExist("Level") && readString(props, "Name", text)) {
        mEntityName = text;
        setNameText(escapeChatText(text));
    }
    if (readString(props, "TitleName", text)) {
        setTitleText(text);
    }
    if (readString(props, "GroupName", text)) {
        setArmyAndUnionText(escapeChatText(text));
    }
    const bool hasForce = readString(props, "ForceType", text);
    if (hasForce) {
        mForce = text;
    }
    // A ratio needs both halves in the same update; CharHP without CharMaxHP leaves the bar as it
    // was. HP of 150 out of 100 is cut from 1.5 to 1.
    double value = 0;
    double maximum = 0;
    if (readDecimal(props, "CharHP", value) && readDecimal(props, "CharMaxHP", maximum)) {
        setHPRatio(std::min(ratioOf(value, maximum), 1.0f));
    }
    if (readDecimal(props, "CharMP", value) && readDecimal(props, "CharMaxMP", maximum)) {
        setMPRatio(ratioOf(value, maximum));
    }
    if (readString(props, "Mark", text)) {
        // An empty mark clears a window that exists but does not make one.
        if (!text.empty()) {
            createMarkWindow();
        }
        setMarkText(text);
    }
    const bool hasType = readString(props, "Type", text);
    if (hasType) {
        mType = text;
        if (mType == "NPC") {
            mAlwaysShown = true;
        }
    }
    // Updates with neither key, such as a plain HP change, end here and leave visibility and
    // subscriptions alone.
    if (!hasType && !hasForce) {
        return;
    }
    // Uses the stored force and type, so the two may arrive in separate updates. Nothing in the
    // class resets mAlwaysShown.
    if (mSceneMode == kBattle && (mForce == "Self" || mType == "Boss")) {
        mAlwaysShown = true;
    }
    // Each entity has its own hover event: id 42 listens to "Logic_EntityHovered_42".
    const std::string hovered = "Logic_EntityHovered_" + std::to_string(mCharacterId);
    if (mAlwaysShown) {
        createWindow();
        if (mRoot) {
            mRoot->show();
            mShown = true;
        }
        // Here onShow serves as the camera handler: it repositions the label and returns before
        // the temporary subscriptions. Hovering or Alt then adds only the army-and-union line.
        subscribeEvent("MainCameraChanged", &GameObjectLabel::onShow);
        subscribeEvent(hovered, &GameObjectLabel::onShowDetail);
        subscribeEvent("LMenuPressed", &GameObjectLabel::onShowDetail);
    } else {
        subscribeEvent(hovered, &GameObjectLabel::onShow);
        subscribeEvent("LMenuPressed", &GameObjectLabel::onShow);
    }
}

int GameObjectLabel::onShow(const std::string& name, const DynamicProperty&)
{
    createWindow();
    if (!mEnabled || !mRoot) {
        return 0;
    }
    mRoot->show();
    // Has to be set before the next call, which returns early for a label that is not shown.
    mShown = true;
    updateScreenPosition(mLastWorldPosition);
    if (mAlwaysShown) {
        return 0;
    }
    // Hovering and Alt can both bring the label up, so this may already be subscribed.
    if (!isSubscribedEvent("MainCameraChanged")) {
        subscribeEvent("MainCameraChanged", &GameObjectLabel::onCameraChanged);
    }
    // A label opened by Alt does not depend on the mouse, so leaving an entity must not close it.
    if (name != "LMenuPressed") {
        subscribeEvent("Logic_EntityLeaved", &GameObjectLabel::onHide);
    }
    if (!isSubscribedEvent("LMenuReleased")) {
        subscribeEvent("LMenuReleased", &GameObjectLabel::onHide);
    }
    mArmyAndUnion->show();
    return 0;
}

int GameObjectLabel::onShowDetail(const std::string& name, const DynamicProperty&)
{
    if (!mArmyAndUnion) {
        return 0;
    }
    mArmyAndUnion->show();
    if (name != "LMenuPressed") {
        subscribeEvent("Logic_EntityLeaved", &GameObjectLabel::onHideDetail);
    }
    if (!isSubscribedEvent("LMenuReleased")) {
        subscribeEvent("LMenuReleased", &GameObjectLabel::onHideDetail);
    }
    return 0;
}

int GameObjectLabel::onHideDetail(const std::string&, const DynamicProperty&)
{
    if (mArmyAndUnion) {
        mArmyAndUnion->hide();
    }
    unsubscribeEvent("Logic_EntityLeaved");
    unsubscribeEvent("LMenuReleased");
    return 0;
}

int GameObjectLabel::onCameraChanged(const std::string&, const DynamicProperty&)
{
    updateScreenPosition(mLastWorldPosition);
    return 0;
}

int GameObjectLabel::onHide(const std::string&, const DynamicProperty&)
{
    if (!mRoot) {
        return 0;
    }
    // The mouse leaving an entity does not hide an enabled label while Alt is down; the release of
    // the key calls this again.
    if (mEnabled && altHeld()) {
        return 0;
    }
    mRoot->hide();
    mShown = false;
    mArmyAndUnion->hide();
    // Only the subscriptions made while showing are dropped. The hover and LMenuPressed ones stay,
    // so the label can come back.
    unsubscribeEvent("MainCameraChanged");
    unsubscribeEvent("Logic_EntityLeaved");
    unsubscribeEvent("LMenuReleased");
    return 0;
}

void GameObjectLabel::hide()
{
    onHide("", DynamicProperty());
}

void GameObjectLabel::updateScreenPosition(const Ogre::Vector3& anchor)
{
    // Stored before any check, so that a label shown later knows where its owner stands.
    mLastWorldPosition = anchor;
    if (!mRoot || !mShown || !mOwner) {
        return;
    }
    Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr();
    if (!engine) {
        return;
    }
    // The main camera is the view: what announces its change carries nothing to read.
    Ogre::Camera* camera = engine->getCamera();
    if (!camera) {
        return;
    }
    const Ogre::Quaternion orientation = camera->getDerivedOrientation();
    const Ogre::Matrix4 view = camera->getViewMatrix();
    const Ogre::Matrix4 projection = camera->getProjectionMatrix();
    const Ogre::FloatRect rect = mOwner->getClickRect();
    // The click rectangle is measured along the camera's up axis, so that axis is needed in world
    // space.
    const Ogre::Vector3 up = orientation * Ogre::Vector3::UNIT_Y;
    const Ogre::Vector2 top = worldToScreen(camera, anchor + up * rect.top, &view, &projection);
    const Ogre::Vector2 bottom = worldToScreen(camera, anchor + up * rect.bottom, &view, &projection);
    // Leaves more room above the head when the bars show: a top.y of 300 puts the root at 245 with
    // bars, at 260 without.
    const float h = mBarBack->isVisible() ? 55.0f : 40.0f;
    const float x = bottom.x - mRoot->getPixelSize().d_width / 2;
    const float y = top.y - h;
    const Ogre::RenderWindow& window = engine->GetWindow();
    if (bottom.x < 0 || top.y < 0 || bottom.x > static_cast<float>(window.getWidth()) ||
        top.y > static_cast<float>(window.getHeight())) {
        // Hides the window but leaves mShown true, so a later camera change can bring the label
        // back once its owner is on screen again.
        mRoot->hide();
        return;
    }
    mRoot->show();
    mRoot->setPosition(CEGUI::UVector2(CEGUI::UDim(0, x), CEGUI::UDim(0, y)));
    // Relative to the root, so y is taken off: feet at 400 and a root at 245 give 155.
    mArmyAndUnion->setYPosition(CEGUI::UDim(0, bottom.y - y));
}
