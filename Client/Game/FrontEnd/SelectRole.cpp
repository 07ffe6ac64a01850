/*
 * Runs the role selection and role creation screens. A role list is parsed, each role's character
 * is drawn in a shared scene, and the result is copied to a texture of its own that the slot
 * windows show by image name; the slot under the pointer shows the scene's texture itself. Clicks,
 * keys and a timer come back to the controller, which keeps page and choices and sends numbered
 * requests. Panels are initialised before a list arrives, and old pictures are released before new
 * ones are built, because their names are reused.
 */
#include "SelectRole.h"

#include "EventManager.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GlobalDefine.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "MessageProcessor.h"
#include "MsgBox.h"
#include "TextFit.h"
#include "TimerManager.h"
#include "WordFilter.h"

#include "Character.h"
#include "GameObject2D.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreLogManager.h>
#include <OgreMath.h>
#include <OgreResourceGroupManager.h>
#include <OgreTextureManager.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <random>
#include <set>

const char* const SelectRoleCtrl::kRefreshTimer = "select_role_refresh";

namespace {

// The windows of the two panels are found by paths that start with these prefixes. onHairClicked()
// also compares full window names against kCreate, so the prefixes have to match the layout
// exactly.
const char kPanel[] = "SelectCreatRoleRoot/SelectRole";
const char kCreate[] = "SelectCreatRoleRoot/CreatRole";

void logLine(const std::string& text)
{
    if (Ogre::LogManager* log = Ogre::LogManager::getSingletonPtr()) {
        log->logMessage(text, Ogre::LML_NORMAL, false);
    }
}

CEGUI::Window* find(const std::string& name)
{
    return Kest::GUICompat::findWindow(CEGUI::String(name));
}

// The cast selects the constructor that decodes UTF-8. A plain char pointer would have its bytes
// taken as single characters, which breaks names outside ASCII.
CEGUI::String utf8(const std::string& text)
{
    return CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(text.c_str()), text.size());
}

// This and the next two helpers accept null, so a layout that lacks a window loses that window's
// effect and nothing else.
void setVisible(CEGUI::Window* window, bool visible)
{
    if (window) {
        window->setVisible(visible);
    }
}

void setEnabled(CEGUI::Window* window, bool enabled)
{
    if (window) {
        window->setEnabled(enabled);
    }
}

void setText(CEGUI::Window* window, const CEGUI::String& text)
{
    if (window) {
        window->setText(text);
    }
}

// Key "0" of a bag holds the request's number and the keys from "1" on its arguments. Without a
// message processor the request is dropped silently.
void sendRequest(const DynamicProperty& bag)
{
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(bag);
    }
}

// The connection is handed to the controller, whose destructor disconnects it; otherwise a window
// that outlives the controller would call into a destroyed object. A window that is not found is
// passed over.
void subscribe(const std::string& window, const CEGUI::String& event, SelectRoleCtrl* ctrl,
               bool (SelectRoleCtrl::*handler)(const CEGUI::EventArgs&))
{
    if (CEGUI::Window* target = Kest::GUICompat::findWindow(CEGUI::String(window))) {
        ctrl->keepConnection(target->subscribeEvent(event, CEGUI::Event::Subscriber(handler, ctrl)));
    }
}

// A change of selection can be reported by the button that lost it as well as by the one that
// gained it. Asking the group gives the chosen button in both cases. -1 means that there is no
// choice to take over.
int selectedRadioId(const CEGUI::EventArgs& args)
{
    const auto& windowArgs = static_cast<const CEGUI::WindowEventArgs&>(args);
    auto* button = dynamic_cast<CEGUI::RadioButton*>(windowArgs.window);
    if (!button) {
        return -1;
    }
    CEGUI::RadioButton* chosen = button->getSelectedButtonInGroup();
    return chosen ? static_cast<int>(chosen->getID()) : -1;
}

// One engine serves the channel choice and the random names. It is seeded at first use, so later
// calls continue the same sequence instead of restarting it within one second.
std::mt19937& generator()
{
    static std::mt19937 engine(static_cast<unsigned>(std::time(nullptr)));
    return engine;
}

// ---- what the previews share ----

const char kSelectManager[] = "SelectRoleCharManager";
const char kCreateManager[] = "CreatRoleCharManager";
const float kRefreshSeconds = 5.0f;
const char kSelectImage[] = "RoleSelectImage";
const char kLiveImageset[] = "NowRoleImageSet";
const char kLiveImage[] = "NowRoleImage";
const char kCreateImageset[] = "CreatRoleImageSet";
const char kCreateImage[] = "CreatRoleImage";
// The parts of the 512-pixel pictures that the windows show.
const CEGUI::Rectf kSelectImageArea(CEGUI::Vector2f(133.0f, 100.0f), CEGUI::Sizef(246.0f, 310.0f));
// Both areas are centred sideways in the 512-pixel picture: (512 - 246) / 2 = 133 and (512 - 240)
// / 2 = 136. This one is centred vertically as well.
const CEGUI::Rectf kCreateImageArea(CEGUI::Vector2f(136.0f, 136.0f), CEGUI::Sizef(240.0f, 240.0f));
const Ogre::Vector3 kStandPlace(0.0f, 13.0f, 0.0f);
const Ogre::Radian kFacing = Ogre::Degree(310.0f);
// Ids as the game objects name their characters: 64-bit integers.
const double kIdLimit = 9223372036854775808.0;

// A scene that cannot be made costs its pictures and not the screen: the reason is logged and null
// returned, and the code that builds, redraws or shows pictures tests for null first.
std::unique_ptr<RolePreviewScene> makeScene(const std::string& scene, const std::string& manager,
                                            const std::string& texture, const Ogre::Vector3& lookAt)
{
    try {
        return std::make_unique<RolePreviewScene>(scene, manager, texture, lookAt);
    } catch (const std::exception& e) {
        logLine("Role pictures of " + scene + " are off: " + e.what());
    }
    return nullptr;
}

CEGUI::OgreRenderer* guiRenderer()
{
    Kest::GUIManager* gui = Kest::GUIManager::getSingletonPtr();
    return gui ? gui->getRenderer() : nullptr;
}

void destroyImages(const std::string& set)
{
    if (CEGUI::ImageManager::getSingletonPtr()) {
        Kest::GUICompat::destroyImageset(utf8(set));
    }
}

// The image set over a scene's render texture and the GUI texture under it; the render
// texture stays with its scene.
void releaseSceneImage(std::string& set, CEGUI::Texture*& texture)
{
    // The set's name doubles as the sign that there is something to release, so a second call does
    // nothing.
    if (set.empty()) {
        return;
    }
    // The image set goes before the texture that its image refers to.
    destroyImages(set);
    set.clear();
    if (CEGUI::OgreRenderer* renderer = guiRenderer()) {
        renderer->destroyTexture(*texture);
    }
    texture = nullptr;
}

// The name under which windows show an image of a set.
CEGUI::String imageName(const std::string& set, const char* image)
{
    return utf8(set + "/" + image);
}

void playAnime(Kest::Character& character, const std::string& name, const std::string& next)
{
    character.playAnime(name, 1, next, 1.0f, -1);
}

