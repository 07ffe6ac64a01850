#pragma once

#include "EventManager.h"

#include <string>

namespace CEGUI {
class EventArgs;
class Texture;
class Window;
} // namespace CEGUI

// The server's picture check: message 311 brings a picture of a code, shown in a modal
// dialog above everything; OK or Enter sends what the player typed back in 312 and closes
// it. The registry of feature controllers makes the one instance with the game screens.
// Main thread only.
class CaptchaUI : public SafeSubscriber {
public:
    static CaptchaUI* instance;

    static const char* const kLayout;   // "CaptchaDialog.layout"
    static const char* const kTexture;  // "CaptchaUICodePng"
    static const char* const kImageset; // "CaptchaUICodePngImgSet"
    static const char* const kImage;    // "CaptchaUICodePng_Code"
    // Pictures wider or higher than this are refused: the server's codes are small, and the
    // texture is made at the picture's own size.
    static constexpr unsigned kMaxPictureSide = 512;
    // The picture is centred on a line this far below the top of the dialog.
    static constexpr float kPictureLine = 65.0f;

    CaptchaUI();
    ~CaptchaUI() override;
    CaptchaUI(const CaptchaUI&) = delete;
    CaptchaUI& operator=(const CaptchaUI&) = delete;

    void ensureDialog();
    // Frees the picture's texture, its GUI texture and its image set (each when it exists).
    void releaseImage();

    int onCodeImage(const std::string& name, const DynamicProperty& args);
    bool onOK(const CEGUI::EventArgs& args);
    bool onKeyDown(const CEGUI::EventArgs& args);

    CEGUI::Window* root = nullptr;
    CEGUI::Texture* codeTexture = nullptr;
    CEGUI::Window* picture = nullptr;
    CEGUI::Window* codeField = nullptr;
};
