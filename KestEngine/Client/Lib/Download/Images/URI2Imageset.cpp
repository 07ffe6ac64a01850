#include "URI2Imageset.h"

#include "GUICompat.h"
#include "GUIManager.h"
#include "KestUtil.h"

#include <CEGUI/BasicImage.h>
#include <CEGUI/GUIContext.h>
#include <CEGUI/ImageManager.h>
#include <CEGUI/PropertyHelper.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <CEGUI/RendererModules/Ogre/Texture.h>
#include <CEGUI/System.h>
#include <CEGUI/Window.h>
#include <OgreDataStream.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreImage.h>
#include <OgreResourceGroupManager.h>
#include <OgreTextureManager.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace Kest {

namespace {

// Resource group of the textures made here. The constructor creates it when it is not there yet,
// which has to happen before placeholder or onFinishDownload create a texture in it.
const char* const kGroup = "URL";
const char* const kBlankName = "URI2Imageset.blank";

bool isPowerOfTwo(std::uint32_t v)
{
    // A power of two has a single bit set, and taking away one clears it: 64 & 63 is 0, but 96 &
    // 95 is 64. Zero would pass that test too, so it is ruled out first.
    return v != 0 && (v & (v - 1)) == 0;
}

// The picture's format from its first bytes. The rendering library's STBI codec cannot
// tell formats apart by content, so the common ones are named here; anything else is
// left to the library's own detection.
std::string formatOf(std::istream& in)
{
    // Filled with zeros so that a file shorter than four bytes is compared against known values.
    unsigned char magic[4] = {0, 0, 0, 0};
    in.read(reinterpret_cast<char*>(magic), sizeof magic);
    // A short read leaves the stream in a failed state, in which seekg would do nothing. The
    // decoder needs the stream back at the first byte.
    in.clear();
    in.seekg(0);
    if (magic[0] == 0x89 && magic[1] == 'P' && magic[2] == 'N' && magic[3] == 'G')
        return "png";
    if (magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF)
        return "jpg";
    if (magic[0] == 'G' && magic[1] == 'I' && magic[2] == 'F' && magic[3] == '8')
        return "gif";
    if (magic[0] == 'B' && magic[1] == 'M')
        return "bmp";
    if (magic[0] == 'D' && magic[1] == 'D' && magic[2] == 'S' && magic[3] == ' ')
        return "dds";
    if (magic[0] == '8' && magic[1] == 'B' && magic[2] == 'P' && magic[3] == 'S')
        return "psd";
    return std::string();
}

void deleteFile(const AString& path)
{
    // The result of the removal is ignored: a file that was never written is no error here.
    if (!path.empty())
        std::remove(path.getString().c_str());
}

} // namespace

URI2Imageset::URI2Imageset()
{
    if (!OgreHelper::groupExists(kGroup))
        Ogre::ResourceGroupManager::getSingleton().createResourceGroup(kGroup);
}

URI2Imageset::~URI2Imageset()
{
    // The images stay with the GUI library; only our references go.
    for (auto& entry : mImages)
        entry.second.texture.reset();
    mLoadingPic.reset();
    mBlank.reset();
}

std::string URI2Imageset::lowerKey(const std::string& url)
{
    // Lower-cases the whole URL, path included, so two URLs that differ only in letter case share
    // one entry, one image and one cache file.
    AString key(url);
    key.makeLower();
    return key.getString();
}

std::string URI2Imageset::imageName(const std::string& key)
{
    // For example, the key "a[1].png" gives "a%5B1%5D.png/1". The same function names the image in
    // load and in the markup of escapeText, so the two always agree.
    std::string name;
    for (char c : key) {
        switch (c) {
        case '\'':
            name += "%27";
            break;
        case '[':
            name += "%5B";
            break;
        case ']':
            name += "%5D";
            break;
        case '\\':
            name += "%5C";
            break;
        default:
            name += c;
        }
    }
    return name + "/1";
}

std::string URI2Imageset::cacheFileName(const std::string& key)
{
    // The digest text holds only hex digits, so slashes and other special characters of a URL
    // never reach the file system. The caller passes the lower-cased key; another spelling would
    // give another file.
    unsigned char digest[16];
    md5Digest(key.data(), key.size(), digest);
    return md5ToHex(digest) + ".IMG";
}

