#include "GUICompat.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/TplWindowFactory.h>

#include <map>
#include <utility>
#include <vector>

namespace Kest::GUICompat {

namespace {

const CEGUI::String kAliasKey("Alias");

// Full name -> window, and the names each window was registered under, so that a
// window's names go when the window goes.
struct Registry {
    std::map<CEGUI::String, CEGUI::Window*> byName;
    std::multimap<const CEGUI::Window*, CEGUI::String> byWindow;
    std::map<const CEGUI::Window*, CEGUI::Event::Connection> destructionHooks;
};

// Never destroyed: windows go, and come through here, until the GUI itself goes, which a
// program may leave to its own static objects' destructors after this one's would have run.
Registry& registry()
{
    static Registry* const r = new Registry;
    return *r;
}

bool onWindowDestroyed(const CEGUI::EventArgs& args)
{
    const auto& windowArgs = static_cast<const CEGUI::WindowEventArgs&>(args);
    Registry& r = registry();
    const CEGUI::Window* window = windowArgs.window;
    auto range = r.byWindow.equal_range(window);
    for (auto it = range.first; it != range.second; ++it) {
        auto named = r.byName.find(it->second);
        if (named != r.byName.end() && named->second == window) {
            r.byName.erase(named);
        }
    }
    r.byWindow.erase(range.first, range.second);
    r.destructionHooks.erase(window);
    return false;
}

void registerName(CEGUI::Window* window, const CEGUI::String& name)
{
    Registry& r = registry();
    auto existing = r.byName.find(name);
    if (existing != r.byName.end() && existing->second != window) {
        // A later layout loaded under the same prefix takes the name over.
        auto range = r.byWindow.equal_range(existing->second);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == name) {
                r.byWindow.erase(it);
                break;
            }
        }
    }
    r.byName[name] = window;
    r.byWindow.emplace(window, name);
    if (r.destructionHooks.find(window) == r.destructionHooks.end()) {
        r.destructionHooks[window] = window->subscribeEvent(CEGUI::Window::EventDestructionStarted,
                                                            CEGUI::Event::Subscriber(&onWindowDestroyed));
    }
}

void registerTree(CEGUI::Window* window, const CEGUI::String& name)
{
    registerName(window, name);
    for (size_t i = 0; i < window->getChildCount(); ++i) {
        CEGUI::Window* child = window->getChildAtIdx(i);
        registerTree(child, name + "/" + child->getName());
    }
}

// Windows whose path differs from the full name the game knows them by carry that name in
// the layout as the user string "Alias": a tab control keeps its pages in a pane of its
// own, and a window may sit in a clipping area or under a sibling that its name does not
// mention. The window and its children are registered under it too, after the names their
// paths give, so fullName keeps giving the path.
void registerAliases(CEGUI::Window* window, const CEGUI::String& prefix)
{
    if (window->isUserStringDefined(kAliasKey)) {
        const CEGUI::String& alias = window->getUserString(kAliasKey);
        if (!alias.empty()) {
            registerTree(window, prefix + alias);
        }
    }
    for (size_t i = 0; i < window->getChildCount(); ++i) {
        registerAliases(window->getChildAtIdx(i), prefix);
    }
}

// The older library's single-axis unified properties, which CEGUI 0.8 folds into
// Position and Size.
enum class Axis { None, XPosition, YPosition, Width, Height };

Axis singleAxis(const CEGUI::String& name)
{
    if (name == "UnifiedXPosition") {
        return Axis::XPosition;
    }
    if (name == "UnifiedYPosition") {
        return Axis::YPosition;
    }
    if (name == "UnifiedWidth") {
        return Axis::Width;
    }
    if (name == "UnifiedHeight") {
        return Axis::Height;
    }
    return Axis::None;
}

} // namespace

CEGUI::GUIContext& context()
{
    return CEGUI::System::getSingleton().getDefaultGUIContext();
}

CEGUI::Window* activeSheet()
{
    CEGUI::System* system = CEGUI::System::getSingletonPtr();
    return system ? system->getDefaultGUIContext().getRootWindow() : nullptr;
}

CEGUI::Window* focusedWindow()
{
    CEGUI::Window* sheet = activeSheet();
    return sheet ? sheet->getActiveChild() : nullptr;
}

CEGUI::Window* loadLayout(const CEGUI::String& filename, const CEGUI::String& prefix,
                          const CEGUI::String& resourceGroup, PropertyCallback* callback, void* userData)
{
    CEGUI::Window* root =
        CEGUI::WindowManager::getSingleton().loadLayoutFromFile(filename, resourceGroup, callback, userData);
    if (root) {
        // Copies of one layout may share a parent, whose children need names of their own.
        root->setName(prefix + root->getName());
        registerWindowTree(root, "");
        registerAliases(root, prefix);
    }
    return root;
}

