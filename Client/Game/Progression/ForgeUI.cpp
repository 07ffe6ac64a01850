/*
 * Runs the forge dialog, with the recipe tree and its panel on the first tab and item upgrades on
 * the second. init() loads the layout, keeps pointers to its windows and subscribes the handlers;
 * after that refreshTree() rebuilds the leaves from the item table and the recipes last received.
 * Each leaf carries a signed number, the item id of a blueprint or the negated id of a composite
 * recipe, and showTreeValue() turns it into the panel's contents. Showing a recipe also records
 * what onClickOK() will put in its event. If the layout does not load, root stays null and the
 * handlers init() would subscribe are not installed.
 */
#include "ForgeUI.h"

#include "DescHelper.h"
#include "EngineLog.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "ItemData.h"
#include "ItemHelper.h"
#include "LayoutLoader.h"
#include "ListItems.h"
#include "LocalizedText.h"
#include "Role.h"
#include "TimerManager.h"
#include "WholeNumberSpinner.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>

const char* const ForgeUI::kLayout = "ForgeDialog.layout";
const char* const ForgeUI::kRootName = "ForgeDialog";
// The timer is added, stopped and removed by this name, so the three calls have to use the same
// one.
const char* const ForgeUI::kTimerName = "UI_Forge_Update";
// Text markup names images as the GUI library does now ("set/image"), not by the older form
// "set:qorDefaultSpec3 image:TreeButtonClose" that only window properties still take. The
// branch's name is drawn on its bar, right of the bar's plus or minus box and in the middle of
// its height: the padding takes the name back from the bar's end to past the box.
const char* const ForgeUI::kClosedMarker =
    "[padding='l:-5 t:0 r:0 b:0'][image-size='w:127 h:28'][image='qorDefaultSpec3/TreeButtonClose']"
    "[padding='l:-90 t:0 r:0 b:0'][vert-alignment='centre']";
const char* const ForgeUI::kOpenMarker =
    "[padding='l:-5 t:0 r:0 b:0'][image-size='w:127 h:28'][image='qorDefaultSpec3/TreeButtonOpen']"
    "[padding='l:-90 t:0 r:0 b:0'][vert-alignment='centre']";

using ForgeRecipes::CompositeRecipe;

namespace {

// A count of whole numbers from 1 to the most, stepping by one, at 1.
void setUpCount(CEGUI::Spinner& count, double most)
{
    // The limits go in before the value, because the spinner holds its value inside the limits it
    // has at that moment.
    count.setTextInputMode(CEGUI::Spinner::Integer);
    count.setStepSize(1.0);
    count.setMinimumValue(1.0);
    count.setMaximumValue(most);
    count.setCurrentValue(1.0);
}

const char* const kTab1 = "ForgeDialog/Page/Tab 1/";
const char* const kPanel = "ForgeDialog/Page/Tab 1/ForgeItemFrame/";
const char* const kRed = "[colour='FFFF3C3C']";
const char* const kLeafBrush = "qorDefault/MenuMiddle";

// The game's texts are UTF-8, and names in them can hold East Asian characters, so every text for
// a window is decoded here instead of being handed over byte by byte.
CEGUI::String ui(const std::string& text)
{
    return utf8ToCEGUIString(text);
}

// Binds a window to the hover description of a Lua file's item, when the game has the helper.
void bindModel(CEGUI::Window* window, const std::string& luaFile)
{
    if (DescHelper* helper = DescHelper::getSingletonPtr()) {
        helper->bindWindow(window, "Model", PropertyValue(luaFile), true);
    }
}

} // namespace

// A tree row that knows what it stands for.
struct ForgeUI::TreeRow : public CEGUI::QorTreeItem {
    TreeRow(const CEGUI::String& text, double rowValue) : CEGUI::QorTreeItem(text), value(rowValue) {}
    // Zero for a branch, the item id for a blueprint's leaf, the negated recipe id for a composite
    // leaf. The sign is all that tells the two kinds of leaf apart.
    double value;
};