Ogre::TexturePtr URI2Imageset::placeholder()
{
    // The client's loading picture goes before the blank pixel. mBlank is kept once made, because
    // setLoadingPic recognises images on the blank by comparing with it.
    if (mLoadingPic)
        return mLoadingPic;
    if (!mBlank) {
        // A single transparent pixel until the client gives its loading picture.
        Ogre::TextureManager& textures = Ogre::TextureManager::getSingleton();
        // A texture of this name may still be in the manager from an earlier object of this class;
        // creating it again under the same name would fail.
        mBlank = textures.getByName(kBlankName, kGroup);
        if (!mBlank) {
            mBlank = textures.createManual(kBlankName, kGroup, Ogre::TEX_TYPE_2D, 1, 1, 0, Ogre::PF_A8R8G8B8);
            // All bits zero means alpha zero in this format, hence a transparent pixel.
            std::uint32_t pixel = 0;
            mBlank->getBuffer()->blitFromMemory(Ogre::PixelBox(1, 1, 1, Ogre::PF_A8R8G8B8, &pixel));
        }
    }
    return mBlank;
}

void URI2Imageset::setLoadingPic(Ogre::TexturePtr texture)
{
    // An empty texture is accepted: later images then fall back to the blank pixel, and existing
    // ones keep what they show.
    mLoadingPic = texture;
    if (!mLoadingPic)
        return;
    // Images still on the blank stand-in show the loading picture from now on.
    for (auto& entry : mImages) {
        Entry& e = entry.second;
        // Only images on the blank are changed. One that already shows its own picture or an
        // earlier loading picture is left as it is.
        if (mBlank && e.texture == mBlank) {
            e.texture = mLoadingPic;
            static_cast<CEGUI::OgreTexture*>(e.guiTexture)->setOgreTexture(mLoadingPic);
            // The area is in pixels of the texture, so it has to grow from the blank's 1 by 1 to
            // the size of the new picture.
            e.image->setArea(CEGUI::Rectf(0, 0, static_cast<float>(mLoadingPic->getWidth()),
                                          static_cast<float>(mLoadingPic->getHeight())));
        }
    }
}

CEGUI::Image* URI2Imageset::load(const std::string& url)
{
    // The key serves the tables and names, while the download below uses the URL as given, because
    // servers may tell upper from lower case in a path.
    const std::string key = lowerKey(url);
    auto found = mImages.find(key);
    if (found != mImages.end())
        return found->second.image;

    Entry e;
    e.texture = placeholder();
    CEGUI::OgreRenderer* renderer = GUIManager::getSingleton().getRenderer();
    const CEGUI::String textureName(key);
    // The destructor leaves images and textures with the GUI library, so a name can be defined
    // although mImages doesn't know it. Creating a second one under that name would fail, so the
    // old one goes first.
    if (renderer->isTextureDefined(textureName))
        renderer->destroyTexture(textureName);
    e.guiTexture = &renderer->createTexture(textureName, e.texture);

    CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
    const CEGUI::String name(imageName(key));
    if (images.isDefined(name))
        images.destroy(name);
    e.image = static_cast<CEGUI::BasicImage*>(&images.create("BasicImage", name));
    e.image->setTexture(e.guiTexture);
    e.image->setArea(CEGUI::Rectf(0, 0, static_cast<float>(e.texture->getWidth()),
                                  static_cast<float>(e.texture->getHeight())));
    e.image->setOffset(CEGUI::Vector2f(0, 0));
    // No automatic scaling: the image keeps its size in pixels whatever the display resolution.
    e.image->setAutoScaled(CEGUI::ASM_Disabled);
    mImages[key] = e;

    MultiThreadDownload& downloads = MultiThreadDownload::getSingleton();
    // An empty URL gets an image but no download. A task already in the table under this URL is
    // left alone, and the last argument, false, lets a new one wait for a free slot.
    if (!url.empty() && !downloads.get(AString(url)))
        downloads.add(AString(url), this, mCachePath, AString(cacheFileName(key)), false);
    return e.image;
}

CEGUI::String URI2Imageset::toImageProperty(const std::string& url)
{
    // load comes first so that the image named in the returned text is defined by the time a
    // window reads the property.
    return CEGUI::PropertyHelper<CEGUI::Image*>::toString(load(url));
}

std::string URI2Imageset::escapeText(const std::string& text)
{
    static const std::string open = "<img>";
    static const std::string close = "</img>";
    std::string out = text;
    std::size_t begin = out.find(open);
    // Each pass takes one closing tag out of the text and the markup it puts in contains none, so
    // the loop ends even though the search starts again from the front. The URL A.png, for
    // example, turns into markup for the image a.png/1.
    while (begin != std::string::npos) {
        std::size_t end = out.find(close, begin + open.size());
        // An opening tag without a closing one stays in the text as it is.
        if (end == std::string::npos)
            break;
        const std::string url = out.substr(begin + open.size(), end - begin - open.size());
        // The image has to exist before the GUI parses the markup that names it.
        load(url);
        const std::string markup = "[image='" + imageName(lowerKey(url)) + "']";
        out.replace(begin, end + close.size() - begin, markup);
        begin = out.find(open);
    }
    return out;
}