// An id of the item cache or a part name as text: a string as it is, an integral number
// in decimal; anything else reads as empty.
std::string idText(const PropertyValue& value)
{
    if (value.type() == MessageFields::String) {
        return value.getString();
    }
    if (value.type() == MessageFields::Int) {
        return std::to_string(value.getInteger());
    }
    if (value.type() == MessageFields::Float) {
        const double number = value.getDouble();
        // The limit is 2 to the power 63, the first value too large for the cast, whose result
        // would be undefined there. 1001.0 passes and reads as "1001", while 10.5 fails the
        // comparison with its truncated value and reads as empty.
        if (std::isfinite(number) && std::fabs(number) < kIdLimit && number == std::trunc(number)) {
            return std::to_string(static_cast<std::int64_t>(number));
        }
    }
    return std::string();
}

// The item's picture for a role of that sex ("Boy" or "Girl"); empty when the cache has none.
std::string itemPicture(const std::string& item, const std::string& sexName)
{
    ItemCache* cache = ItemCache::getSingletonPtr();
    if (!cache || item.empty()) {
        return std::string();
    }
    const ItemCache::Record& record = cache->getItem(item);
    // The key is "ImgBoy" or "ImgGirl". A value that is not a string counts as no picture.
    const auto found = record.find(PropertyValue("Img" + sexName));
    return found != record.end() && found->second.type() == MessageFields::String ? found->second.getString()
                                                                                  : std::string();
}

// False, with a log line, when an earlier role of the list has the description's
// character id.
bool takeCharacterId(const DynamicProperty& description, std::set<std::int64_t>& taken, int roleNumber)
{
    // check() returns a description of what is wrong, so a text that is not empty means that there
    // is no usable id. Such a role is let through, as there is nothing to compare.
    if (!MessageFields::check(description, {{"CharID", MessageFields::Number}}).empty()) {
        return true;
    }
    const double id = MessageFields::number(description, "CharID");
    if (!std::isfinite(id) || !(std::fabs(id) < kIdLimit)) {
        return true;
    }
    // insert() reports false in its second part when the id is already in the set. The first role
    // with an id therefore keeps its picture and later ones go without.
    if (!taken.insert(static_cast<std::int64_t>(id)).second) {
        logLine("Role" + std::to_string(roleNumber) +
                " has the character id of an earlier role; no picture.");
        return false;
    }
    return true;
}

// The object of a description, built; empty when the description names no character or
// the build failed (the log says why).
GameObjectPtr buildCharacter(const DynamicProperty& description, const std::string& who)
{
    // When create() throws, an empty pointer is returned and the half-built object is let go here.
    // Callers pass the result to topCharacter(), which gives null for it, so a failed build simply
    // shows no figure.
    GameObjectPtr object = createGameObject(description);
    if (!object) {
        return object;
    }
    try {
        object->create(description);
    } catch (const std::exception& e) {
        logLine(who + ": character not built: " + e.what());
        return GameObjectPtr();
    }
    return object;
}

} // namespace

// ---- the selection panel ---------------------------------------------------------------------

void SelectRolePanel::init()
{
    root = find(kPanel);
    if (root) {
        // A window with a rendering surface of its own is cached until something invalidates it,
        // and a change inside a render texture does not. Without this the live picture could stand
        // still.
        root->setProperty("AutoRenderingSurface", "false");
        root->setVisible(true);
        subscribe(kPanel, CEGUI::Window::EventKeyDown, owner, &SelectRoleCtrl::onKeyDown);
    }
    const std::string base = std::string(kPanel) + "/";
    for (int s = 0; s < 3; ++s) {
        const std::string digit = std::to_string(s);
        images[s] = find(base + "imgRole" + digit + "Role");
        frames[s] = find(base + "imgRole" + digit + "Frame");
        nameBacks[s] = find(base + "imgRole" + digit + "Name");
        levelBacks[s] = find(base + "imgRole" + digit + "Level");
        names[s] = find(base + "lblRole" + digit + "Name");
        levels[s] = find(base + "lblRole" + digit + "Level");
        joins[s] = find(base + "btnJoinGame" + digit);
        deletes[s] = find(base + "btnDelRole" + digit);
        notices[s] = find(base + "lblNoticeMsg" + digit);
        // These windows lie over the frame. Letting the mouse through them gives the frame the
        // enter, leave and double-click events wherever the pointer is in the slot.
        for (CEGUI::Window* w : {images[s], nameBacks[s], levelBacks[s], names[s], levels[s], notices[s]}) {
            if (w) {
                w->setMousePassThroughEnabled(true);
            }
        }
        // The slot digit is stored on the windows that raise slot events, so that one handler
        // serves all three slots; slotOf() reads it back.
        for (CEGUI::Window* w : {frames[s], joins[s], deletes[s]}) {
            if (w) {
                w->setUserString("ID", utf8(digit));
            }
        }
        setVisible(deletes[s], false);
        const std::string frame = base + "imgRole" + digit + "Frame";
        subscribe(frame, CEGUI::Window::EventMouseEntersArea, owner, &SelectRoleCtrl::onSlotEnter);
        subscribe(frame, CEGUI::Window::EventMouseLeavesArea, owner, &SelectRoleCtrl::onSlotLeave);
        subscribe(frame, CEGUI::Window::EventMouseDoubleClick, owner, &SelectRoleCtrl::onJoinClicked);
        subscribe(base + "btnJoinGame" + digit, CEGUI::PushButton::EventClicked, owner,
                  &SelectRoleCtrl::onJoinClicked);
        // The join button is a sibling of the frame, so moving onto it can count as leaving the
        // frame. With the same enter and leave handlers the slot stays chosen while the pointer is
        // on the button.
        subscribe(base + "btnJoinGame" + digit, CEGUI::Window::EventMouseEntersArea, owner,
                  &SelectRoleCtrl::onSlotEnter);
        subscribe(base + "btnJoinGame" + digit, CEGUI::Window::EventMouseLeavesArea, owner,
                  &SelectRoleCtrl::onSlotLeave);
        subscribe(base + "btnDelRole" + digit, CEGUI::PushButton::EventClicked, owner,
                  &SelectRoleCtrl::onDeleteClicked);
    }
    btnUp = find(base + "btnUp");
    btnDown = find(base + "btnDown");
    btnCreate = find(base + "btnCreate");
    subscribe(base + "btnUp", CEGUI::PushButton::EventClicked, owner, &SelectRoleCtrl::onPageUp);
    subscribe(base + "btnDown", CEGUI::PushButton::EventClicked, owner, &SelectRoleCtrl::onPageDown);
    subscribe(base + "btnCancel", CEGUI::PushButton::EventClicked, owner, &SelectRoleCtrl::onCancelClicked);
    subscribe(base + "btnCreate", CEGUI::PushButton::EventClicked, owner, &SelectRoleCtrl::onCreateClicked);
}

