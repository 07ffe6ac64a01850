/*
 * Drives one character dialog: it loads the layouts under a name prefix, owns a bar of characters
 * and redraws the pages for the character the bar has as current. The bar calls back through a
 * hook when that character must be refreshed; the refresh reads the bar's data bag, fills the
 * equipment page and fires events for the skill pages. The detail panel is a second window that
 * follows the frame's place and height. Its text is requested from the server here and comes back
 * as an event through the controller. With the prefix "Other" the dialog is a view, without the
 * extra pages and drop handlers.
 */
#include "CharactersDlg.h"

#include "CharacterMessages.h"
#include "EngineLog.h"
#include "FormattedText.h"
#include "GUICompat.h"
#include "ItemData.h"
#include "ItemHelper.h"
#include "LayoutLoader.h"
#include "MessageFields.h"
#include "MessageProcessor.h"
#include "ProfileGenerator.h"
#include "QOREngine.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <OgreRenderWindow.h>

#include <cmath>
#include <exception>

const char* const CharactersDlg::kLayout = "CharacterDialog.layout";
const char* const CharactersDlg::kDetailLayout = "CharacterDetail.layout";
const char* const CharactersDlg::kOtherPrefix = "Other";
// The names here and in kEquipSlots serve twice: as the end of a slot window's name and as the key
// of the worn item in the character's data. "Cap" is the window ending in "Costume/slotCap" and
// the data key "Cap", so a change must be made in both.
const char* const CharactersDlg::kCostumeSlots[10] = {"Headdress", "Cap", "Hair",  "Head",  "UpperBody",
                                                      "LowerBody", "Leg", "Shoes", "Cloak", "Tail"};
const char* const CharactersDlg::kEquipSlots[10] = {"Weapon", "Shield",    "Helmet", "Armor",    "Handguards",
                                                    "Belt",   "Legguards", "Boots",  "Necklace", "Ring"};

CEGUI::URect CharactersDlg::savedArea;

namespace {

// Pages are added to the tab control in this order, and the "Tab" of an open request is held
// against the same names; an unknown one changes no page.
const char* const kTabNames[] = {"tabEquip", "tabAI", "tabSkill"};
const char* const kInvalidTint = "tl:FFFF0000 tr:FFFF0000 bl:FFFF0000 br:FFFF0000";

// ID 1 is the mark refreshEquipment puts on the item window in a slot, so the slot's other
// children are left alone. The same search finds the icon inside an item window. The result is
// null when no child carries the ID.
CEGUI::Window* childWithId1(CEGUI::Window* parent)
{
    for (size_t i = 0; i < parent->getChildCount(); ++i) {
        if (parent->getChildAtIdx(i)->getID() == 1) {
            return parent->getChildAtIdx(i);
        }
    }
    return nullptr;
}

// A number the bag holds as "flt" or "int"; anything else reads as 0, as an absent key does.
double numberOf(const PropertyValue& value)
{
    if (value.type() == MessageFields::Float) {
        return value.getDouble();
    }
    if (value.type() == MessageFields::Int) {
        return static_cast<double>(value.getInteger());
    }
    return 0.0;
}

double numberAt(const DynamicProperty& bag, const std::string& key)
{
    const auto it = bag.find(key);
    return it == bag.end() ? 0.0 : numberOf(it->second);
}

std::string textAt(const DynamicProperty& bag, const std::string& key)
{
    const auto it = bag.find(key);
    return it != bag.end() && it->second.type() == MessageFields::String ? it->second.getString()
                                                                         : std::string();
}

void fire(const std::string& name, const DynamicProperty& args = DynamicProperty())
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(name, args);
    }
}

bool startsWith(const std::string& text, const std::string& head)
{
    return text.compare(0, head.size(), head) == 0;
}

} // namespace

CharactersDlg::CharactersDlg(const std::string& prefix, const CharacterDialogServices& services)
    : mPrefix(prefix), mIsOther(prefix == kOtherPrefix), mServices(services)
{
    initLayout();
}