ForgeUI::ForgeUI(ItemData& itemData, Role& roleData, TooltipSource tooltip)
    : items(itemData), role(roleData), tooltipSource(std::move(tooltip))
{
    equipSlots = {"Weapon", "Shield",    "Helmet", "Armor",    "Handguards",
                  "Belt",   "Legguards", "Boots",  "Necklace", "Ring"};
    // The names have to be there before init() runs, since it builds the branch rows from them
    // through categoryText().
    for (int i = 0; i < ForgeRecipes::kCategories; ++i) {
        categoryNames[i] = getText(ForgeRecipes::categoryTextIds()[i]).toUtf8();
    }
    // Subscribed here and not in init(), so it is in place even when the layout fails to load.
    subscribeEvent("UI_UpdateCharData", &ForgeUI::onUpdateCharData);
    init();
}

ForgeUI::~ForgeUI()
{
    // The timer calls back into this object, so it must go before the object does. The manager may
    // already be gone at shutdown, hence the test; the same holds for the window manager below.
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->removeTimer(kTimerName);
    }
    // No sheet destroys the dialog, as init() clears its destroyed-by-parent flag, so this is
    // where its windows end.
    if (root && CEGUI::WindowManager::getSingletonPtr()) {
        CEGUI::WindowManager::getSingleton().destroyWindow(root);
    }
}

CEGUI::Window* ForgeUI::widget(const std::string& name) const
{
    return Kest::GUICompat::getWindow(ui(name));
}

