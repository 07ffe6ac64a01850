// The picture check on the real skin, with pictures sent by the test game server over a
// real connection on 127.0.0.1 and the answers read back from it.
#include "GameWidgetTestSupport.h"

#include "CaptchaUI.h"

#include <OgreTextureManager.h>

using namespace UITest;

namespace {

// A PNG of w x h pixels of one colour, encoded by the rendering library's codec.
std::string png(unsigned w, unsigned h, Ogre::uchar shade)
{
    Ogre::Image image(Ogre::PF_BYTE_RGBA, w, h);
    for (unsigned y = 0; y < h; ++y) {
        for (unsigned x = 0; x < w; ++x) {
            image.setColourAt(Ogre::ColourValue(shade / 255.0f, 0.2f, 0.6f, 1.0f), x, y, 0);
        }
    }
    Ogre::DataStreamPtr encoded = image.encode("png");
    return encoded->getAsString();
}

std::string pictureLine(const std::string& bytes)
{
    DynamicProperty bag;
    bag.set("0", PropertyValue(311));
    bag.set("1", PropertyValue(bytes));
    std::string text;
    bag.marshaling(text);
    return "bag 1 " + text;
}

class CaptchaTest : public GameWidgetFixture {
protected:
    CaptchaTest() { captcha = std::make_unique<CaptchaUI>(); }
    ~CaptchaTest() override { captcha.reset(); }

    void play(const std::string& scriptFile)
    {
        std::vector<std::string> lines;
        ASSERT_TRUE(ServerScript::readFile(std::string(QOR_GAME_SERVER_SCRIPTS) + "/" + scriptFile, lines));
        for (std::string& line : lines) {
            if (line == "@code@") {
                line = pictureLine(png(100, 40, 200));
            } else if (line == "@other@") {
                line = pictureLine(png(60, 30, 90));
            } else if (line == "@huge@") {
                line = pictureLine(png(3000, 3000, 10));
            }
        }
        connectLines(lines);
    }
    bool shown() const { return captcha->root && captcha->root->isVisible(); }
    std::vector<std::string> answers() const
    {
        std::vector<std::string> out;
        for (const DynamicProperty& bag : QorTools::clientMessages(server, 312)) {
            out.push_back(bag.get("1").getString());
        }
        return out;
    }
    // The picture window's pixel size, and its centre against its parent's content area.
    void expectPicture(float w, float h)
    {
        const CEGUI::Rectf r = captcha->picture->getUnclippedOuterRect().get();
        const CEGUI::Rectf parent = captcha->picture->getParent()->getChildContentArea(false).get();
        EXPECT_FLOAT_EQ(r.getWidth(), w);
        EXPECT_FLOAT_EQ(r.getHeight(), h);
        EXPECT_FLOAT_EQ(r.d_min.d_x + r.getWidth() / 2, parent.d_min.d_x + parent.getWidth() / 2);
        EXPECT_FLOAT_EQ(r.d_min.d_y + r.getHeight() / 2, parent.d_min.d_y + CaptchaUI::kPictureLine);
        const CEGUI::Image* image = captcha->picture->getProperty<CEGUI::Image*>("Image");
        ASSERT_NE(image, nullptr);
        EXPECT_FLOAT_EQ(image->getRenderedSize().d_width, w);
        EXPECT_FLOAT_EQ(image->getRenderedSize().d_height, h);
    }
    void typeAndPressEnter(const std::string& code)
    {
        captcha->codeField->activate();
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        for (char c : code) {
            gui.injectChar(static_cast<CEGUI::utf32>(c));
        }
        gui.injectKeyDown(CEGUI::Key::Return);
        gui.injectKeyUp(CEGUI::Key::Return);
    }
    static bool resourcesExist()
    {
        return Ogre::TextureManager::getSingleton().resourceExists(CaptchaUI::kTexture) ||
               Kest::GUICompat::isImagesetDefined(CaptchaUI::kImageset) ||
               Kest::GUIManager::getSingleton().getRenderer()->isTextureDefined(CaptchaUI::kTexture);
    }

    std::size_t logLines(const std::string& part) const
    {
        std::size_t n = 0;
        for (const auto& line : f.log->lines()) {
            n += line.text.find(part) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    std::unique_ptr<CaptchaUI> captcha;
};

} // namespace

TEST_F(CaptchaTest, PicturesFromTheServerAreShownAtTheirSizeAndEnterAnswersWithTheCode)
{
    f.log->clear();
    play("captcha.txt");

    // The first picture, replaced by a second one while the dialog is up: the second is what
    // shows, at its own size, modal.
    ASSERT_TRUE(passUntil([this] {
        return shown() && captcha->codeTexture && captcha->codeTexture->getSize().d_width == 60.0f;
    }));
    expectPicture(60, 30);
    EXPECT_EQ(Kest::GUICompat::context().getModalWindow(), captcha->root);
    EXPECT_TRUE(captcha->root->isAlwaysOnTop());
    EXPECT_EQ(captcha->root->getParent(), sheet);
    render();

    // Enter closes the dialog at once; it is looked at before the server's next pictures,
    // which follow the answer, can come.
    typeAndPressEnter("K7Q2");
    EXPECT_FALSE(shown());
    EXPECT_EQ(Kest::GUICompat::context().getModalWindow(), nullptr);
    EXPECT_EQ(captcha->codeField->getText(), "");
    EXPECT_EQ(captcha->picture->getProperty("Image"), "");
    ASSERT_TRUE(passUntil([this] { return answers().size() == 1; }));
    EXPECT_EQ(answers()[0], "K7Q2");

    // The broken pictures are dropped, each with its line, and the good one after them
    // shows 100 x 40.
    ASSERT_TRUE(passUntil([this] { return shown(); }));
    expectPicture(100, 40);
    render();
    EXPECT_EQ(logLines("dropped message 311"), 4u);
    EXPECT_EQ(logLines("cannot be decoded"), 1u);
    EXPECT_EQ(logLines("3000 x 3000"), 1u);

    // OK by the button works as Enter does, and an empty code goes as it is.
    CEGUI::Window* ok = Kest::GUICompat::getWindow("CaptchaDialog/btOK");
    CEGUI::WindowEventArgs pressed(ok);
    ok->fireEvent(CEGUI::PushButton::EventClicked, pressed, CEGUI::PushButton::EventNamespace);
    ASSERT_TRUE(passUntil([this] { return answers().size() == 2; }));
    EXPECT_EQ(answers()[1], "");
    EXPECT_FALSE(resourcesExist());
    EXPECT_TRUE(script->failures().empty());
}

TEST_F(CaptchaTest, ReleasesEverythingWhenDestroyedWhileShown)
{
    play("captcha.txt");
    ASSERT_TRUE(passUntil([this] {
        return shown() && captcha->codeTexture && captcha->codeTexture->getSize().d_width == 60.0f;
    }));
    render();
    captcha.reset();
    EXPECT_FALSE(resourcesExist());
    EXPECT_FALSE(Kest::GUICompat::isWindowPresent("CaptchaDialog"));
    EXPECT_EQ(Kest::GUICompat::context().getModalWindow(), nullptr);
    render();
}