CharactersDlg::~CharactersDlg()
{
    if (mTooltipGone.isValid()) {
        mTooltipGone->disconnect();
    }
    // The bar stops its animations and destroys its buttons while the frame still stands.
    bar.reset();
    // The GUI may have gone first and taken windows with it, so the manager and each window are
    // checked before anything is destroyed.
    if (CEGUI::WindowManager* windows = CEGUI::WindowManager::getSingletonPtr()) {
        if (mRoot && windows->isAlive(mRoot)) {
            windows->destroyWindow(mRoot);
        }
        if (mDetailRoot && windows->isAlive(mDetailRoot)) {
            windows->destroyWindow(mDetailRoot);
        }
    }
}

// Two dialogs use the same layout, and the prefix keeps their window names apart: with "Other",
// "CharacterDialog/Page" becomes "OtherCharacterDialog/Page".
CEGUI::String CharactersDlg::windowName(const std::string& name) const
{
    return utf8ToCEGUIString(mPrefix + name);
}

CEGUI::Window* CharactersDlg::getSlot(const std::string& slotName) const
{
    const auto it = mSlots.find(slotName);
    return it == mSlots.end() ? nullptr : it->second;
}

// A window the layout does not have is passed over silently. The subscriber holds `this`, so the
// window must not send events once the dialog is gone.
template <typename Slot>
void CharactersDlg::bindIfPresent(const std::string& window, const CEGUI::String& event, Slot slot)
{
    if (CEGUI::Window* target = Kest::GUICompat::findWindow(windowName(window))) {
        target->subscribeEvent(event, CEGUI::Event::Subscriber(slot, this));
    }
}

