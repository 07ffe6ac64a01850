#pragma once

#include "EventManager.h"
#include "ForgeRecipes.h"
#include "ItemRecord.h"

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace CEGUI {
class EventArgs;
class ItemEntry;
class ItemListbox;
class Spinner;
class TabControl;
class Tree;
class TreeItem;
class Window;
} // namespace CEGUI

class ItemData;
class ItemTooltip;
class Role;

// The forge dialog ("ForgeDialog.layout"). Tab 1 forges the player's blueprints and
// combines materials by the server's recipes: a tree of what can be made in four branches,
// and the panel of the recipe chosen last with its materials held and needed, the fee and,
// for recipes, a count. Tab 2 upgrades equipment: a bar with a button per character, the
// chosen character's (or the bag's) equipment, and the panel the server's message 89
// fills. The forge controller holds it for the whole game; the layout is loaded once and
// stays hidden until opened. Main thread only.
class ForgeUI : public SafeSubscriber {
public:
    static const char* const kLayout;    // "ForgeDialog.layout"
    static const char* const kRootName;  // "ForgeDialog"
    static const char* const kTimerName; // "UI_Forge_Update"
    static constexpr float kRefreshDelay = 0.3f;
    static const char* const kClosedMarker;
    static const char* const kOpenMarker;
    // The character bar: a button every 52 pixels, three of them in view.
    static constexpr float kCharStep = 52.0f;
    static constexpr float kCharBarView = 156.0f;

    // The tree's rows; `value` is a blueprint's item id, minus a recipe's id, or 0 for a branch.
    struct TreeRow;

    // Where the game's item tooltip is found once it exists (may give null).
    typedef std::function<ItemTooltip*()> TooltipSource;

    ForgeUI(ItemData& items, Role& role, TooltipSource tooltip = TooltipSource());
    ~ForgeUI() override;
    ForgeUI(const ForgeUI&) = delete;
    ForgeUI& operator=(const ForgeUI&) = delete;

    // Loads the layout and binds the widgets; nothing when it is loaded.
    void init();

    int onOpenForgeDialog(const std::string& name, const DynamicProperty& args);
    int onCompositeList(const std::string& name, const DynamicProperty& args);
    void onUpdateTimer(float elapsed);
    bool onTreeClicked(const CEGUI::EventArgs& args);
    bool onClickOK(const CEGUI::EventArgs& args);
    bool onMaxClicked(const CEGUI::EventArgs& args);
    bool onClose(const CEGUI::EventArgs& args);

    // Rebuilds the tree's leaves and, with nothing chosen, chooses the first leaf.
    void refreshTree();
    // Shows the chosen leaf's recipe: a blueprint (tree value > 0), a composite recipe (< 0).
    void showTreeValue(double value);
    void showForgeRecipe(const ItemRecord& blueprint);
    void showCompositeRecipe(double id, const ForgeRecipes::CompositeRecipe& recipe);
    // The units of items made from the Lua file that the player holds, wherever they lie.
    double countItems(const std::string& luaFile) const;

    // Tab 2.
    int onUpdateCharData(const std::string& name, const DynamicProperty& args);
    int onSetCharPos(const std::string& name, const DynamicProperty& args);
    int onRemoveChar(const std::string& name, const DynamicProperty& args);
    int onEquipChanged(const std::string& name, const DynamicProperty& args);
    int onBagChanged(const std::string& name, const DynamicProperty& args);
    int onUpgradeInfo(const std::string& name, const DynamicProperty& args);
    bool onCharSelected(const CEGUI::EventArgs& args);
    bool onBagSelected(const CEGUI::EventArgs& args);
    bool onUpgradeClicked(const CEGUI::EventArgs& args);
    bool onUpgradeRepeatClicked(const CEGUI::EventArgs& args);
    bool onUpgradeIconEnter(const CEGUI::EventArgs& args);
    bool onUpgradeIconLeave(const CEGUI::EventArgs& args);
    bool onCharBarLeft(const CEGUI::EventArgs& args);
    bool onCharBarRight(const CEGUI::EventArgs& args);
    bool onUpgradeItemSelected(const CEGUI::EventArgs& args);
    // Lists the bag's equipment (character id 0) or the selected character's.
    void fillUpgradeList();
    void updateCharBarArrows();