void ForgeUI::init()
{
    // A second call does nothing, otherwise the windows would be loaded again and every handler
    // subscribed twice. Without a running GUI system there is nothing to load into.
    if (root || !CEGUI::System::getSingletonPtr()) {
        return;
    }
    // The spinner type is registered first because loading the layout creates windows by type
    // name.
    try {
        // The counts are the toolkit's whole-number spinners ("Skined/Spinner").
        WholeNumberSpinner::registerType();
        root = loadLayout(kLayout);
    } catch (const CEGUI::Exception& e) {
        // Without its windows the dialog stays inert; the rest of the game goes on.
        Kest::engineLog(std::string("Forge: ") + kLayout + " not loaded: " + e.what());
        return;
    }
    // The dialog must start hidden: onOpenForgeDialog() toggles, so a visible one would be closed
    // by the first request to open it.
    root->hide();
    // The tab control keeps its pages in a pane of its own: the layout names them without it.
    tabs = static_cast<CEGUI::TabControl*>(widget("ForgeDialog/Page"));
    // The dialog outlives the sheets it is shown on: it destroys its windows itself.
    root->setDestroyedByParent(false);

    const std::string panel = kPanel;
    itemName = widget(panel + "labItemName");
    targetIcon = widget(panel + "ItemIcon/EquipIcon");
    tree = static_cast<CEGUI::Tree*>(widget(std::string(kTab1) + "ForgeTree"));
    feeLabel = widget(panel + "labBoundMoney");
    countFrame = widget(panel + "Input");
    // No recipe is selected yet, so the parts that describe one stay hidden and OK is disabled.
    // showForgeRecipe() and showCompositeRecipe() bring them back.
    widget(panel + "moneyFrame")->hide();
    widget(panel + "labMaterial")->hide();
    countFrame->hide();
    widget(panel + "btnOK")->disable();
    countSpinner = static_cast<CEGUI::Spinner*>(widget(panel + "Input/imputCount"));
    // This is the member, not the ForgeRecipes function of the same name. showCompositeRecipe()
    // renews it and the spinner's limit together.
    setUpCount(*countSpinner, compositeMaximum);
    Kest::GUIManager::subscribeEventIfObjectExist(ui(panel + "Input/btMax"), CEGUI::PushButton::EventClicked,
                                                  CEGUI::Event::Subscriber(&ForgeUI::onMaxClicked, this));

    for (int i = 0; i < ForgeRecipes::kCategories; ++i) {
        // The value 0 makes a click on a branch leave the panel alone. The tree owns these rows
        // from addItem() on; categoryItems keeps plain pointers, which stay good because
        // refreshTree() replaces only the rows beneath them.
        auto* item = new TreeRow(ui(categoryText(i, false)), 0.0);
        item->setFont("DroidSansFallback12");
        item->setID(static_cast<CEGUI::uint>(i));
        tree->addItem(item);
        categoryItems[i] = item;
    }

    // Window names count from 1 and the arrays from 0: slot 0 is imgMaterial1, with imgM1Icon and
    // labM1Number inside it.
    for (int i = 0; i < ForgeRecipes::kSlots; ++i) {
        const std::string digit = std::to_string(i + 1);
        const std::string frame = panel + "imgMaterial" + digit;
        const std::string icon = frame + "/imgM" + digit + "Icon";
        materialFrames[i] = widget(frame);
        materialIcons[i] = widget(icon);
        materialLabels[i] = widget(icon + "/labM" + digit + "Number");
        materialFrames[i]->hide();
        // The label lies on the icon, and the hover description is bound to the icon, so the mouse
        // has to reach through the label.
        materialLabels[i]->setMousePassThroughEnabled(true);
    }

    subscribeEvent("UI_OpenForgeDialog", &ForgeUI::onOpenForgeDialog);
    tree->subscribeEvent(CEGUI::Window::EventMouseClick,
                         CEGUI::Event::Subscriber(&ForgeUI::onTreeClicked, this));
    Kest::GUIManager::subscribeEventIfObjectExist(ui(panel + "btnOK"), CEGUI::PushButton::EventClicked,
                                                  CEGUI::Event::Subscriber(&ForgeUI::onClickOK, this));
    // The digits are the message number, here kCompositeList; "_p_89" further down is
    // kUpgradeInfoReply in the same way.
    subscribeEvent("_p_775", &ForgeUI::onCompositeList);
    Kest::GUIManager::subscribeEventIfObjectExist(kRootName, CEGUI::FrameWindow::EventCloseClicked,
                                                  CEGUI::Event::Subscriber(&ForgeUI::onClose, this));

    // Tab 2.
    const std::string tab2 = "ForgeDialog/Page/Tab 2/";
    charBar = widget(tab2 + "CharBar");
    upgradeList = static_cast<CEGUI::ItemListbox*>(widget(tab2 + "UpgradeListFrame/lstItems"));
    upgradeIcon = widget(tab2 + "UpgradeItemFrame/ItemIcon/EquipIcon");
    upgradeName = widget(tab2 + "UpgradeItemFrame/labUpgradeName");
    upgradeTitle = widget(tab2 + "UpgradeItemFrame/labUpTitle");
    chanceLabel = widget(tab2 + "UpgradeItemFrame/labPerValue");
    costLabel = widget(tab2 + "UpgradeItemFrame/labCostValue");
    failLabel = widget(tab2 + "UpgradeItemFrame/labFail");
    warningLabel = widget(tab2 + "UpgradeItemFrame/labUpgradeWarning");
    upgradeButton = widget(tab2 + "UpgradeItemFrame/btnUpgrade");
    repeatButton = widget(tab2 + "UpgradeItemFrame/btnUpgrade2");
    autoBuy = widget(tab2 + "UpgradeItemFrame/chkAutoBuy");
    upgradeFrame = widget(tab2 + "frmUpgrade1");
    repeatFrame = widget(tab2 + "frmUpgrade2");
    bagButton = widget(tab2 + "btnBag");
    leftButton = widget(tab2 + "btnLeft");
    rightButton = widget(tab2 + "btnRight");
    repeatCount = static_cast<CEGUI::Spinner*>(widget(tab2 + "frmUpgrade2/spnMaxCount"));
    // The limit here is a fixed 10, unlike that of the composite count, which follows the
    // materials held.
    setUpCount(*repeatCount, 10);
    using CEGUI::Event;
    using GM = Kest::GUIManager;
    GM::subscribeEventIfObjectExist(ui(tab2 + "btnBag"), CEGUI::ToggleButton::EventSelectStateChanged,
                                    Event::Subscriber(&ForgeUI::onBagSelected, this));
    GM::subscribeEventIfObjectExist(ui(tab2 + "UpgradeItemFrame/btnUpgrade"), CEGUI::PushButton::EventClicked,
                                    Event::Subscriber(&ForgeUI::onUpgradeClicked, this));
    GM::subscribeEventIfObjectExist(ui(tab2 + "UpgradeItemFrame/btnUpgrade2"),
                                    CEGUI::PushButton::EventClicked,
                                    Event::Subscriber(&ForgeUI::onUpgradeRepeatClicked, this));
    GM::subscribeEventIfObjectExist(ui(tab2 + "UpgradeItemFrame/ItemIcon/EquipIcon"),
                                    CEGUI::Window::EventMouseEntersArea,
                                    Event::Subscriber(&ForgeUI::onUpgradeIconEnter, this));
    GM::subscribeEventIfObjectExist(ui(tab2 + "UpgradeItemFrame/ItemIcon/EquipIcon"),
                                    CEGUI::Window::EventMouseLeavesArea,
                                    Event::Subscriber(&ForgeUI::onUpgradeIconLeave, this));
    GM::subscribeEventIfObjectExist(ui(tab2 + "btnLeft"), CEGUI::PushButton::EventClicked,
                                    Event::Subscriber(&ForgeUI::onCharBarLeft, this));
    GM::subscribeEventIfObjectExist(ui(tab2 + "btnRight"), CEGUI::PushButton::EventClicked,
                                    Event::Subscriber(&ForgeUI::onCharBarRight, this));
    GM::subscribeEventIfObjectExist(ui(tab2 + "UpgradeListFrame/lstItems"),
                                    CEGUI::ItemListbox::EventSelectionChanged,
                                    Event::Subscriber(&ForgeUI::onUpgradeItemSelected, this));
    subscribeEvent("_p_89", &ForgeUI::onUpgradeInfo);
    subscribeEvent("UI_SetCharPos", &ForgeUI::onSetCharPos);
    subscribeEvent("UI_RemoveChar", &ForgeUI::onRemoveChar);
    subscribeEvent("Logic_EquipChanged", &ForgeUI::onEquipChanged);
    subscribeEvent("Logic_ItemRemoveFromBag", &ForgeUI::onBagChanged);
    subscribeEvent("Logic_ItemAddToBag", &ForgeUI::onBagChanged);
    updateCharBarArrows();

    // onUpdateTimer() stops this timer again at the end of its run.
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->addTimer(kTimerName, kRefreshDelay, this, &ForgeUI::onUpdateTimer);
    }
}