// Later steps rely on earlier ones: windows are loaded before they are looked up, slots are
// collected before handlers are bound to them, and the bar is made after the surplus pages are
// gone. A second call returns at once.
void CharactersDlg::initLayout()
{
    if (mRoot) {
        return;
    }
    mRoot = loadLayout(kLayout, utf8ToCEGUIString(mPrefix));
    // The tab pages and the bar stand beside the tab control and the bar's view in the
    // layout, so that they keep the names the dialog and the tabs' code find them by; here
    // they go where they are shown.
    mPage = dynamic_cast<CEGUI::TabControl*>(Kest::GUICompat::findWindow(windowName("CharacterDialog/Page")));
    if (mPage) {
        for (const char* tab : kTabNames) {
            if (CEGUI::Window* page =
                    Kest::GUICompat::findWindow(windowName(std::string("CharacterDialog/") + tab))) {
                mPage->addTab(page);
            }
        }
    }
    CEGUI::Window* barView = Kest::GUICompat::findWindow(windowName("CharacterDialog/CharBarView"));
    CEGUI::Window* barWindow = Kest::GUICompat::findWindow(windowName("CharacterDialog/CharBar"));
    if (barView && barWindow) {
        barView->addChild(barWindow);
    }

    bindIfPresent("CharacterDialog", CEGUI::FrameWindow::EventCloseClicked, &CharactersDlg::onCloseClicked);
    if (auto* frame = dynamic_cast<CEGUI::FrameWindow*>(mRoot)) {
        frame->getTitlebar()->subscribeEvent(CEGUI::Window::EventMouseDoubleClick,
                                             CEGUI::Event::Subscriber(&CharactersDlg::onMax, this));
    }
    bindIfPresent("CharacterDialog", CEGUI::Window::EventSized, &CharactersDlg::onSized);
    bindIfPresent("CharacterDialog", CEGUI::Window::EventMoved, &CharactersDlg::onMoved);

    // The sheet the frame is later added to does not destroy it with itself; the dialog's
    // destructor does that.
    mRoot->setDestroyedByParent(false);
    mRoot->setVisible(false);
    mRoot->subscribeEvent(CEGUI::Window::EventActivated,
                          CEGUI::Event::Subscriber(&CharactersDlg::onActivated, this));

    if (CEGUI::Window* back = Kest::GUICompat::findWindow(windowName("CharacterDialog/tabEquip/imgBack"))) {
        back->setMousePassThroughEnabled(true);
    }
    mInfoLabel = Kest::GUICompat::findWindow(windowName("CharacterDialog/tabEquip/labInfo"));
    mFightPowerLabel = Kest::GUICompat::findWindow(windowName("CharacterDialog/tabEquip/labFightPower"));
    for (const char* slot : kCostumeSlots) {
        if (CEGUI::Window* window = Kest::GUICompat::findWindow(
                windowName(std::string("CharacterDialog/tabEquip/Costume/slot") + slot))) {
            mSlots[slot] = window;
        }
    }
    for (const char* slot : kEquipSlots) {
        if (CEGUI::Window* window = Kest::GUICompat::findWindow(
                windowName(std::string("CharacterDialog/tabEquip/Equip/slot") + slot))) {
            mSlots[slot] = window;
        }
    }
    if (CEGUI::Window* equipTab = Kest::GUICompat::findWindow(windowName("CharacterDialog/tabEquip"))) {
        equipTab->setVisible(true);
    }

    if (!mIsOther) {
        for (const char* area : {"CharacterDialog/tabEquip/imgBack", "CharacterDialog/tabEquip/Costume",
                                 "CharacterDialog/tabEquip/Equip"}) {
            bindIfPresent(area, CEGUI::Window::EventDragDropItemDropped, &CharactersDlg::onEquipDropped);
        }
        for (const auto& slot : mSlots) {
            slot.second->subscribeEvent(CEGUI::Window::EventDragDropItemDropped,
                                        CEGUI::Event::Subscriber(&CharactersDlg::onEquipDropped, this));
            slot.second->setUserString("SlotName", utf8ToCEGUIString(slot.first));
            slot.second->setUserString("DragEventName", "EquippedItem");
        }
        mTacticsPane = Kest::GUICompat::findWindow(windowName("CharacterDialog/tabAI/spTactics"));
        bindIfPresent("CharacterDialog/tabAI/spTactics", CEGUI::Window::EventMouseWheel,
                      &CharactersDlg::onTacticsMouseWheel);
        bindIfPresent("CharacterDialog/tabAI/btSaveLoad", CEGUI::PushButton::EventClicked,
                      &CharactersDlg::onSaveLoadClicked);
        bindIfPresent("CharacterDialog/tabAI/btHelp", CEGUI::PushButton::EventClicked,
                      &CharactersDlg::onHelpClicked);
    } else {
        // Another player's characters are looked at, not managed. The pages leave the tab control
        // before they are destroyed, so that it keeps no tab for a page that is gone.
        CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
        for (const char* tab : {"CharacterDialog/tabSkill", "CharacterDialog/tabAI"}) {
            CEGUI::Window* page = Kest::GUICompat::findWindow(windowName(tab));
            if (page && mPage) {
                mPage->removeTab(page->getName());
            }
        }
        for (const char* name :
             {"CharacterDialog/tabAI", "CharacterDialog/tabSkill", "CharacterDialog/btnAppearance"}) {
            if (CEGUI::Window* window = Kest::GUICompat::findWindow(windowName(name))) {
                if (window->getParent()) {
                    window->getParent()->removeChild(window);
                }
                windows.destroyWindow(window);
            }
        }
    }
    // The hooks capture this dialog. The bar is owned by it and is reset in the destructor before
    // the frame is destroyed, so the hooks do not outlive what they use.
    CharacterBar::Hooks hooks;
    hooks.frameVisible = [this] { return mRoot->isVisible(); };
    hooks.refreshCurrent = [this] { refreshCurrentCharacter(); };
    hooks.keepOwnCharacter = mServices.keepOwnCharacter;
    bar = std::make_unique<CharacterBar>(
        mPrefix, Kest::GUICompat::findWindow(windowName("CharacterDialog/CharBar")),
        Kest::GUICompat::findWindow(windowName("CharacterDialog/btnLeft")),
        Kest::GUICompat::findWindow(windowName("CharacterDialog/btnRight")),
        Kest::GUICompat::findWindow(windowName("CharacterDialog/btnAppearance")), std::move(hooks));

    mDetailRoot = loadLayout(kDetailLayout, utf8ToCEGUIString(mPrefix));
    mDetailRoot->setDestroyedByParent(false);
    mDetailRoot->setVisible(false);
    mDetailText = Kest::GUICompat::findWindow(windowName("Root/CharacterDeatil/Detail"));
    // Equal minimum and maximum widths fix the panel's width; its height may run from 428 pixels
    // to the full height less 100, so 980 on a screen 1080 high.
    mDetailRoot->setMaxSize(CEGUI::USize(CEGUI::UDim(0, kDetailWidth), CEGUI::UDim(1, -100)));
    mDetailRoot->setMinSize(CEGUI::USize(CEGUI::UDim(0, kDetailWidth), CEGUI::UDim(0, 428)));
    bindIfPresent("Root/CharacterDeatil", CEGUI::FrameWindow::EventCloseClicked,
                  &CharactersDlg::onDetailCloseClicked);
    bindIfPresent("Root/CharacterDeatil", CEGUI::Window::EventSized, &CharactersDlg::onDetailSized);

    // Handed as a raw pointer to the formatted text in refreshEquipment, so it has to be kept as
    // long as the dialog.
    mDetailLink = std::make_unique<CopyableEventSubscriber>(&CharactersDlg::onDetailLinkClicked, this);
}