Ogre::TexturePtr URI2Imageset::getTexture(const std::string& url) const
{
    auto found = mImages.find(lowerKey(url));
    return found == mImages.end() ? Ogre::TexturePtr() : found->second.texture;
}

void URI2Imageset::dropOversized(const MultiThreadDownload::DownloadInfo& info)
{
    MultiThreadDownload& downloads = MultiThreadDownload::getSingleton();
    // The order matters: cancel makes the worker stop, remove waits until it has let go of the
    // task, and only then is the file deleted, in case the transfer had already moved it into
    // place. The entry stays in mImages, so a later load returns the same image and queues
    // nothing.
    downloads.cancel(info.name);
    downloads.remove(info.name);
    deleteFile(info.filePath);
}

void URI2Imageset::onBeginDownload(const MultiThreadDownload::DownloadInfo& info)
{
    // A limit of 0 means no limit. The total is announced by the server, and one that stays 0
    // passes here and is left to onWrite.
    if (mMaxSize != 0 && info.total > mMaxSize)
        dropOversized(info);
}

void URI2Imageset::onWrite(const MultiThreadDownload::DownloadInfo& info, unsigned int)
{
    // A server that announces no length, or a wrong one, is held to the limit as well.
    if (mMaxSize != 0 && info.received > mMaxSize)
        dropOversized(info);
}

void URI2Imageset::onFinishDownload(const MultiThreadDownload::DownloadInfo& info)
{
    const std::string key = lowerKey(info.name.getString());
    auto found = mImages.find(key);
    if (found == mImages.end())
        return;
    Entry& e = found->second;
    {
        // The inner block closes the file before it is deleted below.
        std::ifstream file(info.filePath.getString(), std::ios::binary);
        try {
            if (!file)
                throw std::runtime_error("cannot open");
            const std::string format = formatOf(file);
            // The stream must not delete the file object, which lives on this function's stack;
            // hence false.
            Ogre::DataStreamPtr stream(new Ogre::FileStreamDataStream(&file, false));
            Ogre::Image picture;
            picture.load(stream, format);
            const std::uint32_t width = picture.getWidth();
            const std::uint32_t height = picture.getHeight();
            // Only square pictures with a power-of-two side are taken: 128 by 128 passes, 128 by
            // 64 and 100 by 100 don't. The exceptions serve as jumps to the catch below, and their
            // texts are not reported.
            if (!isPowerOfTwo(width))
                throw std::runtime_error("not po2");
            if (!isPowerOfTwo(height))
                throw std::runtime_error("not po2");
            if (width != height)
                throw std::runtime_error("not square");

            Ogre::TextureManager& textures = Ogre::TextureManager::getSingleton();
            // Decoding and the shape checks are done by now, so a bad picture never costs an older
            // texture. The old one must go first because the manager refuses a second texture of
            // the same name.
            if (Ogre::TexturePtr old = textures.getByName(key, kGroup))
                textures.remove(old);
            Ogre::TexturePtr texture = textures.createManual(key, kGroup, Ogre::TEX_TYPE_2D, width, height, 0,
                                                             Ogre::PF_A8R8G8B8, Ogre::TU_DEFAULT);
            // The blit converts the decoded picture's pixel format to that of the texture.
            texture->getBuffer()->blitFromMemory(picture.getPixelBox());
            e.texture = texture;
            static_cast<CEGUI::OgreTexture*>(e.guiTexture)->setOgreTexture(texture);
            e.image->setArea(CEGUI::Rectf(0, 0, static_cast<float>(width), static_cast<float>(height)));
            e.image->setOffset(CEGUI::Vector2f(0, 0));
            e.image->setAutoScaled(CEGUI::ASM_Disabled);
            // Windows may be drawn from cached geometry, so the whole tree is marked for redrawing
            // to show the new picture.
            if (CEGUI::Window* sheet = GUICompat::activeSheet())
                sheet->invalidate(true);
        } catch (...) {
            // An unreadable picture, or one of the wrong shape, keeps the loading picture.
        }
    }
    // Done for good and bad pictures alike. Once decoded, the picture lives in the texture, and
    // neither the task nor the file is needed any more.
    MultiThreadDownload::getSingleton().remove(info.name);
    deleteFile(info.filePath);
}

void URI2Imageset::onDownloadFailed(const MultiThreadDownload::DownloadInfo& info)
{
    // Nothing is tried again: the image keeps its present texture, and later calls of load find
    // the entry and don't queue the URL anew.
    MultiThreadDownload::getSingleton().remove(info.name);
    if (mImages.count(lowerKey(info.name.getString())))
        deleteFile(info.filePath);
}

} // namespace Kest
