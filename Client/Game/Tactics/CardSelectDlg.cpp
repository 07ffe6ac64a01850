/*
 * Fills and shows a tabbed list of owned cards on request and reports the clicked one by an event.
 * onShowCardSelect checks the message, builds the layout at the first request, empties the tab
 * control and has addCardTab refill it, once per card group; addCardTab calls buildGrid when a
 * page is new or has too few rows. Later showings find pages, cells and buttons again by names
 * made from the tab number and cell index, so the places that build those names must agree. A null
 * mRoot means that nothing has been built yet.
 */
#include "CardSelectDlg.h"

#include "DescHelper.h"
#include "GUICompat.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "QOREngine.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <OgreRenderWindow.h>

#include <algorithm>
#include <cmath>
#include <string>

const char* const CardSelectDlg::kLayout = "CardSelectTactics.layout";
const char* const CardSelectDlg::kCellLayout = "ItemSlotTactics.layout";
const char* const CardSelectDlg::kTabControl = "CardSelectTacticsTab";

namespace {

CEGUI::UDim px(float pixels)
{
    return CEGUI::UDim(0, pixels);
}

// The tab caption of a card class: its text, or the class name when it has none.
CEGUI::String classCaption(const std::string& cardClass)
{
    const Kest::AString text = getText("UI_CARD_DESC_" + cardClass);
    if (text.getString() == LanguageTable::kNoText) {
        return utf8ToCEGUIString(cardClass);
    }
    return toCEGUIString(text);
}

float renderWindowHeight()
{
    Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr();
    if (engine && engine->getRenderWindowPtr()) {
        return static_cast<float>(engine->getRenderWindowPtr()->getHeight());
    }
    // Without the engine's window (a bare GUI), the surface the GUI draws on.
    return Kest::GUICompat::context().getSurfaceSize().d_height;
}

// The one place that forms a button's full name. addCardTab uses it to create buttons, to find
// those of the last showing and to sweep up the surplus, so n and k must mean the same at all
// three.
std::string cardButtonName(const std::string& page, int n, int k)
{
    return page + "/ScrollablePane/CardContainer/Card_" + std::to_string(n) + "_" + std::to_string(k);
}

} // namespace

CardSelectDlg::CardSelectDlg()
{
    subscribeEvent("UI_Show_Card_Select", &CardSelectDlg::onShowCardSelect);
}

CardSelectDlg::~CardSelectDlg()
{
    if (!mRoot) {
        return;
    }
    // Both subscriptions sit on the global event set and point at this object, so they have to be
    // cut before it goes, or a later press or key would call into freed memory.
    for (CEGUI::Event::Connection* connection : {&mMouseDownConnection, &mKeyDownConnection}) {
        if (connection->isValid()) {
            (*connection)->disconnect();
        }
    }
    if (CEGUI::WindowManager* windows = CEGUI::WindowManager::getSingletonPtr()) {
        // The pages taken off the tab control are no children of the root: they go on their own.
        for (const auto& page : mPageRows) {
            CEGUI::Window* window = Kest::GUICompat::findWindow(pageName(page.first));
            if (window && windows->isAlive(window) && !window->getParent()) {
                windows->destroyWindow(window);
            }
        }
        if (windows->isAlive(mRoot)) {
            windows->destroyWindow(mRoot);
        }
    }
}

std::string CardSelectDlg::pageName(int n)
{
    return std::string(kTabControl) + "/Tab" + std::to_string(n);
}

float CardSelectDlg::listTop(float y, float height)
{
    // Example with a window 768 high: a click at 300 gives 300 + 50 + 296 = 646, which fits, so
    // the list stands at 350. A click at 600 would end at 946, so the list goes to 768 - 296 =
    // 472, flush with the bottom. A window less than 296 high gives a negative top.
    return y + kDropOffset + kListHeight > height ? height - kListHeight : y + kDropOffset;
}