bool CharactersDlg::detailShown() const
{
    return mDetailRoot && mDetailRoot->isVisible();
}

void CharactersDlg::selectTab(std::size_t index)
{
    if (mPage && index < mPage->getTabCount()) {
        mPage->setSelectedTabAtIndex(index);
    }
}

// --- open, toggle, close ---

void CharactersDlg::attachToSheet()
{
    // Moves both windows to the sheet in use when it has changed, and hides them there. Doing
    // nothing on the same sheet matters: otherwise each open request would hide the dialog, and
    // the toggle could not tell that it had been open.
    CEGUI::Window* sheet = Kest::GUICompat::activeSheet();
    if (!sheet || sheet == mSheet) {
        return;
    }
    sheet->addChild(mRoot);
    mRoot->setVisible(false);
    mSheet = sheet;
    sheet->addChild(mDetailRoot);
    mDetailRoot->setVisible(false);
}

// Sets tab and position first, then decides between showing and hiding. ForceOpen wins over
// ForceClose when both are present. Without either, a hidden frame opens, one behind others comes
// forward, and one in front closes unless the request changed its tab.
int CharactersDlg::onOpenCharactersDlg(const std::string&, const DynamicProperty& args)
{
    if (!mRoot) {
        return 0;
    }
    size_t previousTab = 0;
    size_t newTab = 0;
    const auto tab = args.find("Tab");
    if (tab != args.end() && tab->second.type() == MessageFields::String) {
        if (mPage) {
            previousTab = mPage->getSelectedTabIndex();
        }
        const std::string tabName = tab->second.getString();
        for (const char* known : kTabNames) {
            if (tabName != known) {
                continue;
            }
            CEGUI::Window* page = Kest::GUICompat::findWindow(windowName("CharacterDialog/" + tabName));
            if (page && mPage) {
                mPage->setSelectedTab(page->getName());
            }
        }
        const auto position = args.find("Position");
        if (position != args.end() && position->second.type() == MessageFields::Float) {
            // A position past the last character names none and is ignored there.
            bar->selectPosition(position->second.getDouble());
        }
        if (mPage) {
            newTab = mPage->getSelectedTabIndex();
        }
    }
    // Comes before the visibility test, because a change of sheet hides the frame and the request
    // must then open it.
    attachToSheet();

    bool open;
    if (args.isExist("ForceOpen")) {
        open = true;
    } else if (args.isExist("ForceClose")) {
        open = false;
    } else if (!mRoot->isVisible()) {
        open = true;
    } else if (!mRoot->isActive() && (!mServices.lastDeactivated ||
                                      *mServices.lastDeactivated != Kest::GUICompat::fullName(mRoot))) {
        // The click that sent the request may itself have deactivated the frame: the frame
        // deactivated last still counts as in front.
        open = true;
    } else {
        // Both indexes stay 0 without a "Tab", so a plain second request closes the dialog. Going
        // from page 0 to page 2 gives 0 != 2 and keeps it open; asking for page 2 again gives 2
        // and 2 and closes it.
        open = previousTab != newTab;
    }
    applyDecision(open);
    return 0;
}

void CharactersDlg::applyDecision(bool show)
{
    if (show) {
        mRoot->setVisible(true);
        mRoot->activate();
        closeWindowStack.push_back(Kest::GUICompat::fullName(mRoot));
    } else {
        hide();
    }
}

// The close button and the toggle both end here, so in either case the detail panel goes with the
// frame and UI_Tactics_Close is fired.
void CharactersDlg::hide()
{
    mRoot->setVisible(false);
    mDetailRoot->setVisible(false);
    fire("UI_Tactics_Close");
}

