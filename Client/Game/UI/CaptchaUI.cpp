/*
 * Takes the picture of a code from message 311 through checks and decoding into a modal dialog,
 * then sends the typed answer as 312. The first picture that passes builds the dialog; after that
 * it is only hidden and shown again. A shown picture is a chain of Ogre texture, GUI texture and
 * image set under fixed names, so the old chain has to be released before a new one is made.
 */
#include "CaptchaUI.h"

#include "EngineLog.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "LayoutLoader.h"
#include "MessageFields.h"
#include "MessageProcessor.h"
#include "MsgBox.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OgreDataStream.h>
#include <OgreException.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreImage.h>
#include <OgreResourceGroupManager.h>
#include <OgreTextureManager.h>

CaptchaUI* CaptchaUI::instance = nullptr;

namespace {

// The codec for the picture's bytes, from their signature; empty for none we take.
std::string pictureType(const std::string& bytes)
{
    // compare() cuts the count to the bytes that are there, so a shorter string, even an empty
    // one, simply does not match.
    if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
        return "png";
    }
    if (bytes.compare(0, 3, "\xff\xd8\xff") == 0) {
        return "jpg";
    }
    if (bytes.compare(0, 2, "BM") == 0) {
        return "bmp";
    }
    return std::string();
}

// A PNG's size from its header, read before anything is decoded: a picture of a few bytes
// can claim an enormous size. False when the header is cut short.
bool pngSize(const std::string& bytes, unsigned& w, unsigned& h)
{
    // Eight signature bytes, four of chunk length and the four of "IHDR" put the width at 16 and
    // the height at 20, so 24 bytes are the least that can be read.
    if (bytes.size() < 24 || bytes.compare(12, 4, "IHDR") != 0) {
        return false;
    }
    // PNG numbers are big-endian: 00 00 01 00 gives 256. The step through unsigned char keeps a
    // byte of 0x80 or more from spreading its sign over the higher bytes.
    auto be32 = [&bytes](std::size_t at) {
        return (static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) << 24) |
               (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
               (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
               static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 3]));
    };
    w = be32(16);
    h = be32(20);
    return true;
}

std::string sizeText(unsigned w, unsigned h)
{
    return std::to_string(w) + " x " + std::to_string(h);
}

} // namespace

const char* const CaptchaUI::kLayout = "CaptchaDialog.layout";
const char* const CaptchaUI::kTexture = "CaptchaUICodePng";
const char* const CaptchaUI::kImageset = "CaptchaUICodePngImgSet";
const char* const CaptchaUI::kImage = "CaptchaUICodePng_Code";

CaptchaUI::CaptchaUI()
{
    subscribeEvent("_p_311", &CaptchaUI::onCodeImage);
}

CaptchaUI::~CaptchaUI()
{
    // Destroying the dialog takes its picture window along, so nothing still draws the image when
    // releaseImage frees it.
    if (root) {
        root->setModalState(false);
        CEGUI::WindowManager::getSingleton().destroyWindow(root);
        root = nullptr;
        // Pictures exist only once the dialog was built.
        releaseImage();
    }
}

void CaptchaUI::ensureDialog()
{
    // root marks the dialog as built, so the lookups and subscriptions below run once and no
    // handler is doubled.
    if (root) {
        return;
    }
    root = loadLayout(kLayout);
    // Otherwise the parent's end would destroy the dialog too and leave root dangling; the
    // destructor destroys it instead.
    root->setDestroyedByParent(false);
    root->hide();
    picture = Kest::GUICompat::getWindow("CaptchaDialog/picImage");
    codeField = Kest::GUICompat::getWindow("CaptchaDialog/txtCode");
    if (CEGUI::Window* parent = mainScreenRootWindow()) {
        parent->addChild(root);
    }
    root->setAlwaysOnTop(true);

    using Kest::GUIManager;
    GUIManager::subscribeEventIfObjectExist("CaptchaDialog/btOK", CEGUI::PushButton::EventClicked,
                                            CEGUI::Event::Subscriber(&CaptchaUI::onOK, this));
    GUIManager::subscribeEventIfObjectExist("CaptchaDialog/txtCode", CEGUI::Window::EventKeyDown,
                                            CEGUI::Event::Subscriber(&CaptchaUI::onKeyDown, this));
    GUIManager::subscribeEventIfObjectExist("CaptchaDialog", CEGUI::Window::EventKeyDown,
                                            CEGUI::Event::Subscriber(&CaptchaUI::onKeyDown, this));
}