std::string CardSelectDlg::pressedName(const CEGUI::Window* window)
{
    std::string below;
    // Climbs from the pressed window and puts each automatic part in front of what was gathered so
    // far. A press on a part "__auto_btn" of window "A/B" passes that part, stops at B and gives
    // "A/B/__auto_btn". With no named window on the way up, the gathered path alone is returned,
    // with its leading slash; a null window gives an empty string.
    for (const CEGUI::Window* w = window; w; w = w->getParent()) {
        const CEGUI::String name = w->getName();
        // A widget's own parts are named "__auto_...": they are not registered as windows.
        const bool part = name.find("__auto_") == 0;
        if (!part) {
            const CEGUI::String full = Kest::GUICompat::fullName(w);
            return std::string(full.c_str()) + below;
        }
        below = "/" + std::string(name.c_str()) + below;
    }
    return below;
}

void CardSelectDlg::initLayout()
{
    if (mRoot) {
        return;
    }
    mRoot = loadLayout(kLayout);
    if (CEGUI::Window* screen = mainScreenRootWindow()) {
        screen->addChild(mRoot);
    }
    // The cast is unchecked: the layout must declare this window as a tab control.
    mTabs = static_cast<CEGUI::TabControl*>(Kest::GUICompat::getWindow(kTabControl));
    mRoot->hide();
    CEGUI::GlobalEventSet& all = CEGUI::GlobalEventSet::getSingleton();
    mMouseDownConnection =
        all.subscribeEvent(CEGUI::Window::EventNamespace + "/" + CEGUI::Window::EventMouseButtonDown,
                           CEGUI::Event::Subscriber(&CardSelectDlg::onGlobalMouseDown, this));
    mKeyDownConnection = all.subscribeEvent(CEGUI::Window::EventNamespace + "/" + CEGUI::Window::EventKeyDown,
                                            CEGUI::Event::Subscriber(&CardSelectDlg::onGlobalKeyDown, this));
}

int CardSelectDlg::onShowCardSelect(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"Type", MessageFields::String},
                                            {"X", MessageFields::Number},
                                            {"Y", MessageFields::Number}})) {
        return 0;
    }
    const std::string type = args.get("Type").getString();
    const float x = static_cast<float>(MessageFields::number(args, "X"));
    const float y = static_cast<float>(MessageFields::number(args, "Y"));
    CardData* cards = CardData::current();
    // Without card data the groups are empty, and the list still opens, with no tabs.
    const CardData::CardGroups groups = cards ? cards->getOwnedCards(type) : CardData::CardGroups();

    initLayout();
    mRoot->setPosition(CEGUI::UVector2(px(x), px(listTop(y, renderWindowHeight()))));

    // Taking the first tab until none is left avoids indexes that shift during removal. The
    // removed pages live on without a parent; addCardTab finds them by name and puts them back.
    while (mTabs->getTabCount() > 0) {
        mTabs->removeTab(mTabs->getTabContentsAtIndex(0)->getName());
    }
    // Numbers follow the order of this showing, not the class: page 1 holds the skills when there
    // are some and otherwise the first other class. That is why addCardTab sets the caption again
    // even on a page it reuses.
    int n = 1;
    const auto skills = groups.find("Skill");
    if (skills != groups.end()) {
        addCardTab(skills->first, skills->second, n++);
    }
    for (const auto& [cardClass, ids] : groups) {
        if (cardClass != "Skill") {
            addCardTab(cardClass, ids, n++);
        }
    }
    // With no tabs there is no index 0 to select.
    if (mTabs->getTabCount() > 0) {
        mTabs->setSelectedTabAtIndex(0);
    }
    mRoot->show();
    mRoot->activate();
    return 0;
}