// The position counts through the whole list and the remainder picks the window: position 7 is
// slot 1 of page 2. A null entry blanks the slot and also resets the highlight of all three, so a
// caller that wants a highlight sets it after filling the slots.
void SelectRolePanel::setSlot(int position, const LoginRules::RoleEntry* entry, const CEGUI::String& image)
{
    const int s = position % 3;
    if (!entry) {
        setSlotImage(s, "");
        setText(names[s], "");
        setText(levels[s], "");
        setEnabled(joins[s], false);
        setSlotNotice(s, "");
        setText(joins[s], toCEGUIString(getText("UI_LOGIN_JOINGAME")));
        highlightSlot(-1, false);
        return;
    }
    setSlotImage(s, image);
    // A role's name may have 24 characters, more than a slot holds in a small window: its end
    // gives way to an ellipsis.
    const CEGUI::String name = utf8(escapeChatText(entry->name));
    // Fitting measures the text against the label, so it needs the window. The name is escaped
    // before that, because label texts carry tags in square brackets, as the level line below
    // does.
    setText(names[s], names[s] ? TextFit::fitted(*names[s], name) : name);
    setText(levels[s], utf8("Lv.[font='QOR_Num10']" + std::to_string(entry->level)));
    setEnabled(joins[s], true);
    setSlotNotice(s, escapeChatText(entry->notice));
    // The same button joins or restores, depending on the role; onJoinClicked() makes the same
    // distinction by pendingDelete.
    setText(joins[s],
            toCEGUIString(getText(entry->pendingDelete ? "UI_LOGIN_UNDELETE" : "UI_LOGIN_JOINGAME")));
}

void SelectRolePanel::setSlotImage(int slot, const CEGUI::String& image)
{
    if (images[slot]) {
        images[slot]->setProperty("Image", image);
    }
}

void SelectRolePanel::setSlotNotice(int slot, const std::string& text)
{
    // The tag gives alpha first, then red, green and blue, so the notice is opaque yellow. An
    // empty text leaves the bare tag, which shows nothing.
    setText(notices[slot], utf8("[colour='FFFFFF00']" + text));
}

// A chosen slot of -1 matches none of the three, so all are dimmed and all delete buttons hidden.
// For the chosen slot, showDelete shows its button, while false leaves that button as it was.
void SelectRolePanel::highlightSlot(int chosen, bool showDelete)
{
    for (int k = 0; k < 3; ++k) {
        const char* colours = k == chosen ? "FFFFFFFF" : "7F7F7F7F";
        for (CEGUI::Window* w : {nameBacks[k], levelBacks[k], frames[k]}) {
            // Setting a property that a window does not have raises an exception in CEGUI, so its
            // presence is tested first.
            if (w && w->isPropertyPresent("ImageColours")) {
                w->setProperty("ImageColours", colours);
            }
        }
        if (k != chosen) {
            setVisible(deletes[k], false);
        } else if (showDelete) {
            setVisible(deletes[k], true);
        }
    }
}

// ---- the creation panel -----------------------------------------------------------------------

void CreatRolePanel::init()
{
    const std::string base = std::string(kCreate) + "/";
    root = find(kCreate);
    if (CEGUI::Window* back = find(base + "Back")) {
        back->setProperty("AutoRenderingSurface", "false");
    }
    setVisible(root, false);
    roleName = find(base + "RoleName");
    if (auto* edit = dynamic_cast<CEGUI::Editbox*>(roleName)) {
        // The limit keeps a typed name within the 24 characters that the selection slots reckon
        // with.
        edit->setMaxTextLength(24);
    }
    txtHair = find(base + "txtHair");
    imgRole = find(base + "imgRole");
    // The captions lie over the sex buttons and would otherwise swallow the clicks meant for them.
    for (const char* caption : {"txtFemale", "txtMale"}) {
        if (CEGUI::Window* w = find(base + caption)) {
            w->setMousePassThroughEnabled(true);
        }
    }
    race1 = find(base + "SelectRaceBack/Race1");
    race2 = find(base + "SelectRaceBack/Race2");
    btnFemale = find(base + "btnFemale");
    btnMale = find(base + "btnMale");
    raceText = find(base + "RaceText");
    btnOK = find(base + "btnOK");
    // Selecting a button from code raises this event too, so showCreatePanel() passes through the
    // same handlers as the player's clicks.
    subscribe(base + "SelectRaceBack/Race1", CEGUI::RadioButton::EventSelectStateChanged, owner,
              &SelectRoleCtrl::onRaceChanged);
    subscribe(base + "SelectRaceBack/Race2", CEGUI::RadioButton::EventSelectStateChanged, owner,
              &SelectRoleCtrl::onRaceChanged);
    subscribe(base + "btnOK", CEGUI::PushButton::EventClicked, owner, &SelectRoleCtrl::onCreateOK);
    subscribe(base + "btnCancel", CEGUI::PushButton::EventClicked, owner, &SelectRoleCtrl::onCreateCancel);
    subscribe(base + "btnFemale", CEGUI::RadioButton::EventSelectStateChanged, owner,
              &SelectRoleCtrl::onSexChanged);
    subscribe(base + "btnMale", CEGUI::RadioButton::EventSelectStateChanged, owner,
              &SelectRoleCtrl::onSexChanged);
    subscribe(base + "btnHairLeft", CEGUI::PushButton::EventClicked, owner, &SelectRoleCtrl::onHairClicked);
    subscribe(base + "btnHairRight", CEGUI::PushButton::EventClicked, owner, &SelectRoleCtrl::onHairClicked);
    subscribe(base + "RoleFrame/btnRandomName", CEGUI::PushButton::EventClicked, owner,
              &SelectRoleCtrl::onRandomName);
}

// A race other than 0 or 1 leaves the text that is already there.
void CreatRolePanel::setRaceText(int race)
{
    if (race == 0) {
        setText(raceText, toCEGUIString(getText("UI_CREATEROLE_DEENSINFO")));
    } else if (race == 1) {
        setText(raceText, toCEGUIString(getText("UI_CREATEROLE_ZAZORINFO")));
    }
}

void CreatRolePanel::clearName()
{
    setText(roleName, "");
}

// The OK button is enabled again here because onCreateOK() disables it when a request goes out.
void CreatRolePanel::show(bool hideCancel)
{
    setVisible(root, true);
    setEnabled(btnOK, true);
    if (hideCancel) {
        setVisible(find(std::string(kCreate) + "/btnCancel"), false);
        if (btnOK) {
            // The left edge goes 60 pixels left of the parent's middle, which centres a button 120
            // pixels wide now that the cancel button beside it is gone.
            btnOK->setXPosition(CEGUI::UDim(0.5f, -60.0f));
        }
    }
}

void CreatRolePanel::setImage(const CEGUI::String& image)
{
    if (imgRole) {
        imgRole->setProperty("Image", image);
    }
}

// ---- the controller -----------------------------------------------------------------------------

SelectRoleCtrl::SelectRoleCtrl()
    : selectPanel(std::make_unique<SelectRolePanel>(this)), creatPanel(std::make_unique<CreatRolePanel>(this))
{
    // The panels hold a pointer to this controller but look up no windows yet; that waits for
    // initPanels(), when the layout is in place. A failed scene leaves its pointer null and the
    // rest of the screen working.
    selectScene =
        makeScene("SelectRoleOneRenderToTexture", kSelectManager, "SelectRoleTex", Ogre::Vector3(0, 50, 0));
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->addTimer(kRefreshTimer, kRefreshSeconds, this, &SelectRoleCtrl::onRefreshTimer);
        timers->startTimer(kRefreshTimer);
    }
    createScene =
        makeScene("CreatRoleOneRenderToTexture", kCreateManager, "CreatRoleTex", Ogre::Vector3(0, 45, 0));
    loadWordList("nameword1.txt", words1);
    loadWordList("nameword2.txt", words2);
}

