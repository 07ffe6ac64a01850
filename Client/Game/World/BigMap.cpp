/*
 * Turns positions in world units into places on a scaled picture of the scene, and clicks on that
 * picture back into world units. Events are heard from construction on, but setup has to run
 * first: it loads the windows and sets the world, picture and view sizes on which scaling and
 * scrolling rest. Markers then come in through addMarker and are moved by position events that
 * carry their id. The own character's last place is kept as fractions of the world, and the view
 * is centred on it when the window opens.
 */
#include "BigMap.h"

#include "BigMapPlayerCharacter.h"
#include "EngineLog.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GameEntity.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "TerraSceneManager.h"
#include "WindowUtils.h"
#include "WordFilter.h"
#include "WorldScene.h"

#include <CEGUI/CEGUI.h>

namespace {

constexpr const char* kMouseListener = "BigMapUIMouse";
constexpr const char* kRoot = "BigMapRoot";
// The frame around the picture: borders and the title bar.
constexpr float kFrameWidth = 22.0f;
constexpr float kFrameHeight = 42.0f;
// A picture at most this high fits the frame without scrolling.
constexpr float kUnscrolledHeight = 512.0f;

CEGUI::UDim pixels(float value)
{
    return CEGUI::UDim(0.0f, value);
}

} // namespace

BigMap::BigMap()
{
    subscribeEvent("UI_Show_BigMap", &BigMap::onShowBigMap);
    subscribeEvent("UI_ChangeBigMapPos", &BigMap::onChangeBigMapPos);
    if (Kest::InputManager* input = Kest::InputManager::getSingletonPtr()) {
        input->addMouseListener(this, kMouseListener, true);
    }
}

BigMap::~BigMap()
{
    if (Kest::InputManager* input = Kest::InputManager::getSingletonPtr()) {
        input->removeMouseListener(this);
    }
    // Markers go first: each destroys its own window, which hangs below root. Destroying root
    // before them would take those windows along and leave the markers with dangling pointers.
    markers.clear();
    if (root) {
        if (CEGUI::Window* parent = root->getParent()) {
            parent->removeChild(root);
        }
        CEGUI::WindowManager::getSingleton().destroyWindow(root);
    }
}

void BigMap::initLayout(const std::string& shownMapName)
{
    // A later setup reuses the windows, so no handler is subscribed twice.
    if (root) {
        return;
    }
    root = loadLayout("BigMap.layout");
    // The picture sits in its clipping area and the move marker on the picture, so that
    // both scroll together; the layout gives them the names the rest of the game knows.
    map = root->getChild("Container/Map");
    CEGUI::Window* logo = map->getChild("MoveLogoMap");
    root->setUsingAutoRenderingSurface(false);
    // The destructor destroys root itself, so the main screen must not do so when it goes.
    root->setDestroyedByParent(false);
    root->hide();
    root->setText(toCEGUIString(getText("UI_BIG_MAP_TITLE")) + utf8ToCEGUIString(shownMapName));
    moveLogo = logo;
    moveLogo->hide();
    // Clicks on the move marker go through to the picture beneath, so a new target can be chosen
    // right there.
    moveLogo->setMousePassThroughEnabled(true);
    subscribeEvent("Logic_Entity_Stoped", &BigMap::onEntityStopped);
    Kest::GUIManager::subscribeEventIfObjectExist(kRoot, CEGUI::Window::EventActivated,
                                                  CEGUI::Event::Subscriber(&BigMap::onActivated, this));
    Kest::GUIManager::subscribeEventIfObjectExist(kRoot, CEGUI::FrameWindow::EventCloseClicked,
                                                  CEGUI::Event::Subscriber(&BigMap::onCloseClicked, this));
    Kest::GUIManager::subscribeEventIfObjectExist("BigMapRoot/Map", CEGUI::Window::EventMouseClick,
                                                  CEGUI::Event::Subscriber(&BigMap::onMapClicked, this));
    map->subscribeEvent(CEGUI::Window::EventMouseButtonDown,
                        CEGUI::Event::Subscriber(&BigMap::onMapMouseDown, this));
    if (CEGUI::Window* parent = mainScreenRootWindow()) {
        parent->addChild(root);
    }
}