void CaptchaUI::releaseImage()
{
    if (codeTexture) {
        Kest::GUIManager::getSingleton().getRenderer()->destroyTexture(*codeTexture);
        codeTexture = nullptr;
    }
    // The GUI texture was made without ownership of the Ogre texture, so that one is removed here
    // by name. Left in place, it would make the next createManual under kTexture throw.
    Ogre::TextureManager& textures = Ogre::TextureManager::getSingleton();
    if (textures.resourceExists(kTexture)) {
        textures.remove(kTexture, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
    }
    Kest::GUICompat::destroyImageset(kImageset);
}

int CaptchaUI::onCodeImage(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", MessageFields::String}})) {
        return 0;
    }
    // Decoded and measured before anything of the dialog changes: a picture that cannot be
    // shown leaves the one on screen, if any, as it was.
    const std::string bytes = args.get("1").getString();
    const std::string type = pictureType(bytes);
    if (type.empty()) {
        MessageFields::logDropped(name, args, "the picture cannot be decoded: no known image signature");
        return 0;
    }
    const std::string tooLarge = " pixels, beyond " + std::to_string(kMaxPictureSide) + " a side";
    unsigned w = 0;
    unsigned h = 0;
    // A PNG whose header is cut short is not refused here: pngSize returns false and the decoder
    // has the last word.
    if (type == "png" && pngSize(bytes, w, h) && (w > kMaxPictureSide || h > kMaxPictureSide)) {
        MessageFields::logDropped(name, args, "the picture is " + sizeText(w, h) + tooLarge);
        return 0;
    }
    Ogre::Image image;
    try {
        // The stream reads the string's own memory, neither freeing nor writing it, so bytes has
        // to outlive the stream.
        Ogre::DataStreamPtr stream(
            new Ogre::MemoryDataStream(const_cast<char*>(bytes.data()), bytes.size(), false, true));
        image.load(stream, type);
    } catch (const Ogre::Exception& e) {
        MessageFields::logDropped(name, args, "the picture cannot be decoded: " + e.getDescription());
        return 0;
    }
    w = image.getWidth();
    h = image.getHeight();
    // JPEG and BMP sizes are known only now, after decoding. A side of 512 passes, 513 does not.
    if (w == 0 || h == 0 || w > kMaxPictureSide || h > kMaxPictureSide) {
        MessageFields::logDropped(name, args, "the picture is " + sizeText(w, h) + tooLarge);
        return 0;
    }

    ensureDialog();
    // The window lets go of the old picture before its image set goes.
    picture->setProperty("Image", "");
    releaseImage();

    // Uncompressed and at the picture's own size, so any picture within the bound shows
    // whole on every render system.
    Ogre::TexturePtr texture = Ogre::TextureManager::getSingleton().createManual(
        kTexture, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, Ogre::TEX_TYPE_2D, w, h, 0,
        Ogre::PF_A8R8G8B8, Ogre::TU_STATIC_WRITE_ONLY);
    // The blit also converts the decoded pixels to the texture's format, so the picture's own
    // format does not matter.
    texture->getBuffer()->blitFromMemory(image.getPixelBox());

    codeTexture = &Kest::GUIManager::getSingleton().getRenderer()->createTexture(kTexture, texture, false);
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);
    Kest::GUICompat::defineImage(kImageset, kImage, *codeTexture, CEGUI::Rectf(0.0f, 0.0f, fw, fh));
    picture->setProperty("Image", CEGUI::String(kImageset) + "/" + kImage);

    const float frameW =
        picture->getUnclippedOuterRect().get().getWidth() - picture->getUnclippedInnerRect().get().getWidth();
    const float frameH = picture->getUnclippedOuterRect().get().getHeight() -
                         picture->getUnclippedInnerRect().get().getHeight();
    const float halfW = (fw - frameW) / 2.0f;
    const float halfH = (fh - frameH) / 2.0f;
    // Across, the scale of 0.5 centres the picture at whatever width the dialog has; down, the
    // edges are pixels around the line: a halfH of 30 gives 35 to 95.
    picture->setArea(CEGUI::URect(CEGUI::UDim(0.5f, -halfW), CEGUI::UDim(0.0f, kPictureLine - halfH),
                                  CEGUI::UDim(0.5f, halfW), CEGUI::UDim(0.0f, kPictureLine + halfH)));

    root->show();
    root->activate();
    root->setModalState(true);
    return 0;
}

// Handles Return for both the code field and the dialog, by way of the OK button so that onOK is
// the one way out. Returning true marks the key as handled, which keeps it from passing from the
// field up to the dialog for a second click.
bool CaptchaUI::onKeyDown(const CEGUI::EventArgs& args)
{
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    if (key.scancode != CEGUI::Key::Return) {
        return false;
    }
    clickBoxButton("CaptchaDialog/btOK", args);
    return true;
}

bool CaptchaUI::onOK(const CEGUI::EventArgs&)
{
    // The text is read before the field is emptied for the next picture, and the picture window
    // lets go of its image before releaseImage frees it.
    const std::string code = ceguiStringToUtf8(codeField->getText());
    picture->setProperty("Image", "");
    root->hide();
    root->setModalState(false);
    codeField->setText("");
    releaseImage();

    DynamicProperty answer;
    // "0" carries the message number and "1" the text in UTF-8, empty if nothing was typed.
    // Without a message processor the answer is dropped, though the dialog has already closed.
    answer.set("0", PropertyValue(312));
    answer.set("1", PropertyValue(code));
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(answer);
    }
    return true;
}