CEGUI::Window* createWindow(const CEGUI::String& type, const CEGUI::String& name, CEGUI::Window* parent)
{
    CEGUI::String own = name;
    if (parent) {
        const CEGUI::String parentPath = fullName(parent) + "/";
        if (name.length() > parentPath.length() && name.compare(0, parentPath.length(), parentPath) == 0) {
            own = name.substr(parentPath.length());
        }
    }
    for (CEGUI::String::size_type i = 0; i < own.length(); ++i) {
        if (own[i] == '/') {
            own[i] = '.';
        }
    }
    CEGUI::Window* window = CEGUI::WindowManager::getSingleton().createWindow(type, own);
    if (parent) {
        try {
            parent->addChild(window);
        } catch (...) {
            CEGUI::WindowManager::getSingleton().destroyWindow(window);
            throw;
        }
    }
    registerName(window, name);
    return window;
}

void registerWindowTree(CEGUI::Window* root, const CEGUI::String& prefix)
{
    registerTree(root, prefix + root->getName());
}

CEGUI::Window* findWindow(const CEGUI::String& name)
{
    if (name.empty()) {
        return nullptr;
    }
    Registry& r = registry();
    auto it = r.byName.find(name);
    if (it != r.byName.end()) {
        return it->second;
    }
    CEGUI::Window* sheet = activeSheet();
    if (!sheet) {
        return nullptr;
    }
    if (sheet->getName() == name) {
        return sheet;
    }
    if (sheet->isChild(name)) {
        return sheet->getChild(name);
    }
    const CEGUI::String sheetPrefix = sheet->getName() + "/";
    if (name.compare(0, sheetPrefix.length(), sheetPrefix) == 0) {
        const CEGUI::String rest = name.substr(sheetPrefix.length());
        if (!rest.empty() && sheet->isChild(rest)) {
            return sheet->getChild(rest);
        }
    }
    return nullptr;
}

CEGUI::Window* getWindow(const CEGUI::String& name)
{
    CEGUI::Window* window = findWindow(name);
    if (!window) {
        CEGUI_THROW(CEGUI::UnknownObjectException("A Window object with the name '" + name +
                                                  "' is not registered with the system."));
    }
    return window;
}

bool isWindowPresent(const CEGUI::String& name)
{
    return findWindow(name) != nullptr;
}

CEGUI::String fullName(const CEGUI::Window* window)
{
    if (!window) {
        return {};
    }
    Registry& r = registry();
    auto it = r.byWindow.find(window);
    if (it != r.byWindow.end()) {
        return it->second;
    }
    const CEGUI::Window* sheet = activeSheet();
    if (window == sheet) {
        return window->getName();
    }
    CEGUI::String path = window->getName();
    for (const CEGUI::Window* p = window->getParent(); p && p != sheet; p = p->getParent()) {
        path = p->getName() + "/" + path;
    }
    return path;
}

namespace {

// CEGUI 0.8.7's item list destroys its content pane once more in its destructor. The pane
// is an automatic child and has gone with the list already, so the window manager finds no
// such window and logs "Attempt to delete Window that does not exist ... double-deletion";
// had a new window taken the pane's address in between, that window would go instead. This
// list notes when its pane is being destroyed and then, going itself, leaves its pane as
// the list itself, which CEGUI's destructor passes over.
class ItemListbox final : public CEGUI::ItemListbox {
public:
    static const CEGUI::String WidgetTypeName;

    ItemListbox(const CEGUI::String& type, const CEGUI::String& name) : CEGUI::ItemListbox(type, name)
    {
        d_pane->subscribeEvent(CEGUI::Window::EventDestructionStarted, [this] {
            paneGone = true;
            return true;
        });
    }
    ~ItemListbox() override
    {
        if (paneGone) {
            d_pane = this;
        }
    }

private:
    bool paneGone = false;
};

const CEGUI::String ItemListbox::WidgetTypeName("Qor/ItemListbox");

} // namespace

void registerWindowTypes()
{
    if (!CEGUI::WindowFactoryManager::getSingleton().isFactoryPresent(ItemListbox::WidgetTypeName)) {
        CEGUI::WindowFactoryManager::addFactory<CEGUI::TplWindowFactory<ItemListbox>>();
    }
}

void clearRegistry()
{
    Registry& r = registry();
    for (auto& hook : r.destructionHooks) {
        hook.second->disconnect();
    }
    r.destructionHooks.clear();
    r.byName.clear();
    r.byWindow.clear();
}