void CardSelectDlg::addCardTab(const std::string& cardClass, const std::set<std::string>& ids, int n)
{
    const std::string page = pageName(n);
    // Division rounded up: 11 ids give (11 + 4) / 5 = 3 rows, 10 give 2. The count includes the
    // template card skipped further down, so there can be one cell more than needed, not one
    // fewer.
    const int rows = static_cast<int>((ids.size() + kColumns - 1) / kColumns);
    CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
    CEGUI::Window* pageWindow = Kest::GUICompat::findWindow(page);
    if (pageWindow) {
        mTabs->addTab(pageWindow);
        pageWindow->setText(classCaption(cardClass));
        auto* pane = static_cast<CEGUI::ScrollablePane*>(Kest::GUICompat::getWindow(page + "/ScrollablePane"));
        // The grid has to be replaced whole to grow. Destroying it takes its cells and their
        // buttons along, so the loop below finds no old buttons on this page and makes them all
        // again.
        if (mPageRows[n] < rows) {
            if (CEGUI::Window* grid = Kest::GUICompat::findWindow(page + "/ScrollablePane/CardContainer")) {
                windows.destroyWindow(grid);
            }
            buildGrid(pane, n, rows);
        }
        // A kept pane still holds the scroll position of its last showing, perhaps for another
        // class.
        pane->setVerticalScrollPosition(0.0f);
    } else {
        pageWindow = Kest::GUICompat::createWindow("DefaultWindow", page);
        pageWindow->setText(classCaption(cardClass));
        mTabs->addTab(pageWindow);
        auto* pane = static_cast<CEGUI::ScrollablePane*>(
            Kest::GUICompat::createWindow("Skined/ScrollablePane", page + "/ScrollablePane", pageWindow));
        const CEGUI::URect area(px(5), px(5), CEGUI::UDim(1, -5), CEGUI::UDim(1, -5));
        pane->setArea(area);
        buildGrid(pane, n, std::max(rows, kMinRows));
        // A pane lays out content added to it only when its own size changes.
        pane->setArea(CEGUI::URect(px(5), px(5), CEGUI::UDim(1, -5), px(6)));
        pane->setArea(area);
    }

    CardData* cards = CardData::current();
    const std::string templateId = cards ? cards->mSkillCardID : std::string();
    DescHelper* descriptions = DescHelper::getSingletonPtr();
    int k = 0;
    for (const std::string& id : ids) {
        const CardRecord record = cards ? cards->getCard(id) : CardRecord();
        // The template that CardSettingDlg sends in place of a skill is no choice of its own. It
        // is skipped without advancing k, so the buttons stay numbered without a gap, which the
        // sweep at the end relies on.
        if (record.ID == templateId) {
            continue;
        }
        CEGUI::Window* cell = Kest::GUICompat::findWindow(
            "Card_" + std::to_string(n) + "_" + std::to_string(k) + "ItemSlotTactics");
        if (!cell) {
            break;
        }
        const std::string name = cardButtonName(page, n, k);
        CEGUI::Window* button = Kest::GUICompat::findWindow(name);
        // The button of the earlier showing stands for the same card in the same cell: it
        // is what a new one would be, so it stays. Any other goes.
        const bool same = button && button->getParent() == cell && !button->isUserStringDefined("Param") &&
                          ceguiStringToUtf8(button->getUserString("ID")) == record.ID;
        // The old button goes before the new one is made because both bear the same name.
        if (button && !same) {
            windows.destroyWindow(button);
        }
        if (!same) {
            button = Kest::GUICompat::createWindow("Skined/ImageButton", name, cell);
            button->setArea(CEGUI::URect(px(2), px(2), CEGUI::UDim(1, -2), CEGUI::UDim(1, -2)));
            // The skin's image button tints its image by these.
            button->setProperty("NormalImageColour", "FFDFDFDF");
            button->setProperty("HoverImageColour", "FFFFFFFF");
            button->setProperty("PushedImageColour", "FFBFBFBF");
            setImageProperty(button, "MouseCursorImage", "set:qorDefault image:MouseHandCursor");
            // The id travels with the button: onCardClicked reads it back, and the next showing
            // compares it to decide whether the button can stay.
            button->setUserString("ID", utf8ToCEGUIString(record.ID));
            if (descriptions) {
                descriptions->bindWindow(button, "Card", PropertyValue(record.ID), false);
            }
            button->subscribeEvent(CEGUI::Window::EventMouseClick,
                                   CEGUI::Event::Subscriber(&CardSelectDlg::onCardClicked, this));
        }
        // The card may have a new icon since.
        for (const char* image : {"NormalImage", "HoverImage", "PushedImage"}) {
            setImageProperty(button, image, record.Icon);
        }
        ++k;
    }
    // The buttons of the earlier showing beyond this one's cards.
    for (;; ++k) {
        // Starts at the first unused number and stops at the first name that is not found. After
        // 12 cards, a showing with 9 destroys numbers 9, 10 and 11 and stops at 12. A gap in the
        // numbering would leave old buttons behind it.
        CEGUI::Window* button = Kest::GUICompat::findWindow(cardButtonName(page, n, k));
        if (!button) {
            break;
        }
        windows.destroyWindow(button);
    }
}