// Events are cut off first so that no window calls in during the teardown. The pictures and
// objects go next, since the objects' characters belong to managers that the scenes own. The panel
// windows must still exist at this point, because releasePreviews() clears their images.
SelectRoleCtrl::~SelectRoleCtrl()
{
    for (CEGUI::Event::Connection& connection : connections) {
        connection->disconnect();
    }
    releasePreviews();
    selectScene.reset();
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->removeTimer(kRefreshTimer);
    }
    createScene.reset();
}

void SelectRoleCtrl::initPanels()
{
    selectPanel->init();
    creatPanel->init();
}

void SelectRoleCtrl::releasePreviews()
{
    // The windows let go of the pictures before the pictures go.
    for (int s = 0; s < 3; ++s) {
        selectPanel->setSlotImage(s, "");
    }
    creatPanel->setImage("");
    // A later list whose equipment does not parse leaves the tables as they are, so emptying them
    // here keeps one list's equipment from appearing with the next.
    defaultEquip.clear();
    CEGUI::OgreRenderer* renderer = guiRenderer();
    // The order follows the references: the image set uses the GUI texture, and the GUI texture
    // uses the snapshot.
    for (RolePreview& preview : previews) {
        // Each GUI texture is released once, here: removing an image set leaves its
        // texture alone.
        if (!preview.imageset.empty()) {
            destroyImages(preview.imageset);
        }
        if (preview.guiTexture && renderer) {
            renderer->destroyTexture(*preview.guiTexture);
        }
        if (preview.snapshot) {
            // The name is copied while the texture is still held, because the texture manager
            // needs it after the pointer has been reset.
            const std::string name = preview.snapshot->getName();
            preview.snapshot.reset();
            Ogre::TextureManager::getSingleton().remove(
                name, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
        }
    }
    previews.clear();
    roles.clear();
    roleCount = 0;
    releaseSceneImage(liveImageset, liveTexture);
    releaseSceneImage(createImageset, createGuiTexture);
    createPreviews.clear();
    // The objects took their characters with them; what is left of the sets and the
    // loaded set files goes too.
    if (selectScene) {
        selectScene->clearCharacters();
    }
    if (createScene) {
        createScene->clearCharacters();
    }
}

// A list without roles can still have built the creation pictures, and a failed build can leave
// some parts missing, so one part that exists is enough for true.
bool SelectRoleCtrl::previewsBuilt() const
{
    return !previews.empty() || !createPreviews.empty() || !liveImageset.empty() || !createImageset.empty();
}

// Position 4 gives "RoleSelectImageSet4/RoleSelectImage". A position outside the list and a role
// whose picture failed both give an empty name, which leaves the slot without an image.
CEGUI::String SelectRoleCtrl::snapshotImage(int position) const
{
    if (position < 0 || static_cast<std::size_t>(position) >= previews.size() ||
        previews[static_cast<std::size_t>(position)].imageset.empty()) {
        return "";
    }
    return imageName(previews[static_cast<std::size_t>(position)].imageset, kSelectImage);
}

CEGUI::String SelectRoleCtrl::liveImage() const
{
    return liveImageset.empty() ? CEGUI::String() : imageName(liveImageset, kLiveImage);
}

// The roles share one scene, and whoever is visible appears in its texture. Hiding them all comes
// before one is shown.
void SelectRoleCtrl::hideRoleCharacters()
{
    for (const RolePreview& preview : previews) {
        if (Kest::Character* character = topCharacter(preview.object)) {
            character->setVisible(false);
        }
    }
}

// Needs the scene and the role's snapshot texture, which the callers see to, and the other roles
// hidden. A role without a character is drawn too: the empty scene overwrites the snapshot with
// transparent pixels.
void SelectRoleCtrl::takeSnapshot(std::size_t position)
{
    RolePreview& preview = previews[position];
    Kest::Character* character = topCharacter(preview.object);
    if (character) {
        character->setVisible(true);
        playAnime(*character, "Stand", "Stand");
    }
    selectScene->renderCharacters();
    // The copy frees the scene's texture for the next role, so one render target serves the whole
    // list.
    preview.snapshot->getBuffer(0, 0)->blit(selectScene->texture->getBuffer(0, 0));
    // Left hidden, ready for the live view.
    if (character) {
        playAnime(*character, "Stand2", "Stand");
        character->setVisible(false);
    }
}

void SelectRoleCtrl::buildSelectPreviews()
{
    previews.clear();
    // The list gets its full length even when no picture can be made, so that positions in
    // previews and roles keep matching.
    previews.resize(roles.size());
    CEGUI::OgreRenderer* renderer = guiRenderer();
    if (!selectScene || !renderer) {
        return;
    }
    std::set<std::int64_t> characterIds;
    for (std::size_t i = 0; i < roles.size(); ++i) {
        RolePreview& preview = previews[i];
        const std::string index = std::to_string(i);
        try {
            preview.snapshot = Ogre::TextureManager::getSingleton().createManual(
                "roleTex" + index, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, Ogre::TEX_TYPE_2D,
                RolePreviewScene::kSize, RolePreviewScene::kSize, 0, Ogre::PF_A8R8G8B8,
                Ogre::TU_STATIC_WRITE_ONLY);
            // The manager's name is added to a copy; the role's own bag stays as the message
            // delivered it.
            DynamicProperty description = roles[i].bag;
            description.set("CharacterManager", PropertyValue(std::string(kSelectManager)));
            // Two roles under one character id would share one character, and the later
            // would destroy the earlier's under it.
            if (takeCharacterId(description, characterIds, roles[i].number)) {
                preview.object = buildCharacter(description, "Role" + std::to_string(roles[i].number));
            }
            if (Kest::Character* character = topCharacter(preview.object)) {
                character->mFacing = kFacing;
                character->setPosition(kStandPlace);
            }
            takeSnapshot(i);
            // The GUI texture wraps the snapshot without copying it, so later redraws show up in
            // the slot unasked. The final false leaves ownership of the snapshot here, and
            // releasePreviews() removes it.
            preview.guiTexture = &renderer->createTexture(utf8("roleTex" + index), preview.snapshot, false);
            Kest::GUICompat::defineImage(utf8("RoleSelectImageSet" + index), kSelectImage,
                                         *preview.guiTexture, kSelectImageArea);
            // The name is noted after the image exists, because snapshotImage() takes a name that
            // is set as proof that the image can be shown.
            preview.imageset = "RoleSelectImageSet" + index;
        } catch (const std::exception& e) {
            // A failure costs this role its picture; the loop goes on with the next.
            logLine("Role preview " + index + " not made: " + e.what());
        }
    }
    try {
        liveTexture = &renderer->createTexture(utf8(selectScene->textureName), selectScene->texture, false);
        // The area is the one used for the snapshots, so the figure does not jump or change size
        // when a slot switches between its snapshot and the live picture.
        Kest::GUICompat::defineImage(kLiveImageset, kLiveImage, *liveTexture, kSelectImageArea);
        liveImageset = kLiveImageset;
    } catch (const std::exception& e) {
        logLine(std::string("Live role preview not made: ") + e.what());
    }
}

void SelectRoleCtrl::onRefreshTimer(float)
{
    // Not while a slot shows its live picture.
    if (selected != -1 || !selectScene) {
        return;
    }
    // All start hidden and takeSnapshot() hides its role again at the end, so each picture holds
    // one character.
    hideRoleCharacters();
    // The timer runs inside the frame: a failed redraw keeps the old picture and the frame
    // goes on.
    for (std::size_t i = 0; i < previews.size(); ++i) {
        try {
            if (previews[i].snapshot) {
                takeSnapshot(i);
            }
        } catch (const std::exception& e) {
            logLine("Role preview " + std::to_string(i) + " not redrawn: " + e.what());
        }
    }
}

void SelectRoleCtrl::buildCreatePreviews()
{
    createPreviews.clear();
    CEGUI::OgreRenderer* renderer = guiRenderer();
    if (!createScene || !renderer) {
        return;
    }
    for (const auto& [index, table] : defaultEquip) {
        // The index is 2 * race + sex, so odd ones are female: 3 is race 1, sex 1.
        const std::string sexName = index % 2 == 1 ? "Girl" : "Boy";
        DynamicProperty description;
        for (const auto& [key, value] : table) {
            const std::string part = idText(key);
            const std::string item = idText(value);
            if (part.empty()) {
                continue;
            }
            // A part without an item is set to an empty string rather than left out, so the
            // description still names the part.
            if (item.empty()) {
                description.set(part, PropertyValue(std::string()));
            } else if (part == "Motherboard") {
                // This value is passed on as it stands, while the other parts have their item id
                // replaced by the picture for the sex. "Hair" is held back because it contains a
                // table of styles instead of one item.
                description.set(part, value);
            } else if (part != "Hair") {
                description.set(part, PropertyValue(itemPicture(item, sexName)));
            }
        }
        description.set("CharacterManager", PropertyValue(std::string(kCreateManager)));
        const LoginRules::PropertyMap hairs = LoginRules::hairTable(table);
        // The character starts with hairstyle 1. refreshCreatePreview() exchanges it when the
        // panel shows another one.
        const auto first = hairs.find(PropertyValue(1));
        description.set("Hair",
                        PropertyValue(first == hairs.end() ? std::string()
                                                           : itemPicture(idText(first->second), sexName)));
        // The table index serves as character id, which gives the creation characters different
        // ids within their manager.
        description.set("CharID", PropertyValue(index));
        description.set("Anime", PropertyValue(std::string("Stand")));
        try {
            GameObjectPtr object = buildCharacter(description, "Creation character " + std::to_string(index));
            if (Kest::Character* character = topCharacter(object)) {
                character->mFacing = kFacing;
                character->setPosition(kStandPlace);
            }
            createScene->renderCharacters();
            // The map keeps the object, and with it the character, alive after the loop. The
            // pointer may be empty when the build failed, which topCharacter() and
            // refreshCreatePreview() allow for.
            createPreviews[index] = object;
        } catch (const std::exception& e) {
            logLine("Creation character " + std::to_string(index) + " not made: " + e.what());
        }
    }
    // One image serves all the creation characters, since they stand in the same scene; which of
    // them it shows is decided by visibility.
    if (createImageset.empty()) {
        try {
            createGuiTexture =
                &renderer->createTexture(utf8(createScene->textureName), createScene->texture, false);
            Kest::GUICompat::defineImage(kCreateImageset, kCreateImage, *createGuiTexture, kCreateImageArea);
            createImageset = kCreateImageset;
            creatPanel->setImage(imageName(createImageset, kCreateImage));
        } catch (const std::exception& e) {
            logLine(std::string("Creation preview not made: ") + e.what());
        }
    }
}

// The order matters: old pictures go first, then the equipment tables and roles are read, and the
// previews are built from them. Showing a panel is left to the caller.
void SelectRoleCtrl::onRoleList(const DynamicProperty& message)
{
    // A list that arrives while the last one's pictures still stand would clash with their
    // names.
    if (previewsBuilt()) {
        releasePreviews();
    }
    if (message.isExist("RealmName") && message.get("RealmName").type() == MessageFields::String) {
        GlobalDefine::getSingleton().realmName = message.get("RealmName").getString();
    }
    cantSelectRole = LoginRules::numberField(message, "CantSelectRole", 0.0);
    // A positive value means that the player does not choose: showSelectPanel() joins with the
    // first role at once, so the panel is kept out of sight.
    if (cantSelectRole > 0.0) {
        setVisible(selectPanel->root, false);
    }
    readDefaultEquip(message);
    std::vector<std::string> problems;
    roles = LoginRules::readRoleList(message, &problems);
    // A role that cannot be read is logged and left out, so positions in the list may differ from
    // the role numbers. Requests therefore send the number and not the position.
    for (const std::string& problem : problems) {
        MessageFields::logDropped("_p_30", message, "role " + problem);
    }
    roleCount = static_cast<int>(roles.size());
    buildSelectPreviews();
    buildCreatePreviews();
    fillChannelList(LoginRules::numberField(message, "SceneChannels", 0.0));
}

void SelectRoleCtrl::showSelectPanel()
{
    setVisible(creatPanel->root, false);
    if (cantSelectRole > 0.0 && roleCount > 0) {
        joinGame(0);
        return;
    }
    if (selectPanel->root) {
        selectPanel->root->setVisible(true);
        selectPanel->root->activate();
    }
    // With nine roles, which fill three pages, no further one can be created.
    setEnabled(selectPanel->btnCreate, roleCount != 9);
    const DynamicProperty& config = GlobalDefine::getSingleton().config;
    int last = 0;
    if (config.isExist("LastLoginRole") && config.get("LastLoginRole").type() == MessageFields::Int) {
        last = static_cast<int>(config.get("LastLoginRole").getInteger());
    }
    // The stored position may come from a longer list. With 3 roles a stored 5 becomes -1, meaning
    // no selection.
    if (last >= roleCount || last < 0) {
        last = -1;
    }
    page = LoginRules::pageFor(last, roleCount).page;
    for (int k = 0; k < 3; ++k) {
        fillSlot(3 * page + k);
    }
    // After a creation the last role of the list is selected instead of the one last played. With
    // an empty list this gives -1, which the next test handles.
    selected = justCreated ? roleCount - 1 : last;
    if (selected != -1) {
        // This comes after the slots are filled, because filling an empty slot clears the
        // highlight. A role already waiting for deletion gets no delete button.
        selectPanel->highlightSlot(selected % 3, !roles[static_cast<std::size_t>(selected)].pendingDelete);
    } else {
        selectPanel->highlightSlot(-1, false);
    }
    updatePageButtons();
}

// Positions past the end blank their slot: with 4 roles, page 1 fills position 3 and blanks 4 and
// 5.
void SelectRoleCtrl::fillSlot(int position)
{
    if (position < roleCount) {
        selectPanel->setSlot(position, &roles[static_cast<std::size_t>(position)], snapshotImage(position));
    } else {
        selectPanel->setSlot(position, nullptr, "");
    }
}

void SelectRoleCtrl::updatePageButtons()
{
    const LoginRules::PageState state = LoginRules::pageButtons(page, roleCount);
    setEnabled(selectPanel->btnUp, state.upEnabled);
    setEnabled(selectPanel->btnDown, state.downEnabled);
}

bool SelectRoleCtrl::onPageUp(const CEGUI::EventArgs&)
{
    // The same rule that enables the button is asked again, so the page stays in range however the
    // event came about.
    if (!LoginRules::pageButtons(page, roleCount).upEnabled) {
        return false;
    }
    --page;
    for (int k = 0; k < 3; ++k) {
        fillSlot(3 * page + k);
    }
    updatePageButtons();
    return true;
}

bool SelectRoleCtrl::onPageDown(const CEGUI::EventArgs&)
{
    // The rule is checked before the page moves, because the slots are filled from 3 * page and a
    // page past the end would show three blanks.
    if (!LoginRules::pageButtons(page, roleCount).downEnabled) {
        return false;
    }
    ++page;
    for (int k = 0; k < 3; ++k) {
        fillSlot(3 * page + k);
    }
    updatePageButtons();
    return true;
}

// Accepts a single digit from 0 to 2 and gives -1 for everything else, including an event without
// a window. Callers test for a negative slot before they use the position worked out from it.
int SelectRoleCtrl::slotOf(const CEGUI::EventArgs& args)
{
    const auto& windowArgs = static_cast<const CEGUI::WindowEventArgs&>(args);
    if (!windowArgs.window || !windowArgs.window->isUserStringDefined("ID")) {
        return -1;
    }
    const CEGUI::String id = windowArgs.window->getUserString("ID");
    return id.size() == 1 && id[0] >= '0' && id[0] <= '2' ? static_cast<int>(id[0] - '0') : -1;
}

bool SelectRoleCtrl::onSlotEnter(const CEGUI::EventArgs& args)
{
    const int slot = slotOf(args);
    const int p = 3 * page + slot;
    if (slot < 0 || p >= roleCount) {
        return true;
    }
    // From here on the Enter key joins with this role, and the refresh timer keeps its hands off
    // the scene.
    selected = p;
    // The slot shows the scene itself, which the rendering library redraws every frame:
    // the character moves while the mouse stays.
    if (selectScene && static_cast<std::size_t>(p) < previews.size()) {
        hideRoleCharacters();
        if (Kest::Character* character = topCharacter(previews[static_cast<std::size_t>(p)].object)) {
            character->setVisible(true);
        }
        // Drawn at once so that the slot does not open with the character that the scene showed
        // before.
        selectScene->render();
        // One scene holds one character: a slot the pointer left without a leave (the
        // pointer jumped, or the window got the enter first) shows its snapshot again
        // rather than the new role's live picture.
        for (int k = 0; k < 3; ++k) {
            if (k != slot && 3 * page + k < roleCount) {
                selectPanel->setSlotImage(k, snapshotImage(3 * page + k));
            }
        }
        selectPanel->setSlotImage(slot, liveImage());
    }
    // The slot index goes to the highlight and the list position to the role: on page 1, slot 2 is
    // position 5.
    selectPanel->highlightSlot(slot, !roles[static_cast<std::size_t>(p)].pendingDelete);
    return true;
}

bool SelectRoleCtrl::onSlotLeave(const CEGUI::EventArgs& args)
{
    const int slot = slotOf(args);
    const int p = 3 * page + slot;
    if (slot < 0 || p >= roleCount) {
        return true;
    }
    // The live character is hidden before the slot gets its snapshot back, and a selection of -1
    // lets the timer redraw again. Highlight and delete button are left alone, because hiding the
    // button here could take it away just as the pointer moves onto it.
    hideRoleCharacters();
    selected = -1;
    selectPanel->setSlotImage(slot, snapshotImage(p));
    return true;
}

// Asked before a delete or undelete goes out, since a new list may have replaced the roles while
// the message box was open.
bool SelectRoleCtrl::listed(int number) const
{
    for (const LoginRules::RoleEntry& role : roles) {
        if (role.number == number) {
            return true;
        }
    }
    return false;
}

// The role's number is kept instead of its position, because a position could mean another role
// once a new list has come in. The position must lie within the list; the callers check that.
void SelectRoleCtrl::askAboutRole(int position, const char* text,
                                  bool (SelectRoleCtrl::*answer)(const CEGUI::EventArgs&))
{
    // The box asks about this role, whatever list arrives before it is answered.
    pendingNumber = roles[static_cast<std::size_t>(position)].number;
    auto* box = new MsgBox(getText("UI_CONFIRM_TITLE"), getText(text), 1);
    box->subscribeOK(CEGUI::MemberFunctionSlot<SelectRoleCtrl>(answer, this));
}

bool SelectRoleCtrl::onJoinClicked(const CEGUI::EventArgs& args)
{
    const int slot = slotOf(args);
    const int p = 3 * page + slot;
    // The test for a negative slot has to come first: on page 1 a slot of -1 would give position
    // 2, which is a real role.
    if (slot < 0 || roleCount < p + 1) {
        return false;
    }
    if (roles[static_cast<std::size_t>(p)].pendingDelete) {
        askAboutRole(p, "UI_SELECT_CONFIRM_UNDEL", &SelectRoleCtrl::sendUndelete);
    } else {
        joinGame(p);
    }
    return true;
}

bool SelectRoleCtrl::onDeleteClicked(const CEGUI::EventArgs& args)
{
    const int slot = slotOf(args);
    const int p = 3 * page + slot;
    if (slot < 0 || roleCount < p + 1) {
        return false;
    }
    askAboutRole(p, "UI_SELECT_CONFIRM_DELETE", &SelectRoleCtrl::sendDelete);
    return true;
}

bool SelectRoleCtrl::sendDelete(const CEGUI::EventArgs&)
{
    // A role that has left the list in the meantime is not asked for. The number is cleared either
    // way, so one answer sends at most one request.
    if (pendingNumber != -1 && listed(pendingNumber)) {
        DynamicProperty request;
        request.set("0", PropertyValue(34));
        request.set("1", PropertyValue(pendingNumber));
        sendRequest(request);
    }
    pendingNumber = -1;
    return true;
}

// Works like sendDelete() but with request 35, and is reached through the join button of a role
// that is waiting for deletion.
bool SelectRoleCtrl::sendUndelete(const CEGUI::EventArgs&)
{
    if (pendingNumber != -1 && listed(pendingNumber)) {
        DynamicProperty request;
        request.set("0", PropertyValue(35));
        request.set("1", PropertyValue(pendingNumber));
        sendRequest(request);
    }
    pendingNumber = -1;
    return true;
}

void SelectRoleCtrl::joinGame(int position)
{
    if (position < 0 || position >= roleCount) {
        return;
    }
    const LoginRules::RoleEntry& role = roles[static_cast<std::size_t>(position)];
    GlobalDefine& global = GlobalDefine::getSingleton();
    // What is stored is the position in the list, which showSelectPanel() reads back to open the
    // same page. It is set before the account's configuration is loaded.
    global.config.set("LastLoginRole", PropertyValue(position));
    char id[32];
    // The id is held as a double. This format writes it in whole digits without a decimal point or
    // exponent, so 10000001.0 becomes "10000001".
    std::snprintf(id, sizeof id, "%.0f", role.roleId);
    global.loadAccountConfig(Kest::AString(global.realmName), Kest::AString(std::string(id)));
    DynamicProperty request;
    request.set("0", PropertyValue(33));
    request.set("1", PropertyValue(role.number));
    // The channel is read from the combo box at the moment of joining, so the request carries
    // whatever the player sees selected.
    request.set("2", PropertyValue(getSelectedChannel()));
    sendRequest(request);
}

bool SelectRoleCtrl::onKeyDown(const CEGUI::EventArgs& args)
{
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    if ((key.scancode == CEGUI::Key::Return || key.scancode == CEGUI::Key::NumpadEnter) &&
        selectPanel->root && selectPanel->root->isVisible() && selected != -1) {
        joinGame(selected);
    }
    // False is returned even after joining, so the key event counts as unhandled and can travel
    // on.
    return false;
}

// Leaving is announced inside the client by an event with an empty text under key "1"; no request
// goes to the server. The connection is closed after the event has been raised.
bool SelectRoleCtrl::onCancelClicked(const CEGUI::EventArgs&)
{
    DynamicProperty back;
    back.set("0", PropertyValue(4));
    back.set("1", PropertyValue(std::string()));
    EventManager::getSingleton().fireEvent("_p_4", back, true);
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->closeConnection();
    }
    return true;
}