std::string ForgeUI::categoryText(int category, bool open) const
{
    // The marker must come first: it draws the bar and then sets the padding that pulls the name
    // back over it.
    return (open ? kOpenMarker : kClosedMarker) + categoryNames[category];
}

double ForgeUI::treeValue(const CEGUI::TreeItem* item)
{
    // The cast gives null for a null item as well as for a row that is no TreeRow, so both read as
    // 0, the value of "nothing to show".
    const auto* row = dynamic_cast<const TreeRow*>(item);
    return row ? row->value : 0.0;
}

void ForgeUI::setCategoryOpen(int category, bool open)
{
    CEGUI::TreeItem* item = categoryItems[category];
    // The row is switched by a toggle, so the state is compared first; asking for the state it
    // already has must not flip it.
    if (item->getIsOpen() != open) {
        item->toggleIsOpen();
    }
    // The plus or minus box is part of the text, so the text has to change along with the state.
    item->setText(ui(categoryText(category, open)));
}

int ForgeUI::onOpenForgeDialog(const std::string&, const DynamicProperty& args)
{
    CEGUI::Window* sheet = Kest::GUICompat::activeSheet();
    // The active sheet can change while the dialog lives on, so the root is moved to the current
    // one. Remembering the sheet avoids adding the root again on every request.
    if (root && sheet && sheet != attachedSheet) {
        sheet->addChild(root);
        attachedSheet = sheet;
    }
    if (!root) {
        return -1;
    }
    // A missing tab, one that is not a string or an unknown name keeps the tab last selected. This
    // happens before the toggle below, so a request that closes the dialog can still change its
    // tab.
    if (args.isExist("Tab") && std::string(args.get("Tab").tag()) == "str") {
        const std::string tab = args.get("Tab").getString();
        if (tab == "tabForge") {
            tabs->setSelectedTab("Tab 1");
        } else if (tab == "tabUpgrade") {
            tabs->setSelectedTab("Tab 2");
        }
    }
    // The same event opens and closes: a request that finds the dialog visible only hides it.
    if (root->isVisible()) {
        root->hide();
        return 0;
    }
    root->show();
    root->activate();
    closeWindowStack.push_back(Kest::GUICompat::fullName(root));
    refreshTree();
    // An id of -1 means that no character has been picked yet. The buttons are kept by character
    // id, not by place, so the leftmost is found by comparing offsets: of 120, 0 and 60 the second
    // is taken.
    if (selectedCharId == -1.0 && !charButtons.empty()) {
        // The first button on the bar: the one in slot 0.
        CEGUI::Window* first = nullptr;
        for (const auto& [id, button] : charButtons) {
            if (!first || button->getXPosition().d_offset < first->getXPosition().d_offset) {
                first = button;
            }
        }
        static_cast<CEGUI::RadioButton*>(first)->setSelected(true);
    }
    return 0;
}

