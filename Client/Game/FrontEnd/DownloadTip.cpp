/*
 * Keeps the GUI in step with picture files that arrive while the client runs. When a download
 * finishes, a listener turns the task's file name into a picture name, and refreshImagesetsOf
 * searches the image set files for sets built on that picture and loads their textures again in
 * place. DownloadTip also turns speed reports into a small window with a spinning wheel and moves
 * it to whichever sheet is the root. It takes the manager's global listener slot when built and
 * clears it on destruction only if it still holds it.
 */
#include "DownloadTip.h"

#include "GUICompat.h"
#include "GUIManager.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Texture.h>
#include <OgreResourceGroupManager.h>
#include <OgreTexture.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cwchar>
#include <map>

namespace {

// The lambda takes unsigned char because std::tolower is undefined for the negative values that a
// plain char can give for bytes above 127.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The set's name and picture file from the opening element of an image set file.
void readImagesetHeader(const std::string& xml, std::string& set, std::string& picture)
{
    // Without a complete opening tag both outputs stay as the caller passed them;
    // refreshImagesetsOf passes empty strings and skips such a file.
    const std::size_t open = xml.find("<Imageset");
    const std::size_t close = open == std::string::npos ? std::string::npos : xml.find('>', open);
    if (close == std::string::npos) {
        return;
    }
    std::string element = xml.substr(open, close - open);
    // Attributes may be parted by tabs or line breaks. With these turned into spaces, the search
    // below can rely on one space before each attribute name.
    std::replace_if(
        element.begin(), element.end(),
        [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }, ' ');
    auto attribute = [&element](const char* name) {
        // The leading space keeps a name from matching the tail of a longer attribute: without it,
        // "name" would also be found inside "typename".
        const std::string key = std::string(" ") + name + "=\"";
        const std::size_t at = element.find(key);
        if (at == std::string::npos) {
            return std::string();
        }
        const std::size_t begin = at + key.size();
        const std::size_t end = element.find('"', begin);
        return end == std::string::npos ? std::string() : element.substr(begin, end - begin);
    };
    set = attribute("name");
    picture = attribute("imagefile");
}

bool hideTip(CEGUI::Window* tip, CEGUI::AnimationInstance* wheel)
{
    if (tip) {
        tip->hide();
    }
    if (wheel) {
        wheel->stop();
    }
    return true;
}

} // namespace

std::string downloadedPictureName(const Kest::AString& taskFileName)
{
    std::wstring name = taskFileName.toLower().getWString();
    // Cuts the last three characters: "Login.TGA.gz" becomes "login.tga". A shorter name becomes
    // empty, which refreshImagesetsOf rejects.
    name.resize(name.size() >= 3 ? name.size() - 3 : 0);
    return Kest::AString(name).getString();
}