bool SelectRoleCtrl::onCreateClicked(const CEGUI::EventArgs&)
{
    showCreatePanel();
    return true;
}

void SelectRoleCtrl::fillChannelList(double channels)
{
    auto* combo = dynamic_cast<CEGUI::Combobox*>(find(std::string(kPanel) + "/cbxGameChannelSelect"));
    if (!combo) {
        return;
    }
    // Lets the open list extend beyond its parent window instead of being cut off at the edge.
    combo->setClippedByParent(false);
    // Without this, the channels of an earlier list would stay above the new ones.
    combo->resetList();
    const int count = LoginRules::channelCount(channels);
    // The count is capped at kMaxChannels: an offer of 100 lists 64 and leaves a log line.
    if (channels > count) {
        logLine("Channel list: " + std::to_string(channels) + " channels offered, " + std::to_string(count) +
                " shown.");
    }
    for (int c = 1; c <= count; ++c) {
        // The last argument hands the item over to the combo box, which deletes it, for instance
        // at the next resetList().
        auto* item = new CEGUI::ListboxTextItem(utf8(std::to_string(c)), 0, nullptr, false, true);
        item->setSelectionBrushImage("TaharezLook/MultiListSelectionBrush");
        combo->addItem(item);
    }
    // Every channel is as likely as the others.
    const int chosen = count > 0 ? std::uniform_int_distribution<int>(1, count)(generator()) : 0;
    // The text is the only record of the choice, and getSelectedChannel() reads it back. Without
    // channels it is "0".
    combo->setText(utf8(std::to_string(chosen)));
}