// One floor tile is 64 units and one unit 0.1875 pixels: a floor 100 tiles wide makes 6400 units,
// a picture of 1200 pixels and a window of 1222.
void BigMap::setup(const std::string& mapName, const std::string& shownMapName)
{
    initLayout(shownMapName);
    const std::string set = "BigMap_" + mapName;
    CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
    const CEGUI::String image = utf8ToCEGUIString(set + "/map");
    if (!images.isDefined(image)) {
        try {
            images.loadImageset(utf8ToCEGUIString(set + ".imageset"));
        } catch (const std::exception& e) {
            // A city without its picture shows the markers on an empty frame. The rendering
            // library's resource lookup raises its own exceptions through the GUI's.
            Kest::engineLog("BigMap: no picture for " + mapName + ": " + e.what());
        }
    }
    setImageProperty(map, "Image", set + "/map");
    // Without a scene the sizes keep their former values, zero at first, and with zero
    // onChangeBigMapPos places nothing.
    if (Kest::TerraSceneManager* scene = WorldScene::engineScene()) {
        worldWidth = scene->mFloor.Width() * kTileUnits;
        worldHeight = scene->mFloor.Height() * kTileUnits;
    }
    mapWidth = static_cast<float>(worldWidth * kPixelsPerUnit);
    mapHeight = static_cast<float>(worldHeight * kPixelsPerUnit);
    const CEGUI::USize size(pixels(mapWidth), pixels(mapHeight));
    // The maximum is set before the size, because the GUI clamps a size to the maximum in force.
    map->setMaxSize(size);
    map->setSize(size);
    root->setWidth(pixels(mapWidth + kFrameWidth));
    // Asking for an undefined image throws, hence the order of the two tests. With a taller
    // picture the window keeps its height and the picture is scrolled.
    if (images.isDefined(image) && images.get(image).getRenderedSize().d_height <= kUnscrolledHeight) {
        root->setHeight(pixels(mapHeight + kFrameHeight));
    }
    // Read after the window has its new size, which the container may follow; the scrolling limits
    // are worked out from these values.
    const CEGUI::Sizef view = root->getChild("Container")->getPixelSize();
    viewWidth = view.d_width;
    viewHeight = view.d_height;
    const CEGUI::Sizef own = root->getPixelSize();
    root->setPosition(
        CEGUI::UVector2(CEGUI::UDim(0.5f, -own.d_width * 0.5f), CEGUI::UDim(0.5f, -own.d_height * 0.5f)));
}

// Call it after setup, which creates the picture window the markers are attached to. The own name
// has to be changed before the marker is made, since the marker takes its title from it and does
// not escape it again.
void BigMap::addMarker(GameEntity& entity, bool own)
{
    if (own) {
        ownId = entity.getID();
        // Only the name changes, to the map's colour before the player's own name, which
        // shows as written: the server's properties stay as they came, and the observers
        // that follow them (the state panel among them) hear of nothing else.
        entity.setName("[colour='FF00FFD8']" + escapeChatText(entity.getName()));
        entity.notify(GameEntity::NameChanged);
    }
    if (markers.find(entity.getID()) == markers.end()) {
        markers[entity.getID()] = std::make_unique<BigMapPlayerCharacter>(map, entity, own);
    }
}

const BigMapPlayerCharacter* BigMap::getMarker(std::int64_t id) const
{
    const auto found = markers.find(id);
    return found == markers.end() ? nullptr : found->second.get();
}

int BigMap::onShowBigMap(const std::string&, const DynamicProperty&)
{
    if (!root) {
        return -1;
    }
    if (root->isVisible()) {
        root->hide();
        return 0;
    }
    root->show();
    root->activate();
    closeWindowStack.push_back(root->getName());
    centreOnPlayer();
    return 0;
}

// Puts the player's height in the middle of the view, then limits the offset to between 0 and the
// view height less the picture's. With a picture 1200 high and a view of 512, a player at half
// height gives -(600 - 256) = -344; at a tenth, 136 becomes 0; at 0.95, -884 becomes -688. The
// horizontal offset goes back to 0.
void BigMap::centreOnPlayer()
{
    if (ownId == 0) {
        return;
    }
    float y = -(mapHeight * static_cast<float>(ownFractionY) - viewHeight * 0.5f);
    if (y > 0.0f) {
        y = 0.0f;
    }
    if (y < -(mapHeight - viewHeight)) {
        y = -(mapHeight - viewHeight);
    }
    map->setPosition(CEGUI::UVector2(pixels(0.0f), pixels(y)));
}

int BigMap::onChangeBigMapPos(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(
            name, args,
            {{"id", MessageFields::Int}, {"x", MessageFields::Number}, {"y", MessageFields::Number}})) {
        return 0;
    }
    // Before the floor is known there is no map to place anything on.
    if (worldWidth <= 0.0 || worldHeight <= 0.0) {
        return 0;
    }
    const std::int64_t id = args.get("id").getInteger();
    const double x = MessageFields::number(args, "x");
    const double y = MessageFields::number(args, "y");
    // A mark stands on the map or nowhere: a place past its edges (or no number) would put
    // the window where no float of the GUI holds it.
    if (!(x >= 0.0 && x <= worldWidth && y >= 0.0 && y <= worldHeight)) {
        MessageFields::logDropped(name, args, "the place is outside the map");
        return 0;
    }
    const double fx = x / worldWidth;
    const double fy = y / worldHeight;
    const auto found = markers.find(id);
    if (found != markers.end() && found->second->getWindow()) {
        // Every walking entity moves its marker each frame, shown map or not: the area goes
        // in as numbers, not as a property text to print and parse again.
        const float left = static_cast<float>(fx);
        const float top = static_cast<float>(fy);
        // The fraction places the marker's centre and the offsets span 100 by 48 pixels around it:
        // at 1600 of 6400 units, 0.25 of a picture 1200 wide, it reaches from 250 to 350.
        found->second->getWindow()->setArea(CEGUI::URect(CEGUI::UDim(left, -50.0f), CEGUI::UDim(top, -24.0f),
                                                         CEGUI::UDim(left, 50.0f), CEGUI::UDim(top, 24.0f)));
    }
    // Kept even when the marker has no window, for centreOnPlayer at the next opening.
    if (id == ownId) {
        ownFractionX = fx;
        ownFractionY = fy;
    }
    return 0;
}