// Closing only hides the windows; the selection and the recipes are kept for the next opening.
bool ForgeUI::onClose(const CEGUI::EventArgs&)
{
    root->hide();
    return true;
}

CEGUI::TreeItem* ForgeUI::makeLeaf(const std::string& text, double value)
{
    auto* leaf = new TreeRow(ui(text), value);
    // Asking the GUI library for an image it does not know throws, so the brush is set only where
    // the image set defines it.
    if (CEGUI::ImageManager::getSingleton().isDefined(kLeafBrush)) {
        leaf->setSelectionBrushImage(kLeafBrush);
    }
    // Every rebuild makes new row objects, so the selection is carried over by value and not by
    // pointer.
    leaf->setSelected(value == selectedTreeValue);
    return leaf;
}

void ForgeUI::refreshTree()
{
    if (!root) {
        return;
    }
    // The leaves go and come in bulk, with one notice to the tree at the end: the tree
    // measures all of its rows again on each notice, which a notice per leaf makes
    // quadratic. The row the tree last selected goes first by the tree's own removal, which
    // makes the tree forget it.
    CEGUI::TreeItem* lastSelected = tree->getLastSelectedItem();
    for (CEGUI::TreeItem* category : categoryItems) {
        auto& leaves = category->getItemList();
        if (lastSelected && std::find(leaves.begin(), leaves.end(), lastSelected) != leaves.end()) {
            category->removeItem(lastSelected);
        }
        // The list holds plain pointers, so clearing it alone would free nothing. It is a
        // reference into the branch, so the row removed just above is no longer in it.
        for (CEGUI::TreeItem* leaf : leaves) {
            delete leaf;
        }
        leaves.clear();
    }
    for (const auto& [id, record] : items.mItems) {
        // A blueprint used up or thrown away is gone, however its record still stands.
        if (record.Class == "Blueprint" && record.Deleted == 0) {
            addForgeLeaf(id, record);
        }
    }
    for (const auto& [id, recipe] : recipes) {
        addCompositeLeaf(id, recipe);
    }
    // A branch that lost its last leaf is closed, or it would keep the open marker with nothing
    // beneath it.
    for (int i = 0; i < ForgeRecipes::kCategories; ++i) {
        if (categoryItems[i]->getItemCount() == 0 && categoryItems[i]->getIsOpen()) {
            setCategoryOpen(i, false);
        }
    }
    // With nothing chosen, the first branch that has leaves is opened and its first leaf is
    // selected and shown; with no weapons but two armour blueprints, that is the first of the
    // armour. Later rebuilds skip this, because showing a recipe sets one of the two fields.
    // onUpdateTimer() clears both to have a new choice made here.
    if (selectedForgeFile.empty() && selectedCompositeId == 0) {
        for (int i = 0; i < ForgeRecipes::kCategories; ++i) {
            CEGUI::TreeItem* category = categoryItems[i];
            if (category->getItemCount() == 0) {
                continue;
            }
            if (!category->getIsOpen()) {
                setCategoryOpen(i, true);
            }
            CEGUI::TreeItem* leaf = category->getTreeItemFromIndex(0);
            leaf->setSelected(true);
            selectedTreeValue = treeValue(leaf);
            showTreeValue(selectedTreeValue);
            break;
        }
    }
    tree->handleUpdatedItemData();
}