// A missing combo box and a text that does not begin with a number both give 0, the value also
// shown when no channel is offered.
int SelectRoleCtrl::getSelectedChannel() const
{
    const CEGUI::Window* combo = find(std::string(kPanel) + "/cbxGameChannelSelect");
    if (!combo) {
        return 0;
    }
    return std::atoi(combo->getText().c_str());
}

// ---- creation ---------------------------------------------------------------------------------

void SelectRoleCtrl::readDefaultEquip(const DynamicProperty& message)
{
    if (!message.isExist("DefaultEquip") || message.get("DefaultEquip").type() != MessageFields::String) {
        MessageFields::logDropped("_p_30", message,
                                  "field \"DefaultEquip\" is missing; no default equipment");
        return;
    }
    std::string why;
    // A table that cannot be read is logged and the screen goes on; creation then works without
    // pictures, since those are built from these tables.
    if (!LoginRules::readDefaultEquip(message.get("DefaultEquip").getString(), defaultEquip, &why)) {
        MessageFields::logDropped("_p_30", message, "default equipment: " + why);
    }
}

void SelectRoleCtrl::showCreatePanel()
{
    setVisible(selectPanel->root, false);
    creatPanel->clearName();
    // The handler ignores its argument, so an empty one fills in a first name.
    onRandomName(CEGUI::EventArgs());
    // The cast drops the fraction: 0.97 gives 0 and 1.2 gives 1. An upper end of 1.9 rules out a
    // 2, at the price of 1 being slightly rarer than 0. The hair number comes out as 1 or 2 in the
    // same way.
    race = static_cast<int>(Ogre::Math::RangeRandom(0.0f, 1.9f));
    sex = static_cast<int>(Ogre::Math::RangeRandom(0.0f, 1.9f));
    hair = static_cast<int>(Ogre::Math::RangeRandom(1.0f, 2.9f));
    // A change of selection calls onRaceChanged(), which replaces the random value with the
    // button's own id. Race 0 goes with Race2 and race 1 with Race1.
    if (auto* button = dynamic_cast<CEGUI::RadioButton*>(race == 0 ? creatPanel->race2 : creatPanel->race1)) {
        button->setSelected(true);
    }
    if (auto* button =
            dynamic_cast<CEGUI::RadioButton*>(sex == 0 ? creatPanel->btnMale : creatPanel->btnFemale)) {
        button->setSelected(true);
    }
    creatPanel->show(cantSelectRole != 0.0);
    // The handlers raised above find the panel still hidden and draw nothing, so the preview is
    // brought up to date here, after show().
    refreshCreatePreview();
}