CEGUI::String convertImageReference(const CEGUI::String& reference)
{
    const CEGUI::String setTag = "set:";
    const CEGUI::String imageTag = "image:";
    const size_t setPos = reference.find(setTag);
    const size_t imagePos = reference.find(imageTag);
    if (setPos == CEGUI::String::npos || imagePos == CEGUI::String::npos || imagePos < setPos) {
        return reference;
    }
    const size_t setStart = setPos + setTag.length();
    const size_t setEnd = reference.find_first_of(" \t", setStart);
    CEGUI::String set = reference.substr(
        setStart, (setEnd == CEGUI::String::npos ? imagePos : std::min(setEnd, imagePos)) - setStart);
    const size_t imageStart = imagePos + imageTag.length();
    const size_t imageEnd = reference.find_first_of(" \t", imageStart);
    CEGUI::String image = reference.substr(
        imageStart, imageEnd == CEGUI::String::npos ? CEGUI::String::npos : imageEnd - imageStart);
    if (set.empty() || image.empty()) {
        return reference;
    }
    return set + "/" + image;
}

CEGUI::String convertPropertyName(const CEGUI::String& name)
{
    static const std::map<CEGUI::String, CEGUI::String> names = {
        {"UnifiedAreaRect", "Area"},
        {"UnifiedPosition", "Position"},
        {"UnifiedSize", "Size"},
        {"UnifiedMinSize", "MinSize"},
        {"UnifiedMaxSize", "MaxSize"},
        {"ZOrderChangeEnabled", "ZOrderingEnabled"},
        {"MouseButtonDownAutoRepeat", "MouseAutoRepeatEnabled"},
        {"RiseOnClick", "RiseOnClickEnabled"},
        {"Tooltip", "TooltipText"},
        {"CustomTooltipType", "TooltipType"},
    };
    auto it = names.find(name);
    return it == names.end() ? name : it->second;
}

void setProperty(CEGUI::Window* window, const CEGUI::String& name, const CEGUI::String& value)
{
    switch (singleAxis(name)) {
    case Axis::XPosition:
        window->setXPosition(CEGUI::PropertyHelper<CEGUI::UDim>::fromString(value));
        return;
    case Axis::YPosition:
        window->setYPosition(CEGUI::PropertyHelper<CEGUI::UDim>::fromString(value));
        return;
    case Axis::Width:
        window->setWidth(CEGUI::PropertyHelper<CEGUI::UDim>::fromString(value));
        return;
    case Axis::Height:
        window->setHeight(CEGUI::PropertyHelper<CEGUI::UDim>::fromString(value));
        return;
    case Axis::None:
        break;
    }
    window->setProperty(convertPropertyName(name), convertImageReference(value));
}

CEGUI::String getProperty(const CEGUI::Window* window, const CEGUI::String& name)
{
    using UDimHelper = CEGUI::PropertyHelper<CEGUI::UDim>;
    switch (singleAxis(name)) {
    case Axis::XPosition:
        return UDimHelper::toString(window->getXPosition());
    case Axis::YPosition:
        return UDimHelper::toString(window->getYPosition());
    case Axis::Width:
        return UDimHelper::toString(window->getWidth());
    case Axis::Height:
        return UDimHelper::toString(window->getHeight());
    case Axis::None:
        break;
    }
    return window->getProperty(convertPropertyName(name));
}

CEGUI::BasicImage& defineImage(const CEGUI::String& set, const CEGUI::String& image, CEGUI::Texture& texture,
                               const CEGUI::Rectf& area)
{
    CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
    const CEGUI::String name = set + "/" + image;
    CEGUI::BasicImage* basic = images.isDefined(name)
                                   ? dynamic_cast<CEGUI::BasicImage*>(&images.get(name))
                                   : static_cast<CEGUI::BasicImage*>(&images.create("BasicImage", name));
    if (!basic) {
        CEGUI_THROW(CEGUI::InvalidRequestException("The image '" + name + "' is not a basic image."));
    }
    basic->setTexture(&texture);
    basic->setArea(area);
    basic->setAutoScaled(CEGUI::ASM_Disabled);
    return *basic;
}

namespace {

// The images of the set, by their names ("set/...").
std::vector<CEGUI::String> imagesOf(const CEGUI::String& set)
{
    std::vector<CEGUI::String> names;
    const CEGUI::String head = set + "/";
    CEGUI::ImageManager::ImageIterator it = CEGUI::ImageManager::getSingleton().getIterator();
    for (; !it.isAtEnd(); ++it) {
        const CEGUI::String& name = it.getCurrentKey();
        if (name.compare(0, head.length(), head) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

} // namespace

void retextureImageset(const CEGUI::String& set, CEGUI::Texture& texture)
{
    CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
    const CEGUI::Sizef size = texture.getOriginalDataSize();
    for (const CEGUI::String& name : imagesOf(set)) {
        if (auto* basic = dynamic_cast<CEGUI::BasicImage*>(&images.get(name))) {
            basic->setTexture(&texture);
            basic->setArea(CEGUI::Rectf(CEGUI::Vector2f(0, 0), size));
        }
    }
}

void destroyImageset(const CEGUI::String& set)
{
    CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
    for (const CEGUI::String& name : imagesOf(set)) {
        images.destroy(name);
    }
}

bool isImagesetDefined(const CEGUI::String& set)
{
    return !imagesOf(set).empty();
}

} // namespace Kest::GUICompat