// Puts the leaf straight into the branch's own list, because adding it through the row's interface
// would notify the tree for each leaf. The owner window therefore has to be set by hand, and the
// caller must notify the tree afterwards.
void ForgeUI::addLeaf(CEGUI::TreeItem* category, CEGUI::TreeItem* leaf)
{
    // The tree is told once the rebuild is done (refreshTree).
    leaf->setOwnerWindow(tree);
    category->getItemList().push_back(leaf);
}

void ForgeUI::addForgeLeaf(double id, const ItemRecord& blueprint)
{
    const auto category = ForgeRecipes::categoryTable().find(blueprint.Type);
    if (category == ForgeRecipes::categoryTable().end()) {
        return;
    }
    // The backslash keeps the GUI library from reading the bracket before the level as the start
    // of a markup tag.
    const std::string text = ForgeRecipes::qualityColour(blueprint.Color) + "\\[" +
                             ItemHelper::numberText(blueprint.TargetLevel) + "]" + blueprint.TargetName;
    addLeaf(categoryItems[category->second], makeLeaf(text, id));
}

void ForgeUI::addCompositeLeaf(double id, const CompositeRecipe& recipe)
{
    // The colour goes back to white so that the counts do not take on the quality colour of the
    // name. Each used slot adds one group: 10 held of 3 needed and 4 held of 5 needed read
    // "(3)(0)".
    std::string counts = " [colour='FFFFFFFF']";
    for (int i = 0; i < ForgeRecipes::kSlots; ++i) {
        if (!recipe.materials[i].empty()) {
            counts += "(" +
                      std::to_string(ForgeRecipes::makeable(countItems(recipe.materials[i]),
                                                            recipe.materialNumbers[i])) +
                      ")";
        }
    }
    const std::string text =
        ForgeRecipes::qualityColour(recipe.colour) + ForgeRecipes::padName(recipe.name) + counts;
    // The negated id keeps recipes clear of item ids in the shared tree value: recipe 7 is stored
    // as -7, and showTreeValue() turns it back before the lookup.
    addLeaf(categoryItems[ForgeRecipes::kMaterialCategory], makeLeaf(text, -id));
}

// Adds up all stacks of the item, so records of 20 and 5 give 25. Each call walks the whole item
// table, and a tree rebuild makes one call for every used slot of every recipe.
double ForgeUI::countItems(const std::string& luaFile) const
{
    double held = 0.0;
    for (const auto& [id, record] : items.mItems) {
        // Items gone from the game stay in the table; they are no material any more.
        if (record.LuaFile == luaFile && record.Deleted == 0) {
            held += record.Stack;
        }
    }
    return held;
}

bool ForgeUI::onTreeClicked(const CEGUI::EventArgs&)
{
    CEGUI::TreeItem* item = tree->getFirstSelectedItem();
    if (!item) {
        return true;
    }
    // Only a branch with leaves opens or closes on a click; an empty one stays shut.
    if (item->getItemCount() > 0) {
        for (int i = 0; i < ForgeRecipes::kCategories; ++i) {
            if (categoryItems[i] == item) {
                setCategoryOpen(i, !item->getIsOpen());
            }
        }
    }
    tree->invalidate();
    // Clicking a branch sets the value to 0, so the panel keeps showing the last recipe while no
    // leaf counts as selected.
    selectedTreeValue = treeValue(item);
    showTreeValue(selectedTreeValue);
    return true;
}

