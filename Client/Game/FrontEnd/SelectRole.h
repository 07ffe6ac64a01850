#pragma once

#include "DynamicProperty.h"
#include "IGameObject.h"
#include "ItemCache.h"
#include "LoginRules.h"
#include "RolePreviewScene.h"

#include <CEGUI/Event.h>
#include <CEGUI/EventArgs.h>
#include <CEGUI/String.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace CEGUI {
class Texture;
class Window;
} // namespace CEGUI
class SelectRoleCtrl;

// The view of the selection panel: three slots of a page, the page buttons, Create.
class SelectRolePanel {
public:
    explicit SelectRolePanel(SelectRoleCtrl* owner) : owner(owner) {}

    void init();
    // Fills slot position mod 3 with the role (none: an empty slot) and its picture.
    void setSlot(int position, const LoginRules::RoleEntry* entry, const CEGUI::String& image);
    void setSlotImage(int slot, const CEGUI::String& image);
    void setSlotNotice(int slot, const std::string& text);
    void highlightSlot(int chosen, bool showDelete);

    SelectRoleCtrl* owner;
    CEGUI::Window* root = nullptr;
    std::array<CEGUI::Window*, 3> images{}, nameBacks{}, levelBacks{}, names{}, levels{}, joins{}, deletes{},
        notices{}, frames{};
    CEGUI::Window* btnUp = nullptr;
    CEGUI::Window* btnDown = nullptr;
    CEGUI::Window* btnCreate = nullptr;
};

// The view of the creation panel.
class CreatRolePanel {
public:
    explicit CreatRolePanel(SelectRoleCtrl* owner) : owner(owner) {}

    void init();
    void setRaceText(int race);
    void clearName();
    void show(bool hideCancel);
    void setImage(const CEGUI::String& image);

    SelectRoleCtrl* owner;
    CEGUI::Window *root = nullptr, *txtHair = nullptr, *roleName = nullptr, *imgRole = nullptr,
                  *race1 = nullptr, *race2 = nullptr, *btnFemale = nullptr, *btnMale = nullptr,
                  *raceText = nullptr, *btnOK = nullptr;
};

// The pictures of one role of the list: its character in the selection scene, the
// snapshot texture that holds the character as it stood, the GUI texture over the
// snapshot and the image set with the one image a slot shows.
struct RolePreview {
    GameObjectPtr object;
    Ogre::TexturePtr snapshot;
    CEGUI::Texture* guiTexture = nullptr;
    // "RoleSelectImageSet" and the list position; empty while there is none.
    std::string imageset;
};

// The role screen's controller: the role list of message 30, its pages and slots, the
// join, delete and undelete requests, the channel list, the creation panel, and the two
// off-screen scenes whose characters the slots and the creation panel show.
class SelectRoleCtrl {
public:
    static const char* const kRefreshTimer; // "select_role_refresh"

    SelectRoleCtrl();
    ~SelectRoleCtrl();
    SelectRoleCtrl(const SelectRoleCtrl&) = delete;
    SelectRoleCtrl& operator=(const SelectRoleCtrl&) = delete;

    void initPanels();
    // The panels' window handlers, cut before the controller goes: the windows outlive it and
    // can still send events (a slot's mouse-leave) while they are destroyed.
    void keepConnection(const CEGUI::Event::Connection& connection) { connections.push_back(connection); }
    void onRoleList(const DynamicProperty& message);
    void showSelectPanel();
    void fillSlot(int position);
    void updatePageButtons();
    void joinGame(int position);
    // Releases what a role list built: characters, snapshots, image sets and the GUI
    // textures over the two scenes, so that the next list makes them again under the same
    // names. Scenes, cameras, render textures, character managers and the timer stay.
    void releasePreviews();

    // Previews.
    void buildSelectPreviews();
    void buildCreatePreviews();
    void onRefreshTimer(float elapsed);
    // The image a slot shows for the role at that list position ("" for none).
    CEGUI::String snapshotImage(int position) const;
    // The image of the live selection scene ("" while there is none).
    CEGUI::String liveImage() const;