void CardSelectDlg::buildGrid(CEGUI::Window* pane, int n, int rows)
{
    // A grid that is being replaced must be destroyed first, since the new one takes the same
    // name.
    const std::string name = pageName(n) + "/ScrollablePane/CardContainer";
    auto* grid = static_cast<CEGUI::GridLayoutContainer*>(Kest::GUICompat::createWindow("GridLayoutContainer", name));
    grid->setGridDimensions(kColumns, static_cast<std::size_t>(rows));
    const CEGUI::UBox margin(px(1));
    for (int i = 0; i < kColumns * rows; ++i) {
        // The second argument prefixes the cell's name. addCardTab looks for this prefix followed
        // by "ItemSlotTactics", so the prefix here and the lookup there change together.
        CEGUI::Window* cell = loadLayout(kCellLayout, utf8ToCEGUIString("Card_" + std::to_string(n) + "_" +
                                                                          std::to_string(i)));
        cell->setMargin(margin);
        grid->addChild(cell);
    }
    // Laid out before it joins the pane, so that the pane receives a grid that already has its
    // size.
    grid->layout();
    pane->addChild(grid);
    // The next showing compares its need with this number; without it the grid would be rebuilt
    // each time.
    mPageRows[n] = rows;
}

bool CardSelectDlg::onCardClicked(const CEGUI::EventArgs& args)
{
    const CEGUI::Window* button = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    const std::string id = ceguiStringToUtf8(button->getUserString("ID"));
    CardData* cards = CardData::current();
    const CardRecord record = cards ? cards->getCard(id) : CardRecord();
    DynamicProperty show;
    show.set("CardName", PropertyValue(id));
    // addCardTab does not keep a button that has "Param" defined and sets none on those it makes,
    // so their clicks send an empty parameter here and the setting dialog falls back on the card's
    // defaults.
    show.set("Param", PropertyValue(button->isUserStringDefined("Param")
                                        ? ceguiStringToUtf8(button->getUserString("Param"))
                                        : std::string()));
    show.set("Type", PropertyValue(record.Type));
    // CardSettingDlg::show takes four zeros as a request to stay where it is, so choosing a card
    // does not move the dialog.
    show.set("X", PropertyValue(0.0));
    show.set("Y", PropertyValue(0.0));
    show.set("Height", PropertyValue(0.0));
    show.set("Width", PropertyValue(0.0));
    getEventManager()->fireEvent("UI_ShowCardSetting", show);
    hide();
    return true;
}

bool CardSelectDlg::onGlobalMouseDown(const CEGUI::EventArgs& args)
{
    const CEGUI::Window* pressed = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    // pressedName lets a press on a tab button or scrollbar count as inside, because its path
    // still begins with the tab control's name.
    if (mRoot && mRoot->isVisible() && pressed &&
        !Kest::AString(pressedName(pressed)).wildcardMatch(Kest::AString(std::string(kTabControl) + "*"))) {
        hide();
    }
    // The press is reported as unhandled, so hiding the list does not take it from the window it
    // was meant for.
    return false;
}

bool CardSelectDlg::onGlobalKeyDown(const CEGUI::EventArgs& args)
{
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    if (mRoot && mRoot->isVisible() && key.scancode == CEGUI::Key::Escape) {
        hide();
    }
    return false;
}

void CardSelectDlg::hide()
{
    if (mRoot) {
        mRoot->hide();
    }
}
