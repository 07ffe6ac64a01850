#pragma once

#include "EventManager.h"
#include "PropertyValue.h"

#include <CEGUI/Event.h>

#include <string>
#include <vector>

namespace CEGUI {
class EventArgs;
class Window;
} // namespace CEGUI

// The tactics card setting dialog ("CardEdit.layout"), beside the clicked card of a tactics
// row: the card on its card back (a click there opens the card choice list) and the card's
// setting text, whose parameter elements become edit boxes (<input>id|min|max|default
// </input>) and drop-down lists (<select>id|option1|option2...</select>). Enter, the close
// button or a click outside commits: values out of range are refused with a message box,
// and a card or value that differs from the row's goes out as "UI_TacticsCardSettingOK".
// Escape closes without committing. The controller owns it. Main thread only.
class CardSettingDlg : public SafeSubscriber {
public:
    static const char* const kLayout; // "CardEdit.layout"
    // The dialog is never narrower than this.
    static constexpr float kMinWidth = 300.0f;

    CardSettingDlg();
    ~CardSettingDlg() override;
    CardSettingDlg(const CardSettingDlg&) = delete;
    CardSettingDlg& operator=(const CardSettingDlg&) = delete;

    // The card and the "VEC:" parameters the row had when it was clicked; a malformed text
    // counts as no values.
    void setRowCard(const std::string& cardName, const std::string& param);
    // Shows the card beside the rectangle; a rectangle of all zeros keeps the place.
    void show(const std::string& cardName, const std::string& type, const std::string& param, float x, float y,
              float width, float height);
    void commit();
    void hide();

    bool onGlobalMouseDown(const CEGUI::EventArgs& args);
    bool onGlobalKeyDown(const CEGUI::EventArgs& args);
    bool onCloseClicked(const CEGUI::EventArgs& args);
    bool onInfoClicked(const CEGUI::EventArgs& args);

    bool isVisible() const;
    CEGUI::Window* getRoot() const { return mRoot; }
    CEGUI::Window* getSettings() const { return mSettings; }
    CEGUI::Window* getCardArea() const { return mInfo; }
    const std::string& getCardName() const { return mCardName; }

private:
    void initLayout();
    void attach();
    void place(float x, float y, float width, float height);
    void fitCaption(const std::string& caption);
    CEGUI::Window* makeInput(unsigned k, const std::vector<std::string>& fields,
                             const std::vector<PropertyValue>& values);
    CEGUI::Window* makeSelect(unsigned k, const std::vector<std::string>& fields,
                              const std::vector<PropertyValue>& values);

    CEGUI::Window* mRoot = nullptr;
    CEGUI::Window* mInfo = nullptr;
    CEGUI::Window* mCardBack = nullptr;
    CEGUI::Window* mSettings = nullptr;
    std::string mCardName;
    CEGUI::Event::Connection mMouseDownConnection;
    CEGUI::Event::Connection mKeyDownConnection;
    std::vector<PropertyValue> mRowParams;
    std::string mRowCard;
};