void ForgeUI::showTreeValue(double value)
{
    if (value > 0) {
        const auto found = items.mItems.find(value);
        // An id that has left the table changes nothing, and the panel keeps its contents.
        if (found != items.mItems.end()) {
            showForgeRecipe(found->second);
        }
    } else if (value < 0) {
        // A recipe that a newer list dropped before the tree was rebuilt shows nothing.
        const auto found = recipes.find(-value);
        if (found != recipes.end()) {
            showCompositeRecipe(found->first, found->second);
        }
    }
}

// Fills one material slot and tells whether enough is held. An unused slot is hidden and answers
// true, so that it does not stand in the way of the OK button.
bool ForgeUI::showMaterial(int slot, const std::string& luaFile, const std::string& icon, double need)
{
    if (luaFile.empty()) {
        materialFrames[slot]->hide();
        return true;
    }
    setImageProperty(materialIcons[slot], "Image", icon);
    bindModel(materialIcons[slot], luaFile);
    const double have = countItems(luaFile);
    materialLabels[slot]->setText(ui(ForgeRecipes::haveNeedText(have, need)));
    materialFrames[slot]->show();
    // The same comparison that colours the label red in haveNeedText(), so a red label and a
    // refusal go together; holding exactly what is needed is enough.
    return !(need > have);
}

bool ForgeUI::showFee(double fee)
{
    // Both kinds of gold count towards the fee, and an exact match suffices: 300 and 200 cover a
    // fee of 500.
    const bool enough = !(role.UnboundGold + role.BoundGold < fee);
    feeLabel->setText(ui((enough ? "" : kRed) + ItemHelper::numberText(fee)));
    return enough;
}

void ForgeUI::showForgeRecipe(const ItemRecord& blueprint)
{
    // onClickOK() reads the file and the mode later, so both change together with the panel they
    // belong to.
    selectedForgeFile = blueprint.LuaFile;
    forgeMode = true;
    setImageProperty(targetIcon, "Image", blueprint.TargetIcon);
    bindModel(targetIcon, blueprint.TargetLuaFile);
    itemName->setText(ui(blueprint.TargetName));

    // Slot 1 is the blueprint itself, which is always there.
    setImageProperty(materialIcons[0], "Image", blueprint.Icon);
    bindModel(materialIcons[0], blueprint.LuaFile);
    // This count is for display only and does not enter into the check below; one blueprint is
    // needed, whatever the number held.
    materialLabels[0]->setText(
        ui(std::to_string(static_cast<long long>(countItems(blueprint.LuaFile))) + "/1"));
    materialFrames[0]->show();

    widget(std::string(kPanel) + "labMaterial")->show();
    bool enough = true;
    // The blueprint takes slot 0, so the target's materials move up by one: TargetModels[0] goes
    // to slot 1, and at most five are shown. Slots past the end of the list get an empty file,
    // which hides what an earlier recipe left there.
    for (int k = 0; k + 1 < ForgeRecipes::kSlots; ++k) {
        const bool listed = k < static_cast<int>(blueprint.TargetModels.size());
        // The operator &= always evaluates its right side, so the remaining slots are drawn even
        // after one has fallen short. With && they would keep old contents.
        enough &= showMaterial(k + 1, listed ? blueprint.TargetModels[k] : std::string(),
                               listed ? blueprint.TargetModelIcons[k] : std::string(),
                               listed ? blueprint.TargetModelNumbers[k] : 0.0);
    }
    enough &= showFee(blueprint.TargetFee);
    widget(std::string(kPanel) + "moneyFrame")->show();
    widget(std::string(kPanel) + "btnOK")->setEnabled(enough);
    // A blueprint is forged one at a time, and its event carries no count.
    countFrame->hide();
}