// An empty request is a toggle and may hide a dialog that is already in front, so the frame is
// made visible again afterwards. In that case the detail panel stays hidden, since hide() closed
// it too.
void CharactersDlg::show()
{
    onOpenCharactersDlg(std::string(), DynamicProperty());
    mRoot->setVisible(true);
    mRoot->activate();
}

bool CharactersDlg::onCloseClicked(const CEGUI::EventArgs&)
{
    hide();
    return true;
}

bool CharactersDlg::onActivated(const CEGUI::EventArgs&)
{
    closeWindowStack.push_back(Kest::GUICompat::fullName(mRoot));
    return true;
}

// --- maximise and the detail panel ---

bool CharactersDlg::onMax(const CEGUI::EventArgs&)
{
    // Switches between the stored area and one with fixed margins: on a sheet of 1280 by 720 the
    // corners are (10, 20) and (1270, 620), thus 1260 by 600.
    if (mMaximized) {
        mRoot->setArea(savedArea);
        mMaximized = false;
    } else {
        savedArea = mRoot->getArea();
        mRoot->setArea(
            CEGUI::URect(CEGUI::UDim(0, 10), CEGUI::UDim(0, 20), CEGUI::UDim(1, -10), CEGUI::UDim(1, -100)));
        mMaximized = true;
    }
    DynamicProperty centre;
    centre.set("whoCall", PropertyValue("onMax_Call"));
    fire("UI_Cosmos_Center", centre);
    if (detailShown()) {
        mDetailRoot->setHeight(CEGUI::UDim(0, mRoot->getPixelSize().d_height));
        placeDetail();
        scrollDetailToTop();
    }
    return true;
}

void CharactersDlg::scrollDetailToTop() const
{
    if (!mDetailText) {
        return;
    }
    // The text widget makes this scrollbar itself, so it is found by CEGUI's fixed child name. If
    // there is none, the cast of the null window gives null and nothing is scrolled.
    CEGUI::Window* scrollbar =
        Kest::GUICompat::findWindow(Kest::GUICompat::fullName(mDetailText) + "/__auto_vscrollbar__");
    if (auto* vertical = dynamic_cast<CEGUI::Scrollbar*>(scrollbar)) {
        vertical->setScrollPosition(0);
    }
}

bool CharactersDlg::onSized(const CEGUI::EventArgs&)
{
    // The frame can be sized while the dialog is being built or taken down, without a bar.
    if (bar) {
        bar->checkLeftRightButton();
    }
    if (detailShown()) {
        mDetailRoot->setHeight(CEGUI::UDim(0, mRoot->getPixelSize().d_height));
        placeDetail();
    }
    return true;
}

bool CharactersDlg::onMoved(const CEGUI::EventArgs&)
{
    if (detailShown()) {
        placeDetail();
    }
    return true;
}

// Puts the panel to the right of the frame if both fit, otherwise against the right screen edge,
// where it may cover part of the frame. Take a screen 1280 wide, a frame of 400 and a panel of
// 300: a frame at 100 needs 800, so the panel goes to 500; a frame at 660 needs 1360, so the panel
// goes to 980.
void CharactersDlg::placeDetail()
{
    float screenWidth = 0.0f;
    Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr();
    if (engine && engine->getRenderWindowPtr()) {
        screenWidth = static_cast<float>(engine->getRenderWindowPtr()->getWidth());
    } else {
        // Without the engine's window (a bare GUI), the surface the GUI draws on.
        screenWidth = Kest::GUICompat::context().getSurfaceSize().d_width;
    }
    const float frameWidth = mRoot->getPixelSize().d_width;
    const float detailWidth = mDetailRoot->getPixelSize().d_width;
    const CEGUI::UDim frameX = mRoot->getXPosition();
    const float left = std::round(frameX.d_scale * screenWidth) + frameX.d_offset;
    if (left + frameWidth + detailWidth <= screenWidth) {
        mDetailRoot->setPosition(CEGUI::UVector2(CEGUI::UDim(frameX.d_scale, frameX.d_offset + frameWidth),
                                                 mRoot->getYPosition()));
    } else {
        mDetailRoot->setPosition(CEGUI::UVector2(CEGUI::UDim(1, -detailWidth), mRoot->getYPosition()));
    }
    mDetailRoot->setHeight(CEGUI::UDim(0, mRoot->getPixelSize().d_height));
}