bool SelectRoleCtrl::refreshCreatePreview()
{
    if (!creatPanel->root || !creatPanel->root->isVisible()) {
        return false;
    }
    // Race and sex can come from the ids of the layout's buttons, so they are checked before they
    // form a table index.
    if ((race != 0 && race != 1) || (sex != 0 && sex != 1)) {
        return false;
    }
    const auto table = defaultEquip.find(2 * race + sex);
    const LoginRules::PropertyMap hairs =
        table == defaultEquip.end() ? LoginRules::PropertyMap() : LoginRules::hairTable(table->second);
    // The arrows move the number by one without a limit, and this is where it comes back into
    // range: with 5 styles, 6 and 0 are both brought into 1 to 5. The corrected number is kept,
    // and onCreateOK() sends it.
    hair = LoginRules::wrapHair(hair, static_cast<int>(hairs.size()));
    std::string itemId;
    const auto found = hairs.find(PropertyValue(hair));
    if (found != hairs.end() && found->second.type() == MessageFields::String) {
        itemId = found->second.getString();
    }
    std::string hairName;
    if (!itemId.empty() && ItemCache::getSingletonPtr()) {
        const PropertyValue& value = ItemCache::getSingleton().getField(itemId, "Name");
        if (value.type() == MessageFields::String) {
            hairName = value.getString();
        }
    }
    setText(creatPanel->txtHair, utf8(escapeChatText(hairName)));
    // The creation characters share a scene, so all are hidden before the chosen one is shown at
    // the end.
    for (const auto& entry : createPreviews) {
        if (Kest::Character* character = topCharacter(entry.second)) {
            character->setVisible(false);
        }
    }
    const auto chosen = createPreviews.find(2 * race + sex);
    if (chosen == createPreviews.end()) {
        return true;
    }
    // Hair is exchanged on the figure's own character, while placing and showing go through the
    // top of its tree.
    auto* figure = dynamic_cast<GameObject2D*>(chosen->second.get());
    Kest::Character* body = figure ? figure->getCharacter() : nullptr;
    if (!body) {
        return true;
    }
    if (!itemId.empty()) {
        // The hair worn so far sits where the blanks of the hair slot were: it goes with them.
        try {
            figure->removeBlankParts(GameObject2D::Hair);
            body->updateBuffer("", "", 0);
            const std::string picture = itemPicture(itemId, sex == 1 ? "Girl" : "Boy");
            // Without a picture the old hair is still removed, so the figure does not show a style
            // other than the one named in the text.
            if (!picture.empty()) {
                figure->loadPart(picture);
            }
            body->updateBuffer("", "", 0);
            playAnime(*body, "Stand", "Stand");
        } catch (const std::exception& e) {
            logLine("Hairstyle " + itemId + " not shown: " + e.what());
        }
    }
    // Reached after a failed hair change as well, so the character appears with whatever parts it
    // then has.
    topCharacter(chosen->second)->setVisible(true);
    return true;
}