int refreshImagesetsOf(const std::string& pictureName, const std::vector<const char*>& patterns)
{
    const Kest::AString name(pictureName);
    // The pattern test runs before any file is opened, so a download of another kind costs no
    // search. With "*.tga" alone, "login.tga" goes on and "login.png" returns 0, as does an empty
    // pattern list.
    if (pictureName.empty() || std::none_of(patterns.begin(), patterns.end(), [&name](const char* p) {
            return name.wildcardMatch(Kest::AString(p));
        })) {
        return 0;
    }
    if (!CEGUI::ImageManager::getSingletonPtr()) {
        return 0;
    }
    // A loaded texture does not keep its file's name, the image set files do: each names
    // its set (the texture's name) and its picture file.
    CEGUI::Renderer* renderer = CEGUI::System::getSingleton().getRenderer();
    // Keyed by texture, so a set found in several resource groups is loaded and counted once.
    std::map<CEGUI::OgreTexture*, std::string> textures;
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    for (const std::string& group : groups.getResourceGroups()) {
        Ogre::StringVectorPtr files = groups.findResourceNames(group, "*.imageset");
        for (const std::string& file : *files) {
            std::string set;
            std::string picture;
            try {
                readImagesetHeader(groups.openResource(file, group)->getAsString(), set, picture);
            } catch (const std::exception&) {
                // One unreadable image set must not keep the others from being refreshed.
                continue;
            }
            // pictureName is in lower case already, so only the file's side is converted. The
            // texture test has to come before getTexture, which throws for an unknown name.
            if (set.empty() || lower(picture) != pictureName || !renderer->isTextureDefined(set)) {
                continue;
            }
            if (auto* texture = dynamic_cast<CEGUI::OgreTexture*>(&renderer->getTexture(set))) {
                textures.emplace(texture, picture);
            }
        }
    }
    for (const auto& [texture, file] : textures) {
        try {
            texture->loadFromFile(file, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
        } catch (const std::exception&) {
            // The picture stays as it was; the next arrival tries again.
        }
    }
    // Cached rendering still shows the old picture, so it is thrown away, but only when some
    // texture matched.
    if (!textures.empty()) {
        if (Kest::GUIManager* gui = Kest::GUIManager::getSingletonPtr()) {
            gui->windowMovedOrResized();
        }
        CEGUI::System::getSingleton().invalidateAllCachedRendering();
    }
    return static_cast<int>(textures.size());
}

void BeforDownloadTipClass::onFinishTask(const Kest::MultiThreadDownload::DownloadInfo& task)
{
    refreshImagesetsOf(downloadedPictureName(task.fileName), {"*.tga"});
}

DownloadTip::DownloadTip()
{
    // The window comes first: onSpeed uses tipWindow and infoLabel without a null test, so both
    // must exist before the listener is set.
    createWindow();
    Kest::MultiThreadDownload::getSingleton().setGlobalListener(this);
}

DownloadTip::~DownloadTip()
{
    if (Kest::MultiThreadDownload* downloads = Kest::MultiThreadDownload::getSingletonPtr()) {
        if (downloads->getGlobalListener() == this) {
            downloads->setGlobalListener(nullptr);
        }
    }
    if (wheel && CEGUI::AnimationManager::getSingletonPtr()) {
        CEGUI::AnimationManager::getSingleton().destroyAnimationInstance(wheel);
    }
    if (tipWindow && CEGUI::WindowManager::getSingletonPtr()) {
        CEGUI::WindowManager::getSingleton().destroyWindow(tipWindow);
    }
}

void DownloadTip::createWindow()
{
    if (tipWindow) {
        return;
    }
    tipWindow = loadLayout("DownloadingTip.layout");
    // The tip lies over other windows, so it and its parts let mouse input through to them.
    tipWindow->setMousePassThroughEnabled(true);
    infoLabel = Kest::GUICompat::getWindow("Downloading/labInfo");
    infoLabel->setMousePassThroughEnabled(true);
    CEGUI::Window* working = Kest::GUICompat::getWindow("Downloading/imgWorking");
    working->setMousePassThroughEnabled(true);
    // The tip moves from sheet to sheet and outlives each of them.
    tipWindow->setDestroyedByParent(false);
    tipWindow->hide();
    CEGUI::AnimationManager& animations = CEGUI::AnimationManager::getSingleton();
    if (animations.isAnimationPresent("LoadingWheel")) {
        wheel = animations.instantiateAnimation("LoadingWheel");
        wheel->setTargetWindow(working);
        wheel->stop();
    }
}

std::wstring DownloadTip::speedLine(double kilobytesPerSecond)
{
    wchar_t speed[128];
    std::swprintf(speed, 128, L" [font='QOR_Num10']%.2f[font='DroidSansFallback10']K/s...",
                  kilobytesPerSecond);
    return getText("UI_INGAME_UPDATE").getWString() + speed;
}

void DownloadTip::onSpeed(double kilobytesPerSecond, unsigned int)
{
    // Written as a negation so that NaN hides the tip too, along with zero and negative speeds.
    if (!(kilobytesPerSecond > 0.0)) {
        hideTip(tipWindow, wheel);
        return;
    }
    CEGUI::Window* sheet = CEGUI::System::getSingleton().getDefaultGUIContext().getRootWindow();
    // The root sheet may have changed since the last report. Without a sheet the tip stays where
    // it was.
    if (sheet && tipWindow->getParent() != sheet) {
        if (tipWindow->getParent()) {
            tipWindow->getParent()->removeChild(tipWindow);
        }
        sheet->addChild(tipWindow);
    }
    infoLabel->setText(toCEGUIString(Kest::AString(speedLine(kilobytesPerSecond))));
    tipWindow->show();
    if (wheel) {
        wheel->start(true);
    }
}

void DownloadTip::onFinishAll()
{
    hideTip(tipWindow, wheel);
}

void DownloadTip::onFinishTask(const Kest::MultiThreadDownload::DownloadInfo& task)
{
    refreshImagesetsOf(downloadedPictureName(task.fileName), {"*.tga", "*.png", "*.jpg"});
}
