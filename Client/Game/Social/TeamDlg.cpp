/*
 * Shows the team list in five slots and opens a menu on a right-clicked one. The windows are
 * created by the first complete list, so the portrait handler and hide() do nothing before that. A
 * list sets names and role ids and puts the offline image back in each occupied slot; portrait
 * events then find their slot by the role id stored on its window, so a portrait has to follow the
 * list that names its member. Menu choices leave as events that TeamCtrl turns into requests.
 */
#include "TeamDlg.h"

#include "GUICompat.h"
#include "GUIManager.h"
#include "ItemHelper.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "ProfileGenerator.h"
#include "RightClickMenu.h"
#include "WindowUtils.h"
#include "WordFilter.h"

#include <CEGUI/CEGUI.h>

#include <cstdlib>

const char* const TeamDlg::kLayout = "Team.layout";
const char* const TeamDlg::kRootName = "TeamRoot";
const char* const TeamDlg::kOfflineImage = "set:qorDefaultSpec image:OfflineTeamMbr";
const char* const TeamDlg::kMenuId = "TeamMenu";

namespace {

std::string slotName(int number)
{
    return std::string(TeamDlg::kRootName) + "/Slot" + std::to_string(number);
}

std::string roleKey(int number)
{
    return "Role" + std::to_string(number);
}

} // namespace

TeamDlg::TeamDlg()
{
    subscribeEvent("UI_TEAM_SHOW", &TeamDlg::onTeamShow);
    subscribeEvent("UI_TEAM_MEMBER_AVATER", &TeamDlg::onMemberAvatar);
}

// load() took the window out of its parent's ownership, so it is destroyed here, unless the window
// manager is already gone.
TeamDlg::~TeamDlg()
{
    if (root && CEGUI::WindowManager::getSingletonPtr()) {
        CEGUI::WindowManager::getSingleton().destroyWindow(root);
    }
}

void TeamDlg::load()
{
    // The layout is built once; later lists find root set. Without a CEGUI system root stays null,
    // and onTeamShow gives up after this call.
    if (root || !CEGUI::System::getSingletonPtr()) {
        return;
    }
    root = loadLayout(kLayout);
    root->setDestroyedByParent(false);
    if (CEGUI::Window* parent = mainScreenRootWindow()) {
        parent->addChild(root);
    }
    leaderMarker = Kest::GUICompat::getWindow(std::string(kRootName) + "/TeamLeader");
    leaderMarker->hide();
    for (int i = 1; i <= kSlots; ++i) {
        slots[i - 1] = Kest::GUICompat::getWindow(slotName(i));
        slotImages[i - 1] = Kest::GUICompat::getWindow(slotName(i) + "/Img");
        slots[i - 1]->hide();
        Kest::GUIManager::subscribeEventIfObjectExist(
            slotName(i), CEGUI::Window::EventMouseClick,
            CEGUI::Event::Subscriber(&TeamDlg::onSlotClicked, this));
    }
}

int TeamDlg::onTeamShow(const std::string& name, const DynamicProperty& args)
{
    // A list that lacks a slot's fields says nothing sure about any slot: it is dropped whole.
    for (int i = 1; i <= kSlots; ++i) {
        // The key strings are temporaries that live until the whole condition has been evaluated,
        // so the c_str() pointers hold during the call.
        if (!MessageFields::accept(name, args,
                                   {{roleKey(i).c_str(), MessageFields::Number},
                                    {(roleKey(i) + "Name").c_str(), MessageFields::String}})) {
            return 0;
        }
    }
    load();
    if (!root) {
        return 0;
    }
    for (int i = 1; i <= kSlots; ++i) {
        const double id = MessageFields::number(args, roleKey(i));
        CEGUI::Window* slot = slots[i - 1];
        // Set for empty slots too, so that a former member's name does not linger in the tooltip.
        slot->setTooltipText(utf8ToCEGUIString(escapeChatText(args.get(roleKey(i) + "Name").getString())));
        if (id > 0) {
            slot->show();
            setImageProperty(slotImages[i - 1], "Image", kOfflineImage);
            // Stored as numberText writes it. onMemberAvatar formats its id the same way, so
            // comparing the two strings compares the ids.
            slot->setUserString("RoleID", ItemHelper::numberText(id));
        } else {
            slot->hide();
            slot->setUserString("RoleID", "0");
        }
    }
    leaderMarker->show();
    root->show();
    return 0;
}

int TeamDlg::onMemberAvatar(const std::string& name, const DynamicProperty& args)
{
    if (!root) {
        return 0;
    }
    if (!MessageFields::accept(
            name, args, {{"RoleID", MessageFields::Number}, {"Avatar", MessageFields::String, true}})) {
        return 0;
    }
    std::string image = kOfflineImage;
    if (args.isExist("Avatar")) {
        // The description is binary and may contain zero bytes, so its length is taken from size()
        // and not from a terminator.
        const std::string bytes = args.get("Avatar").getString();
        ProfileGenerator* portraits = ProfileGenerator::current();
        // A description that cannot be read or drawn leaves the slots as they are.
        try {
            DynamicProperty description;
            description.unmarshalingByteArray(bytes.data(), bytes.size());
            if (!portraits) {
                throw std::runtime_error("there is no portrait generator");
            }
            image = portraits->getPortrait(description, false) + "_icon";
        } catch (const std::exception& e) {
            MessageFields::logDropped(name, args, std::string("the portrait: ") + e.what());
            return 0;
        }
    }
    const CEGUI::String id = ItemHelper::numberText(MessageFields::number(args, "RoleID"));
    for (int i = 0; i < kSlots; ++i) {
        if (slots[i]->isUserStringDefined("RoleID") && slots[i]->getUserString("RoleID") == id) {
            slots[i]->show();
            setImageProperty(slotImages[i], "Image", image);
        }
    }
    return 0;
}

bool TeamDlg::onSlotClicked(const CEGUI::EventArgs& args)
{
    // The cast relies on EventMouseClick, the only event this handler is subscribed to, delivering
    // MouseEventArgs.
    const auto& mouse = static_cast<const CEGUI::MouseEventArgs&>(args);
    RightClickMenu* menu = RightClickMenu::getSingletonPtr();
    if (mouse.button != CEGUI::RightButton || !menu) {
        return true;
    }
    menu->beginMenu(kMenuId, false);
    menu->addItem(getText("UI_KICK_MEMBER").toUtf8(), "Do_TeamKickMember", "");
    menu->addItem(getText("UI_EXIT_TEAM").toUtf8(), "Do_TeamExit", "");
    // The slot number is read from the window's name. For "TeamRoot/Slot3" atof reads 3, and for
    // "TeamRoot/Slot3/Img" it stops at the slash and gives 3 as well; a name without the prefix
    // gives 0.
    const std::string clicked = ceguiStringToUtf8(Kest::GUICompat::fullName(mouse.window));
    const std::string head = std::string(kRootName) + "/Slot";
    const double number =
        clicked.compare(0, head.size(), head) == 0 ? std::atof(clicked.c_str() + head.size()) : 0.0;
    // A fresh bag drops what an earlier menu left behind. Kicking needs SlotID, while
    // TeamCtrl::onExit reads nothing from its bag.
    menu->context = DynamicProperty();
    menu->context.set("SlotID", PropertyValue(number));
    menu->popup(mouse, false, 0.0f, 0.0f);
    return true;
}

void TeamDlg::hide()
{
    if (root) {
        root->hide();
    }
}