    bool onPageUp(const CEGUI::EventArgs& args);
    bool onPageDown(const CEGUI::EventArgs& args);
    bool onSlotEnter(const CEGUI::EventArgs& args);
    bool onSlotLeave(const CEGUI::EventArgs& args);
    bool onJoinClicked(const CEGUI::EventArgs& args);
    bool onDeleteClicked(const CEGUI::EventArgs& args);
    bool sendDelete(const CEGUI::EventArgs& args);
    bool sendUndelete(const CEGUI::EventArgs& args);
    bool onCancelClicked(const CEGUI::EventArgs& args);
    bool onCreateClicked(const CEGUI::EventArgs& args);
    bool onKeyDown(const CEGUI::EventArgs& args);

    // Creation.
    void readDefaultEquip(const DynamicProperty& message);
    void showCreatePanel();
    bool refreshCreatePreview();
    bool onRaceChanged(const CEGUI::EventArgs& args);
    bool onSexChanged(const CEGUI::EventArgs& args);
    bool onHairClicked(const CEGUI::EventArgs& args);
    bool onRandomName(const CEGUI::EventArgs& args);
    bool onCreateOK(const CEGUI::EventArgs& args);
    bool onCreateCancel(const CEGUI::EventArgs& args);
    void enableCreateOK();

    static void loadWordList(const std::string& resource, std::vector<std::string>& words);
    void fillChannelList(double channels);
    int getSelectedChannel() const;

    std::vector<CEGUI::Event::Connection> connections;
    std::unique_ptr<SelectRolePanel> selectPanel;
    std::vector<LoginRules::RoleEntry> roles;
    // The role number that the open delete or undelete box asks about (-1: none).
    int pendingNumber = -1;
    int selected = -1;
    double cantSelectRole = 0.0;
    int roleCount = 0;
    int page = 0;
    std::unique_ptr<CreatRolePanel> creatPanel;
    int race = 0;
    int sex = 0;
    int hair = 1;
    bool justCreated = false;
    std::map<int, LoginRules::PropertyMap> defaultEquip;
    std::vector<std::string> words1, words2;

    // Null when the scene could not be made: the screen works on without pictures.
    std::unique_ptr<RolePreviewScene> selectScene;
    std::unique_ptr<RolePreviewScene> createScene;
    // One per role, in list order.
    std::vector<RolePreview> previews;
    // "NowRoleImageSet" over the selection scene's texture, empty while released.
    std::string liveImageset;
    CEGUI::Texture* liveTexture = nullptr;
    // The creation characters by table index, 2 * race + sex.
    std::map<int, GameObjectPtr> createPreviews;
    // "CreatRoleImageSet" over the creation scene's texture, empty while released.
    std::string createImageset;
    CEGUI::Texture* createGuiTexture = nullptr;

private:
    // The slot digit of the window that raised the event (0 to 2), or -1.
    static int slotOf(const CEGUI::EventArgs& args);
    bool listed(int number) const;
    void askAboutRole(int position, const char* text,
                      bool (SelectRoleCtrl::*answer)(const CEGUI::EventArgs&));
    // Every role's character hidden.
    void hideRoleCharacters();
    // The role's character alone, shown standing, drawn and copied into its snapshot.
    void takeSnapshot(std::size_t position);
    bool previewsBuilt() const;
};

// What the login screen holds of the role screen: the loaded "SelectRole.layout", its
// controller, the client's item cache, and the sheet it replaced while it shows.
class SelectRoleScreen {
public:
    SelectRoleScreen();
    ~SelectRoleScreen();
    SelectRoleScreen(const SelectRoleScreen&) = delete;
    SelectRoleScreen& operator=(const SelectRoleScreen&) = delete;

    // Makes the role layout the sheet and shows the roles of message 30.
    void show(const DynamicProperty& message);
    // Back to the sheet it replaced, if it is shown; the previews are released.
    void leave();
    void enableCreateOK();
    bool isShown() const { return savedSheet != nullptr; }

    std::unique_ptr<SelectRoleCtrl> ctrl;
    CEGUI::Window* root = nullptr;
    CEGUI::Window* savedSheet = nullptr;
    ItemCache itemCache;
};