// The key here is "ID", in the position event "id". Other entities stop too, and their stops must
// leave the own move marker standing.
int BigMap::onEntityStopped(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"ID", MessageFields::Int}})) {
        return 0;
    }
    if (moveLogo && args.get("ID").getInteger() == ownId) {
        moveLogo->hide();
    }
    return 0;
}

bool BigMap::onActivated(const CEGUI::EventArgs&)
{
    closeWindowStack.push_back(root->getName());
    return true;
}

bool BigMap::onCloseClicked(const CEGUI::EventArgs&)
{
    if (root) {
        root->hide();
    }
    return true;
}

bool BigMap::onMapClicked(const CEGUI::EventArgs& args)
{
    const auto& mouse = static_cast<const CEGUI::MouseEventArgs&>(args);
    if (mouse.button != CEGUI::LeftButton) {
        return true;
    }
    // Coordinates relative to the picture window already account for how far it is scrolled.
    const float px = CEGUI::CoordConverter::screenToWindowX(*map, mouse.position.d_x);
    const float py = CEGUI::CoordConverter::screenToWindowY(*map, mouse.position.d_y);
    const CEGUI::Sizef size = map->getPixelSize();
    if (size.d_width <= 0.0f || size.d_height <= 0.0f) {
        return true;
    }
    DynamicProperty move;
    // The reverse of onChangeBigMapPos: a click at 300 of 1200 pixels in a world of 6400 units
    // asks for 1600.
    move.set("wx", PropertyValue(px / size.d_width * worldWidth));
    move.set("wy", PropertyValue(py / size.d_height * worldHeight));
    if (EventManager* events = getEventManager()) {
        events->fireEvent("Move", move);
    }
    // The shift lays the point 13 pixels from the marker's left and 22 from its top on the click.
    // The marker then stays until onEntityStopped hides it.
    moveLogo->setPosition(CEGUI::UVector2(pixels(px - 13.0f), pixels(py - 22.0f)));
    moveLogo->show();
    return true;
}

// A drag starts only on the picture, but its movement and end come from the mouse listener, so it
// goes on when the cursor leaves the picture and ends when whichever button is released.
bool BigMap::onMapMouseDown(const CEGUI::EventArgs& args)
{
    if (static_cast<const CEGUI::MouseEventArgs&>(args).button == CEGUI::RightButton) {
        dragging = true;
    }
    return true;
}

Kest::InputResult BigMap::mouseMoved(const OIS::MouseEvent& e)
{
    if (!dragging || !map) {
        return Kest::InputResult::NotHandled;
    }
    const CEGUI::UVector2 position = map->getPosition();
    float x = position.d_x.d_offset + static_cast<float>(e.state.X.rel);
    float y = position.d_y.d_offset + static_cast<float>(e.state.Y.rel);
    // Both offsets stay between 0 and the view size less the picture's: 1200 pixels in a view of
    // 800 scroll from 0 to -400.
    if (x > 0.0f) {
        x = 0.0f;
    }
    if (x < -(mapWidth - viewWidth)) {
        x = -(mapWidth - viewWidth);
    }
    if (y > 0.0f) {
        y = 0.0f;
    }
    if (y < -(mapHeight - viewHeight)) {
        y = -(mapHeight - viewHeight);
    }
    map->setPosition(CEGUI::UVector2(pixels(x), pixels(y)));
    return Kest::InputResult::NotHandled;
}

Kest::InputResult BigMap::mousePressed(const OIS::MouseEvent&, OIS::MouseButtonID)
{
    return Kest::InputResult::NotHandled;
}

Kest::InputResult BigMap::mouseReleased(const OIS::MouseEvent&, OIS::MouseButtonID)
{
    dragging = false;
    return Kest::InputResult::NotHandled;
}

Kest::InputResult BigMap::mouseDoubleClicked(const OIS::MouseEvent&, OIS::MouseButtonID)
{
    return Kest::InputResult::NotHandled;
}