bool SelectRoleCtrl::onRaceChanged(const CEGUI::EventArgs& args)
{
    const int id = selectedRadioId(args);
    // An id of -1 keeps the race chosen before. The text is set in either case, and the preview is
    // redrawn if the panel is visible.
    if (id >= 0) {
        race = id;
    }
    creatPanel->setRaceText(race);
    refreshCreatePreview();
    return true;
}

bool SelectRoleCtrl::onSexChanged(const CEGUI::EventArgs& args)
{
    // As with the race, a missing choice keeps the old value. The hair number is carried over and
    // fitted to the other sex's styles by the refresh.
    const int id = selectedRadioId(args);
    if (id >= 0) {
        sex = id;
    }
    refreshCreatePreview();
    return true;
}

bool SelectRoleCtrl::onHairClicked(const CEGUI::EventArgs& args)
{
    const auto& windowArgs = static_cast<const CEGUI::WindowEventArgs&>(args);
    const CEGUI::String name =
        windowArgs.window ? Kest::GUICompat::fullName(windowArgs.window) : CEGUI::String();
    // Both arrows share this handler and are told apart by their full path. The number may leave
    // its range here; refreshCreatePreview() corrects it before it is used.
    if (name == CEGUI::String(kCreate) + "/btnHairLeft") {
        --hair;
    } else if (name == CEGUI::String(kCreate) + "/btnHairRight") {
        ++hair;
    }
    refreshCreatePreview();
    return true;
}

bool SelectRoleCtrl::onRandomName(const CEGUI::EventArgs&)
{
    // Both lists are needed. With an empty one, size() - 1 would wrap round to the largest value
    // and the index would point outside the list.
    if (words1.empty() || words2.empty()) {
        return true;
    }
    std::uniform_int_distribution<std::size_t> first(0, words1.size() - 1);
    std::uniform_int_distribution<std::size_t> second(0, words2.size() - 1);
    const std::string& a = words1[first(generator())];
    const std::string& b = words2[second(generator())];
    setText(creatPanel->roleName, utf8(a + b));
    return true;
}

bool SelectRoleCtrl::onCreateOK(const CEGUI::EventArgs&)
{
    // Stays disabled until enableCreateOK() or the next show(), so that a second click does not
    // send a second request.
    setEnabled(creatPanel->btnOK, false);
    // Makes showSelectPanel() select the last role of the list, where the new one is expected.
    justCreated = true;
    DynamicProperty request;
    request.set("0", PropertyValue(31));
    // Without a name field an empty name is sent. The other fields are race, sex and the hair
    // number as the last refresh left it.
    request.set("1", PropertyValue(creatPanel->roleName ? std::string(creatPanel->roleName->getText().c_str())
                                                        : std::string()));
    request.set("2", PropertyValue(race));
    request.set("3", PropertyValue(sex));
    request.set("4", PropertyValue(hair));
    sendRequest(request);
    return true;
}

bool SelectRoleCtrl::onCreateCancel(const CEGUI::EventArgs&)
{
    // Cleared before the panel is shown, because showSelectPanel() would otherwise select the last
    // role as if it were new.
    justCreated = false;
    showSelectPanel();
    return true;
}

void SelectRoleCtrl::enableCreateOK()
{
    setEnabled(creatPanel->btnOK, true);
}

// A list that cannot be read leaves the words as they were, normally empty, and the random-name
// button then does nothing. Words are added to those already present.
void SelectRoleCtrl::loadWordList(const std::string& resource, std::vector<std::string>& words)
{
    Ogre::ResourceGroupManager* groups = Ogre::ResourceGroupManager::getSingletonPtr();
    if (!groups) {
        return;
    }
    try {
        Ogre::DataStreamPtr stream = groups->openResource(
            resource, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, nullptr, true);
        if (!stream) {
            return;
        }
        const std::vector<std::string> read = LoginRules::splitWordList(stream->getAsString());
        words.insert(words.end(), read.begin(), read.end());
    } catch (const std::exception& e) {
        logLine("Word list " + resource + " not read: " + e.what());
    }
}

// ---- the holder ---------------------------------------------------------------------------------

SelectRoleScreen::SelectRoleScreen()
{
    root = loadLayout("SelectRole.layout");
    ctrl = std::make_unique<SelectRoleCtrl>();
    CEGUI::GUIContext& context = Kest::GUICompat::context();
    CEGUI::Window* previous = context.getRootWindow();
    // The panels find their windows by path without naming a parent, so this layout is made the
    // context's root while they look. The previous root comes back right after, and the screen
    // stays unseen until show().
    context.setRootWindow(root);
    ctrl->initPanels();
    context.setRootWindow(previous);
    savedSheet = nullptr;
}

SelectRoleScreen::~SelectRoleScreen()
{
    // The controller goes first: its destructor disconnects from the windows and clears their
    // images, so they must still exist.
    ctrl.reset();
    if (CEGUI::WindowManager* windows = CEGUI::WindowManager::getSingletonPtr()) {
        if (root) {
            windows->destroyWindow(root);
        }
        // The context must not keep a pointer to the window that has just been given up for
        // destruction.
        Kest::GUICompat::context().setRootWindow(nullptr);
    }
}

void SelectRoleScreen::show(const DynamicProperty& message)
{
    CEGUI::GUIContext& context = Kest::GUICompat::context();
    savedSheet = context.getRootWindow();
    // The root is switched before the list is handled, because filling the channel list and
    // showing the panels look up windows by path.
    context.setRootWindow(root);
    ctrl->onRoleList(message);
    // Without a role there is nothing to select, so the player starts at creation.
    if (ctrl->roleCount > 0) {
        ctrl->showSelectPanel();
    } else {
        ctrl->showCreatePanel();
    }
}

void SelectRoleScreen::leave()
{
    // No saved window means that the screen is not shown, so a second call changes nothing.
    if (!savedSheet) {
        return;
    }
    Kest::GUICompat::context().setRootWindow(savedSheet);
    savedSheet = nullptr;
    // The pictures go once this layout is no longer the context's root; the next show() builds
    // them anew from its message.
    ctrl->releasePreviews();
}

void SelectRoleScreen::enableCreateOK()
{
    ctrl->enableCreateOK();
}
