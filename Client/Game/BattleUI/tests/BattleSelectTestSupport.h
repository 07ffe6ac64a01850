#pragma once

// The battlefield selection and the appearance choice under the display, on the game's skin:
// the UI fixture with a real connection to the test game server, the settings with a role
// folder in the scratch folder, the appearance controller and the dialog, and a recorder of
// the events they fire. Mouse input goes in through the GUI context, as the player's would.

#include "CharacterTestSupport.h"
#include "GameWidgetTestSupport.h"

#include "BattleSelectImages.h"
#include "BattleSelectMessages.h"
#include "BattlefieldSelectDlg.h"
#include "GlobalDefine.h"
#include "SelectAppearanceCharCtrl.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace BattleSelectTest {

using namespace UITest;
using CharacterTest::binary;
using CharacterTest::EventLog;

// The window names of the sample selecter's battlefields, as the records name them.
constexpr const char* kPlains = "BattlefieldSelecter/SelectContainer/Plains";
constexpr const char* kForest = "BattlefieldSelecter/SelectContainer/Forest";
constexpr const char* kFortress = "BattlefieldSelecter/SelectContainer/Fortress";

// A level record of a battlefield as the server writes it.
inline DynamicProperty levelRecord(const std::string& name, double maxBattleCount)
{
    DynamicProperty level;
    level.set("Name", PropertyValue(name));
    level.set("Desc", PropertyValue("About " + name));
    level.set("Level", PropertyValue("Level of " + name));
    level.set("Image", PropertyValue("set:qorBattleGeneral image:BattlefieldForest"));
    level.set("MaxBattleCount", PropertyValue(maxBattleCount));
    return level;
}

// A battlefield record with a level record for each difficulty of its range, each allowing
// as many battles in a row as the difficulty.
inline std::string battlefieldRecord(double low, double high)
{
    DynamicProperty record;
    record.set("BattleFieldMinLevelFlag", PropertyValue(low));
    record.set("BattleFieldLevelFlag", PropertyValue(high));
    for (double d = low; d <= high; d += 1.0) {
        const std::string n = std::to_string(static_cast<int>(d));
        record.set("Level" + n, PropertyValue(binary(levelRecord("Field " + n, d))));
    }
    return binary(record);
}

// A message 300 on the sample selecter with the two battlefields the script sends, but with
// the ranges given.
inline DynamicProperty battlefieldList(double plainsLow = 1, double plainsHigh = 3, double forestLow = 2,
                                       double forestHigh = 2)
{
    DynamicProperty list;
    list.set("0", PropertyValue(BattleSelectMessages::kBattlefieldList));
    list.set("2", PropertyValue("BattlefieldSelecter.layout"));
    list.set(kPlains, PropertyValue(battlefieldRecord(plainsLow, plainsHigh)));
    list.set(kForest, PropertyValue(battlefieldRecord(forestLow, forestHigh)));
    return list;
}

class BattleSelectFixture : public GameWidgetFixture {
protected:
    explicit BattleSelectFixture(int width = 800, int height = 600) : GameWidgetFixture(width, height)
    {
        settings = std::make_unique<GlobalDefine>(Kest::AString(f.scratch.path() + "/"));
        settings->roleConfigFolder = Kest::AString("cache/realm/role/");
        appearance = std::make_unique<SelectAppearanceCharCtrl>();
        dialog = std::make_unique<BattlefieldSelectDlg>();
    }
    ~BattleSelectFixture() override
    {
        dialog.reset();
        appearance.reset();
        settings.reset();
    }

    // A message of the server, as the connection hands it to the main loop.
    void serverSends(int message, DynamicProperty bag)
    {
        bag.set("0", PropertyValue(message));
        events->fireEvent("_p_" + std::to_string(message), bag);
    }
    // A left click in the middle of the window, a click of its own however soon it follows
    // the one before.
    static void press(CEGUI::Window* w)
    {
        ASSERT_NE(w, nullptr);
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        const CEGUI::Rectf r = w->getUnclippedOuterRect().get();
        gui.injectMousePosition(r.d_min.d_x + r.getWidth() / 2, r.d_min.d_y + r.getHeight() / 2);
        gui.setMouseButtonMultiClickTimeout(1e-6f);
        gui.injectMouseButtonDown(CEGUI::LeftButton);
        gui.injectMouseButtonUp(CEGUI::LeftButton);
    }
    static std::string text(const std::string& window) { return str(UIFixture::window(window)->getText()); }
    static bool shown(const std::string& name)
    {
        CEGUI::Window* w = window(name);
        return w && w->isEffectiveVisible();
    }
    static CEGUI::Vector2f centre(CEGUI::Window* w)
    {
        const CEGUI::Rectf r = w->getUnclippedOuterRect().get();
        return CEGUI::Vector2f(r.d_min.d_x + r.getWidth() / 2, r.d_min.d_y + r.getHeight() / 2);
    }
    // Whether the screenshot's pixel is the colour of the image set's cell.
    static ::testing::AssertionResult hasColour(const Ogre::Image& shot, const CEGUI::Vector2f& at,
                                                const char* image)
    {
        for (const auto& cell : QorContent::BattleSelectImages::kCells) {
            if (std::string(cell.name) == image) {
                const Ogre::ColourValue c =
                    shot.getColourAt(static_cast<uint32_t>(at.d_x), static_cast<uint32_t>(at.d_y), 0);
                if (std::fabs(c.r - cell.r / 255.0) < 0.06 && std::fabs(c.g - cell.g / 255.0) < 0.06 &&
                    std::fabs(c.b - cell.b / 255.0) < 0.06) {
                    return ::testing::AssertionSuccess();
                }
                return ::testing::AssertionFailure()
                       << "(" << at.d_x << ", " << at.d_y << ") is " << c.r * 255 << " " << c.g * 255 << " "
                       << c.b * 255 << ", not " << image;
            }
        }
        return ::testing::AssertionFailure() << "no image " << image;
    }

    std::unique_ptr<GlobalDefine> settings;
    std::unique_ptr<SelectAppearanceCharCtrl> appearance;
    std::unique_ptr<BattlefieldSelectDlg> dialog;
    EventLog fired{"Move", "UI_ShowSelectAppearanceCharUI", "UI_OnSelectAppearanceCharUIHide", "UI_Announce"};
};

} // namespace BattleSelectTest