// The placeholder stands until onCharMoreDetail replaces it. Without a connection no request goes
// out and it remains.
void CharactersDlg::showDetail()
{
    mDetailRoot->setVisible(true);
    mDetailRoot->activate();
    if (mDetailText) {
        mDetailText->setText("Loading...");
    }
    placeDetail();
    sendDetailRequest();
}

void CharactersDlg::sendDetailRequest() const
{
    DynamicProperty request;
    request.set("0", PropertyValue(CharacterMessages::kDetailRequest));
    request.set("1", PropertyValue(currentCharId()));
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(request);
    }
}

int CharactersDlg::onCharMoreDetail(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"Detail", MessageFields::String}})) {
        return 0;
    }
    if (mDetailText) {
        mDetailText->setText(utf8ToCEGUIString(args.get("Detail").getString()));
        if (detailShown()) {
            scrollDetailToTop();
        }
    }
    return 0;
}

bool CharactersDlg::onDetailSized(const CEGUI::EventArgs&)
{
    if (mDetailText) {
        mDetailText->setVisible(true);
    }
    return true;
}

bool CharactersDlg::onDetailCloseClicked(const CEGUI::EventArgs&)
{
    mDetailRoot->setVisible(false);
    return true;
}

bool CharactersDlg::onDetailLinkClicked(const CEGUI::EventArgs&)
{
    showDetail();
    return true;
}

// --- the tabs of the current character ---

void CharactersDlg::refreshCurrentCharacter()
{
    // The bar calls this through its hook. Another player's dialog stops after the equipment, as
    // its other pages were destroyed in initLayout.
    refreshEquipment();
    if (!mIsOther) {
        refreshTactics();
        refreshBattleSkills();
        refreshTalent();
    }
}

// Rebuilds rather than compares: each slot loses its old item before the new one is read, so a
// slot emptied in the data ends up empty on screen. A worn item is itself a bag, packed as bytes
// inside a text value of the character's bag. The labels and the portrait follow.
void CharactersDlg::refreshEquipment()
{
    const DynamicProperty& bag = bar->currentCharData();
    CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
    for (const auto& slot : mSlots) {
        CEGUI::Window* slotWindow = slot.second;
        if (slotWindow->getChildCount() > 0) {
            if (CEGUI::Window* old = childWithId1(slotWindow)) {
                slotWindow->removeChild(old);
                windows.destroyWindow(old);
            }
        }
        const std::string text = textAt(bag, slot.first);
        if (text.empty()) {
            continue;
        }
        ItemRecord record;
        try {
            DynamicProperty itemBag;
            itemBag.unmarshalingByteArray(text.data(), text.size());
            record = ItemData::parseItem(itemBag);
        } catch (const std::exception& error) {
            // One bad item leaves its slot empty; the others are shown.
            Kest::engineLog("character " + ItemHelper::numberText(currentCharId()) + " slot " + slot.first +
                            ": item skipped: " + error.what());
            continue;
        }
        CEGUI::Window* item =
            ItemHelper::getItemWindow(record.Icon, false, record.ID, 1.0, record.RequireLevel);
        // Without this mark the next refresh would not find the item and would add a second one on
        // top.
        item->setID(1);
        slotWindow->addChild(item);
        item->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0)));
        // An "Invalid/Ring" other than 0 tints the ring's icon red. ClearInvalid sets such keys
        // back to 0 in the merged record, which leaves the icon untinted when it is next built.
        if (numberAt(bag, "Invalid/" + slot.first) != 0.0) {
            if (CEGUI::Window* icon = childWithId1(item)) {
                icon->setProperty("ImageColours", kInvalidTint);
            }
        }
    }

    if (mInfoLabel) {
        mInfoLabel->setText(
            utf8ToCEGUIString(buildFormattedText(mInfoLabel, textAt(bag, "Detail"), mDetailLink.get())));
    }
    if (mFightPowerLabel) {
        mFightPowerLabel->setText(utf8ToCEGUIString(textAt(bag, "FightPower")));
    }
    if (CEGUI::Window* figure =
            Kest::GUICompat::findWindow(windowName("CharacterDialog/tabEquip/Costume/imgChar"))) {
        std::string portrait;
        const std::string avatarText = textAt(bag, "Avatar");
        // The game makes its portrait generator after its controllers, and so after this
        // dialog: the dialog draws with the one there is now.
        ProfileGenerator* portraits = ProfileGenerator::current();
        if (portraits && !avatarText.empty()) {
            try {
                DynamicProperty avatar;
                avatar.unmarshalingByteArray(avatarText.data(), avatarText.size());
                portrait = portraits->getPortrait(avatar, true);
            } catch (const std::exception& error) {
                Kest::engineLog("character " + ItemHelper::numberText(currentCharId()) +
                                ": no portrait: " + error.what());
            }
        }
        setImageProperty(figure, "Image", portrait);
    }
    // The text in an open panel may belong to the character shown before, so it is set back to
    // loading and a request is sent for the current one.
    if (detailShown()) {
        showDetail();
    }
}

