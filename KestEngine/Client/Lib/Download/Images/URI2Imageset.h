#pragma once

#include "KestSingleton.h"
#include "KestString.h"
#include "MultiThreadDownload.h"

#include <CEGUI/String.h>
#include <OgreTexture.h>

#include <cstdint>
#include <map>
#include <string>

namespace CEGUI {
class BasicImage;
class Image;
class Texture;
} // namespace CEGUI

namespace Kest {

// Web images for the GUI: each URL becomes a GUI image that shows a loading picture at
// once and the downloaded picture when it has arrived. Texts may carry such images as
// "<img>" URL "</img>". Main thread only.
class URI2Imageset : public MultiThreadDownload::Listener, public Singleton<URI2Imageset> {
public:
    URI2Imageset();
    ~URI2Imageset() override;
    URI2Imageset(const URI2Imageset&) = delete;
    URI2Imageset& operator=(const URI2Imageset&) = delete;

    // The image of the URL (its image "1"), made and its download queued on first use;
    // the same image for every later request of the URL in any letter case.
    CEGUI::Image* load(const std::string& url);
    // The property text that shows the URL's image in an image property of a window.
    CEGUI::String toImageProperty(const std::string& url);
    // The text with every "<img>" URL "</img>" replaced by image markup.
    std::string escapeText(const std::string& text);

    void setCachePath(const AString& path) { mCachePath = path; }
    void setMaxSize(unsigned int bytes) { mMaxSize = bytes; }
    void setLoadingPic(Ogre::TexturePtr texture);

    void onBeginDownload(const MultiThreadDownload::DownloadInfo& info) override;
    void onWrite(const MultiThreadDownload::DownloadInfo& info, unsigned int bytes) override;
    void onFinishDownload(const MultiThreadDownload::DownloadInfo& info) override;
    void onDownloadFailed(const MultiThreadDownload::DownloadInfo& info) override;

    // The texture the URL's image shows now (the loading picture until it has arrived);
    // empty for a URL never loaded.
    Ogre::TexturePtr getTexture(const std::string& url) const;
    // The image's name: the lower-cased URL (the set) and "1". Characters that would end
    // the quoted name inside markup ("'", "[", "]", "\") are percent-escaped.
    static std::string imageName(const std::string& key);
    // The cache file of a URL: MD5 of the lower-cased URL in upper-case hex, ".IMG".
    static std::string cacheFileName(const std::string& key);

private:
    struct Entry {
        CEGUI::BasicImage* image = nullptr;
        CEGUI::Texture* guiTexture = nullptr;
        Ogre::TexturePtr texture;
    };

    static std::string lowerKey(const std::string& url);
    Ogre::TexturePtr placeholder();
    // Stops a download that is bigger than allowed and drops what it wrote.
    void dropOversized(const MultiThreadDownload::DownloadInfo& info);

    AString mCachePath = AString("/cache/");
    std::uint32_t mMaxSize = 0;
    Ogre::TexturePtr mLoadingPic;
    Ogre::TexturePtr mBlank; // shown when no loading picture has been set
    std::map<std::string, Entry> mImages;
};

} // namespace Kest
