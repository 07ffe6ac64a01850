#pragma once

#include "CardData.h"
#include "EventManager.h"

#include <CEGUI/Event.h>

#include <map>
#include <set>
#include <string>

namespace CEGUI {
class EventArgs;
class TabControl;
class Window;
} // namespace CEGUI

// The tactics card choice list: the owned cards of one type ("Condition" or "Action") on
// one tab per class, the skills first, each a scrolling grid of five card buttons a row.
// A click on a card shows it in the card setting dialog ("UI_ShowCardSetting") and hides
// the list; so do Escape and a press outside the list. Opened by "UI_Show_Card_Select"
// ("Type", and the clicked card area's "X" and "Y" in pixels). Tab pages, panes, grids and
// their cells are made once per tab number and kept; a grid is only ever made bigger. The
// card buttons are made anew at each showing, but for a button that stands for the same
// card in the same cell as before, which is kept. Main thread only.
class CardSelectDlg : public SafeSubscriber {
public:
    static const char* const kLayout;     // "CardSelectTactics.layout"
    static const char* const kCellLayout; // "ItemSlotTactics.layout"
    static const char* const kTabControl; // "CardSelectTacticsTab"
    static constexpr int kColumns = 5;
    // The fewest rows of a new page's grid.
    static constexpr int kMinRows = 5;
    // The list stands this far below the clicked point and is this tall.
    static constexpr float kDropOffset = 50.0f;
    static constexpr float kListHeight = 296.0f;

    CardSelectDlg();
    ~CardSelectDlg() override;
    CardSelectDlg(const CardSelectDlg&) = delete;
    CardSelectDlg& operator=(const CardSelectDlg&) = delete;

    // Returns 0.
    int onShowCardSelect(const std::string& name, const DynamicProperty& args);

    bool onCardClicked(const CEGUI::EventArgs& args);
    bool onGlobalMouseDown(const CEGUI::EventArgs& args);
    bool onGlobalKeyDown(const CEGUI::EventArgs& args);

    // The page of tab number n, counted from 1: "CardSelectTacticsTab/Tab<n>".
    static std::string pageName(int n);
    // Where the list goes for a click at y on a window `height` pixels high.
    static float listTop(float y, float height);
    // The name a press is judged by: the window's full name, or for a part a widget makes
    // of itself (a tab button, a scrollbar), the full name of its nearest named ancestor
    // followed by the path below it.
    static std::string pressedName(const CEGUI::Window* window);

    CEGUI::Window* getRootWindow() const { return mRoot; }
    // The grid rows built for each tab page number.
    const std::map<int, int>& pageRows() const { return mPageRows; }

private:
    void initLayout();
    void addCardTab(const std::string& cardClass, const std::set<std::string>& ids, int n);
    void buildGrid(CEGUI::Window* pane, int n, int rows);
    void hide();

    CEGUI::Window* mRoot = nullptr;
    CEGUI::TabControl* mTabs = nullptr;
    CEGUI::Event::Connection mMouseDownConnection;
    CEGUI::Event::Connection mKeyDownConnection;
    std::map<int, int> mPageRows;
};