// Filters the drop in steps and reports it as handled in each case. What passes is an item found
// in the shared item map, of class "Equip" and not deleted. Its window is locked before
// UI_EquipItemToChar goes out, which the controller turns into message 78.
bool CharactersDlg::onEquipDropped(const CEGUI::EventArgs& args)
{
    const double charId = currentCharId();
    if (charId == 0.0 || mIsOther) {
        return true;
    }
    // The cast holds because this handler is bound to EventDragDropItemDropped alone.
    CEGUI::Window* dragged = static_cast<const CEGUI::DragDropEventArgs&>(args).dragDropItem;
    if (!dragged || !mServices.items) {
        return true;
    }
    double itemId = 0.0;
    if (!MessageFields::parseNumber(ceguiStringToUtf8(dragged->getUserString("ID")), itemId)) {
        return true;
    }
    const auto item = mServices.items->mItems.find(itemId);
    if (item == mServices.items->mItems.end() || item->second.Class != "Equip" ||
        item->second.Deleted != 0.0) {
        return true;
    }
    if (ItemHelper* helper = ItemHelper::getSingletonPtr()) {
        helper->lockItemWindow(dragged, true);
    }
    DynamicProperty equip;
    equip.set("ItemID", PropertyValue(itemId));
    equip.set("CharID", PropertyValue(charId));
    fire("UI_EquipItemToChar", equip);
    return true;
}

// --- the skills tab's feed ---

void CharactersDlg::refreshBattleSkills()
{
    // Strips the family from the keys and sends the values as text: "BattleSkill/12" with 3 goes
    // out as "12" with "3". A character without such keys still gets the event, holding only its
    // CharID.
    const DynamicProperty& bag = bar->currentCharData();
    const std::string family = "BattleSkill/";
    DynamicProperty out;
    out.set("CharID", PropertyValue(currentCharId()));
    for (const auto& entry : bag) {
        if (startsWith(entry.first, family)) {
            out.set(entry.first.substr(family.size()),
                    PropertyValue(ItemHelper::numberText(numberOf(entry.second))));
        }
    }
    fire("LOGIC_NowCharBattleSkill", out);
}

// Fires two events in a fixed order: the first names the character and its points, the second
// lists the "Skilled/" entries without a CharID, so a listener can tell whose they are from the
// first alone.
void CharactersDlg::refreshTalent()
{
    const DynamicProperty& bag = bar->currentCharData();
    const PropertyValue leftPoints(numberAt(bag, "SkillLeftPoint"));
    DynamicProperty first;
    first.set("CharID", PropertyValue(currentCharId()));
    if (bag.isExist("Fake")) {
        first.set("Fake", PropertyValue("Fake"));
    }
    first.set("SkillLeftPoint", leftPoints);
    fire("UI_Change_NowCharID", first);

    const std::string family = "Skilled/";
    DynamicProperty second;
    for (const auto& entry : bag) {
        if (startsWith(entry.first, family)) {
            // Only the key counts: "Skilled/12" gives "12" = "1" whatever value it had, 0
            // included.
            second.set(entry.first.substr(family.size()), PropertyValue("1"));
        }
    }
    second.set("SkillLeftPoint", leftPoints);
    fire("UI_NowCharTalent", second);
}