    CEGUI::Window* getRootWindow() const { return root; }
    CEGUI::Tree* getTree() const { return tree; }
    const std::array<CEGUI::TreeItem*, ForgeRecipes::kCategories>& getCategoryItems() const
    {
        return categoryItems;
    }
    const ForgeRecipes::RecipeTable& getRecipes() const { return recipes; }
    double getSelectedTreeValue() const { return selectedTreeValue; }
    bool isForgeMode() const { return forgeMode; }
    double getCompositeMaximum() const { return compositeMaximum; }
    double getSelectedCharacterId() const { return selectedCharId; }
    const std::map<double, CEGUI::Window*>& getCharButtons() const { return charButtons; }
    const std::map<double, DynamicProperty>& getCharData() const { return charData; }
    CEGUI::Window* getCharBar() const { return charBar; }
    CEGUI::ItemListbox* getUpgradeList() const { return upgradeList; }
    const std::string& getUpgradeTooltip() const { return upgradeTooltip; }
    const CEGUI::Spinner& getCountSpinner() const { return *countSpinner; }
    CEGUI::Spinner& getRepeatCount() { return *repeatCount; }

    // The tree value of a row made by the dialog; 0 for any other row.
    static double treeValue(const CEGUI::TreeItem* item);
    // A category row's text: the marker for its open state and its name.
    std::string categoryText(int category, bool open) const;

private:
    struct UpgradeEntry {
        std::string icon;
        std::string slot;
    };

    CEGUI::Window* widget(const std::string& name) const;
    void setCategoryOpen(int category, bool open);
    void addForgeLeaf(double id, const ItemRecord& blueprint);
    void addCompositeLeaf(double id, const ForgeRecipes::CompositeRecipe& recipe);
    CEGUI::TreeItem* makeLeaf(const std::string& text, double value);
    void addLeaf(CEGUI::TreeItem* category, CEGUI::TreeItem* leaf);
    // The panel's fee label and the gold check; false when the gold falls short.
    bool showFee(double fee);
    // One material slot (0 to 5); false when it falls short.
    bool showMaterial(int slot, const std::string& luaFile, const std::string& icon, double need);
    void placeCharButton(CEGUI::Window* button, float index);
    void addUpgradeListItem(const ItemRecord& record);
    void sendUpgrade(bool repeat);
    CEGUI::ItemEntry* selectedUpgradeEntry() const;

    ItemData& items;
    Role& role;
    TooltipSource tooltipSource;

    CEGUI::Window* root = nullptr;
    // Tab 1.
    CEGUI::Window* itemName = nullptr;
    CEGUI::Window* targetIcon = nullptr;
    CEGUI::Tree* tree = nullptr;
    CEGUI::Window* attachedSheet = nullptr;
    CEGUI::Window* feeLabel = nullptr;
    // Tab 2, first group.
    CEGUI::Window* charBar = nullptr;
    CEGUI::ItemListbox* upgradeList = nullptr;
    // Tab 1.
    CEGUI::Window* countFrame = nullptr;
    CEGUI::Spinner* countSpinner = nullptr;
    // Tab 2, second group.
    CEGUI::Window* upgradeIcon = nullptr;
    CEGUI::Window* upgradeName = nullptr;
    CEGUI::Window* upgradeTitle = nullptr;
    CEGUI::Window* chanceLabel = nullptr;
    CEGUI::Window* costLabel = nullptr;
    CEGUI::Window* failLabel = nullptr;
    CEGUI::Window* warningLabel = nullptr;
    CEGUI::Window* upgradeButton = nullptr;
    CEGUI::Window* repeatButton = nullptr;
    CEGUI::Window* autoBuy = nullptr;
    CEGUI::Window* upgradeFrame = nullptr;
    CEGUI::Window* repeatFrame = nullptr;
    CEGUI::Spinner* repeatCount = nullptr;
    CEGUI::Window* bagButton = nullptr;
    CEGUI::Window* leftButton = nullptr;
    CEGUI::Window* rightButton = nullptr;
    CEGUI::TabControl* tabs = nullptr;
    std::string upgradeTooltip;
    std::array<CEGUI::Window*, ForgeRecipes::kSlots> materialFrames{};
    std::array<CEGUI::Window*, ForgeRecipes::kSlots> materialIcons{};
    std::array<CEGUI::Window*, ForgeRecipes::kSlots> materialLabels{};
    std::array<CEGUI::TreeItem*, ForgeRecipes::kCategories> categoryItems{};
    std::array<std::string, ForgeRecipes::kCategories> categoryNames;
    std::string selectedForgeFile;
    double selectedCompositeId = 0.0;
    double selectedTreeValue = 0.0;
    bool forgeMode = true;
    ForgeRecipes::RecipeTable recipes;
    std::map<double, DynamicProperty> charData;
    std::map<double, CEGUI::Window*> charButtons;
    std::map<double, UpgradeEntry> upgradeEntries;
    std::vector<std::string> equipSlots;
    double selectedCharId = -1.0;
    double compositeMaximum = 0.0;
};