void ForgeUI::showCompositeRecipe(double id, const CompositeRecipe& recipe)
{
    // Sets what onClickOK() sends for a composite recipe; the id is the positive one, already
    // turned back from the tree's value.
    selectedCompositeId = id;
    forgeMode = false;
    setImageProperty(targetIcon, "Image", recipe.icon);
    bindModel(targetIcon, recipe.luaFile);
    itemName->setText(ui(recipe.name));
    widget(std::string(kPanel) + "labMaterial")->show();
    bool enough = true;
    // Unused slots stay at 0 here without lowering the maximum, because the calculation passes
    // over slots with an empty material.
    std::array<double, ForgeRecipes::kSlots> held{};
    for (int k = 0; k < ForgeRecipes::kSlots; ++k) {
        enough &= showMaterial(k, recipe.materials[k], recipe.materialIcons[k], recipe.materialNumbers[k]);
        held[k] = recipe.materials[k].empty() ? 0.0 : countItems(recipe.materials[k]);
    }
    // The count offered is what every material allows, not only the last one.
    compositeMaximum = static_cast<double>(ForgeRecipes::compositeMaximum(recipe, held));
    enough &= showFee(recipe.fee);
    widget(std::string(kPanel) + "moneyFrame")->show();
    widget(std::string(kPanel) + "btnOK")->setEnabled(enough);
    countFrame->show();
    // A spinner already standing above the new maximum is brought down by this, so the count
    // follows when materials are used up.
    countSpinner->setMaximumValue(compositeMaximum);
}

// Only announces the choice as an event; the fields differ by mode, the Lua file for a blueprint,
// the id and count for a composite recipe.
bool ForgeUI::onClickOK(const CEGUI::EventArgs&)
{
    DynamicProperty args;
    if (forgeMode) {
        args.set("LuaFile", PropertyValue(selectedForgeFile));
        EventManager::getSingleton().fireEvent("UI_ClickForgeItemOK", args);
    } else {
        args.set("ID", PropertyValue(selectedCompositeId));
        args.set("Count", PropertyValue(countSpinner->getCurrentValue()));
        EventManager::getSingleton().fireEvent("UI_ClickCompositeItemOK", args);
    }
    return true;
}

bool ForgeUI::onMaxClicked(const CEGUI::EventArgs&)
{
    // Uses the maximum worked out when the recipe was last shown, without counting the materials
    // again.
    countSpinner->setCurrentValue(compositeMaximum);
    return true;
}

int ForgeUI::onCompositeList(const std::string&, const DynamicProperty& args)
{
    // The new list replaces the old one as a whole. The tree is not rebuilt here, so until the
    // next refreshTree() a leaf can stand for a recipe that is gone, which the lookups by id allow
    // for.
    recipes = ForgeRecipes::parseRecipeList(args);
    return 0;
}

void ForgeUI::onUpdateTimer(float)
{
    // A hidden dialog does no work here; onOpenForgeDialog() rebuilds the tree when it is shown
    // again.
    if (root && root->isVisible()) {
        const double value = selectedTreeValue;
        if (value > 0) {
            const auto found = items.mItems.find(value);
            if (found != items.mItems.end()) {
                if (found->second.Deleted == 0) {
                    showForgeRecipe(found->second);
                } else {
                    // The selected blueprint is gone, so both selections are cleared, and
                    // refreshTree() below then picks the first leaf there is.
                    selectedCompositeId = 0;
                    selectedForgeFile.clear();
                }
            }
        } else if (value < 0) {
            const auto found = recipes.find(-value);
            if (found != recipes.end()) {
                showCompositeRecipe(found->first, found->second);
            }
        }
        // Comes after the panel update, because it is the step that acts on a selection cleared
        // above.
        refreshTree();
    }
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        // Stopped after every run, visible or not, so a run is a single delayed refresh and not a
        // steady poll.
        timers->stopTimer(kTimerName);
    }
}
