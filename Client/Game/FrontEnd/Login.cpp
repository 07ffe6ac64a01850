/*
 * Runs the login screen from its layout up to the moment a game takes over. The player's id and
 * password go to the passport service, which answers with a ticket; connect then opens the server
 * connection, onConnected sends the ticket, onRoleList hands the answer to the role screen, and
 * onEnterGame starts the game. With a ticket given at start, the form stays hidden and the
 * constructor connects at once. The ping timer runs from connect until a refusal or a close
 * returns the screen to idle. Since quit and onEnterGame delete the screen, its members must not
 * be touched after either.
 */
#include "Login.h"

#include "AudioManager.h"
#include "BrowserAddress.h"
#include "Chrome.h"
#include "EngineLog.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GlobalDefine.h"
#include "Handler.h"
#include "KestClock.h"
#include "KestLogin.h"
#include "KestUtil.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "LoginBack.h"
#include "MainWindow.h"
#include "MessageFields.h"
#include "MessageProcessor.h"
#include "MsgBox.h"
#include "PathDefine.h"
#include "QOREngine.h"
#include "SelectRole.h"
#include "TimerManager.h"
#include "Vizizozuve.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OgreLogManager.h>

#include <ace/INET_Addr.h>

#include <ctime>
#include <fstream>
#include <iterator>

// The timer is added, started, stopped and removed under this one name.
const char* const Login::kPingTimer = "login_ping";
const char* const Login::kKeyListener = "LoginKeyLister";

namespace {

// The screen that exists now, or null. Teardown clears it only while it still points at the screen
// being destroyed, so a newer screen keeps its entry.
Login* gCurrent = nullptr;

using MessageFields::Float;
using MessageFields::Int;
using MessageFields::String;

void logLine(const std::string& text)
{
    if (Ogre::LogManager* log = Ogre::LogManager::getSingletonPtr()) {
        log->logMessage(text, Ogre::LML_NORMAL, false);
    }
}

CEGUI::Window* find(const char* name)
{
    return Kest::GUICompat::findWindow(name);
}

void setVisible(CEGUI::Window* window, bool visible)
{
    if (window) {
        window->setVisible(visible);
    }
}

DynamicProperty& settings()
{
    return GlobalDefine::getSingleton().config;
}

// A text setting of the player's settings file, or `fallback` when it has none.
std::string textSetting(const char* key, const std::string& fallback)
{
    const DynamicProperty& config = settings();
    // The type is tested before getString, so a setting stored as another type counts as missing
    // and gives the fallback.
    if (config.isExist(key) && config.get(key).type() == 3) {
        return config.get(key).getString();
    }
    return fallback;
}

long long numberSetting(const char* key, long long fallback)
{
    return static_cast<long long>(LoginRules::numberField(settings(), key, static_cast<double>(fallback)));
}

// Where the passport service is: the passport server that the browser uses too (host with
// an optional port) and the setting "PassportScheme" ("https" unless it says "http").
std::string passportScheme()
{
    return textSetting("PassportScheme", "https");
}

std::string passportUrl(const std::string& path)
{
    // The leading :: is needed: inside this namespace the plain name finds the one-argument
    // function above and would not reach the global one.
    return ::passportUrl(passportScheme(), Vizizozuve::passportHost(), path);
}

void sendRequest(const DynamicProperty& bag)
{
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(bag);
    }
}

std::string wideToUtf8(const CEGUI::String& text)
{
    // CEGUI's c_str gives UTF-8, so ids and passwords beyond ASCII come through whole.
    return std::string(text.c_str());
}

} // namespace

Login* Login::current()
{
    return gCurrent;
}

namespace {

Login::GameMaker& gameMaker()
{
    // A static inside a function is built on first use, so a maker can be set whatever the order
    // in which other files' globals are initialised.
    static Login::GameMaker maker;
    return maker;
}

} // namespace

void Login::setGameMaker(GameMaker maker)
{
    gameMaker() = std::move(maker);
}

Login::Login(const Kest::AString& reason, bool closedByServer)
    : closedByServer(closedByServer), ticketModeOn(!GlobalDefine::getSingleton().loginTicket.empty())
{
    // Set before build, so code that runs while the screen is being built can already find it
    // through current.
    gCurrent = this;
    // C++ does not run the destructor of an object whose constructor throws, so teardown is called
    // by hand here and has to cope with a screen built only in part.
    try {
        build(reason);
    } catch (...) {
        // A screen that could not be built leaves nothing registered behind it.
        teardown();
        throw;
    }
}

// The order matters. The tab order, role screen and browser exist before the subscriptions,
// because handlers use roles and browser without a null test. The layout comes before the
// connection, which shows its progress in the layout's windows.
void Login::build(const Kest::AString& reason)
{
    // 3. The browser makes its window when a passport page first opens.
    tabOrder = std::make_unique<Kest::GUITabOrder>();
    roles = std::make_unique<SelectRoleScreen>();
    browser = std::make_unique<Vizizozuve>(Kest::AString("Vizizozuve"));
    // 4.
    if (Kest::InputManager* input = Kest::InputManager::getSingletonPtr()) {
        input->addKeyListener(this, kKeyListener);
    }
    // 5. Messages 3 and 4 may arrive while the game that creates this screen handles them.
    subscribeEvent("_p_1", &Login::onConnectResult);
    subscribeEvent("_p_2", &Login::onConnected);
    subscribeEvent("_p_2000000000", &Login::onClosedByServer);
    EventManager& events = *getEventManager();
    // The owner is the screen's own key when it has one, and otherwise the screen's address.
    events.subscribe("_p_3", getOwnerKey() ? getOwnerKey() : this,
                     MemberCallback(this, &Login::onConnectionClosed), true);
    events.subscribe("_p_4", getOwnerKey() ? getOwnerKey() : this,
                     MemberCallback(this, &Login::onClosedByServer), true);
    subscribeEvent("_p_28", &Login::onQueuePosition);
    subscribeEvent("_p_30", &Login::onRoleList);
    subscribeEvent("_p_39", &Login::onEnterGame);
    subscribeEvent("_p_12", &Login::onServerMessageBox);
    subscribeEvent("_p_116", &Login::onCreateAnswered);
    // 6.
    if (Kest::Chrome* chrome = Kest::Chrome::getSingletonPtr()) {
        // Cookies left by an earlier session go before a new login. A failed or closed connection
        // clears them again.
        chrome->clearCookies();
    }
    // 7. The scene is decoration: a screen without it still lets the player in. A screen
    // started with a ticket only connects and never shows it.
    if (!ticketModeOn) {
        try {
            scene = std::make_unique<LoginBack>();
            scene->init();
        } catch (const std::exception& e) {
            logLine(std::string("Login background failed: ") + e.what());
            // When init throws, the scene object exists but is half set up, so it is dropped.
            scene.reset();
        }
    }
    // 8.
    buildLayout();
    // 9.
    if (!reason.empty()) {
        // An empty reason means an ordinary start without a message.
        showConnectionError(getText("UI_MSGBOX_CLOSEBYSERVER"), reason);
    }
    // 10.
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        // Added once for the life of the screen; connect starts it, and resetToIdle or
        // onConnectResult stops it.
        timers->addTimer(kPingTimer, kPingInterval, this, &Login::onPingTimer);
    }
    // 11.
    if (Kest::AudioManager* audio = Kest::AudioManager::getSingletonPtr()) {
        audio->playMusic("MainTheme.ogg", "General");
    }
    // 12.
    if (Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr()) {
        // This is a warning and the screen carries on: a limit of 1023 brings the box up, 1024
        // does not.
        if (engine->GetMaxTextureWidth() < 1024) {
            new MsgBox(getText("UI_MSGBOX_ERRTILE"), getText("UI_MSGBOX_TEXTURE1024"), 0);
        }
    }
    // 13.
    if (ticketModeOn) {
        // Kept as the last step, because connect works with the windows and the timer made above.
        ticket = GlobalDefine::getSingleton().loginTicket;
        connect();
    }
}

Login::~Login()
{
    teardown();
}

// Reached from the destructor and from a constructor that failed, so each step tests the singleton
// or pointer that it needs. The singletons may also be gone already when the client shuts down.
void Login::teardown()
{
    if (gCurrent == this) {
        gCurrent = nullptr;
    }
    if (Kest::InputManager* input = Kest::InputManager::getSingletonPtr()) {
        input->removeKeyListener(this);
    }
    if (CEGUI::WindowManager* windows = CEGUI::WindowManager::getSingletonPtr()) {
        if (root) {
            windows->destroyWindow(root);
        }
        // The tooltip was created apart from the layout and is not a child of root, so destroying
        // root does not remove it.
        if (CEGUI::Window* tooltip = find("HighSpeedTooltip")) {
            windows->destroyWindow(tooltip);
        }
        // The context must not keep a pointer to the root window just destroyed.
        Kest::GUICompat::context().setRootWindow(nullptr);
    }
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->removeTimer(kPingTimer);
    }
    // Disconnected before the browser goes, so that closing its window cannot call onBrowserClosed
    // on a screen being torn down.
    if (browserClosed.isValid()) {
        browserClosed->disconnect();
    }
    browser.reset();
    roles.reset();
    tabOrder.reset();
    // The ticket is a credential: its bytes do not outlive the screen.
    std::fill(ticket.begin(), ticket.end(), '\0');
    scene.reset();
}

void Login::buildLayout()
{
    // 1.
    root = loadLayout("Login.layout");
    root->setProperty("AutoRenderingSurface", "False");
    Kest::GUICompat::context().setRootWindow(root);
    // 2.
    screenSpace = find("LoginUI/ScreenSpace");
    // A layout may lack some of these windows, so later code goes through setVisible or tests for
    // null before using them.
    licence = find("LoginUI/ScreenSpace/Licence");
    licenceText = find("LoginUI/ScreenSpace/Licence/LicenceText");
    loginBox = find("LoginUI/Login");
    idBox = find("LoginUI/Login/ID");
    passBox = find("LoginUI/Login/Pass");
    savePass = find("LoginUI/Login/chkSavePass");
    link = find("LoginUI/Link");
    // 3.
    if (auto* pass = dynamic_cast<CEGUI::Editbox*>(passBox)) {
        pass->setTextMasked(true);
        pass->setMaxTextLength(100);
    }
    if (auto* id = dynamic_cast<CEGUI::Editbox*>(idBox)) {
        id->setMaxTextLength(100);
    }
    // 4.
    setVisible(licence, false);
    setVisible(link, false);
    // 5. Only skins whose login box has a title bar know the property.
    if (loginBox && loginBox->isPropertyPresent("TitleWidth")) {
        // Leaves 50 pixels of the box's width free beside the title: a box 300 pixels wide gives a
        // title width of 250.
        loginBox->setProperty(
            "TitleWidth", CEGUI::PropertyHelper<float>::toString(loginBox->getPixelSize().d_width - 50.0f));
    }
    // 6-7.
    agreement = readAgreementFile();
    // 8.
    if (ticketModeOn) {
        // There are three ways to start. A ticket hides the login box, an agreement not yet
        // accepted stands in its place, and otherwise the box stays visible. onAcceptClicked leads
        // from the second state to the third.
        setVisible(loginBox, false);
    } else if (!acceptedAlready(agreement)) {
        setVisible(licence, true);
        if (licenceText) {
            licenceText->setText(agreementText(agreement));
        }
        setVisible(loginBox, false);
    }
    // 9.
    using Slot = CEGUI::MemberFunctionSlot<Login>;
    // The slots hold a plain pointer to this screen. Teardown destroys the root and its child
    // windows, which ends their subscriptions before the screen itself is gone.
    Kest::GUIManager::subscribeEventIfObjectExist("LoginUI/btnStart", CEGUI::PushButton::EventClicked,
                                                  Slot(&Login::onStartClicked, this));
    Kest::GUIManager::subscribeEventIfObjectExist("LoginUI/btnRegister", CEGUI::PushButton::EventClicked,
                                                  Slot(&Login::onRegisterClicked, this));
    Kest::GUIManager::subscribeEventIfObjectExist("LoginUI/Login/ForgetPass", CEGUI::PushButton::EventClicked,
                                                  Slot(&Login::onFindPasswordClicked, this));
    // The box and both of its fields share one handler, which reads key.window to learn where
    // Enter was pressed.
    for (const char* name : {"LoginUI/Login", "LoginUI/Login/ID", "LoginUI/Login/Pass"}) {
        Kest::GUIManager::subscribeEventIfObjectExist(name, CEGUI::Window::EventKeyDown,
                                                      Slot(&Login::onEnterKey, this));
    }
    Kest::GUIManager::subscribeEventIfObjectExist("LoginUI/ScreenSpace/Licence/btAccept",
                                                  CEGUI::PushButton::EventClicked,
                                                  Slot(&Login::onAcceptClicked, this));
    Kest::GUIManager::subscribeEventIfObjectExist("LoginUI/ScreenSpace/Licence/btExitGame",
                                                  CEGUI::PushButton::EventClicked,
                                                  Slot(&Login::onQuitClicked, this));
    // The quit button is offered only when no launcher window is set; otherwise it is hidden.
    if (GlobalDefine::getSingleton().launcherWindow == 0) {
        Kest::GUIManager::subscribeEventIfObjectExist("LoginUI/btnQuit", CEGUI::PushButton::EventClicked,
                                                      Slot(&Login::onQuitClicked, this));
    } else {
        setVisible(find("LoginUI/btnQuit"), false);
    }
    // 10.
    tabOrder->setParent("LoginUI/Login");
    tabOrder->addWidget("LoginUI/Login/ID");
    tabOrder->addWidget("LoginUI/Login/Pass");
    // 11.
    const std::string userName = textSetting("Username", "");
    // A stored name means that the box for saving was ticked at the last successful login. It
    // fills in the id, ticks the box again and puts the focus on the password, the one thing left
    // to type.
    if (idBox) {
        idBox->setText(toCEGUIString(Kest::AString(userName)));
    }
    if (auto* check = dynamic_cast<CEGUI::ToggleButton*>(savePass)) {
        check->setSelected(!userName.empty());
    }
    if (!userName.empty() && passBox) {
        passBox->activate();
    }
    // 12.
    CEGUI::Window* tooltipWindow =
        CEGUI::WindowManager::getSingleton().createWindow("Skined/Tooltip", "HighSpeedTooltip");
    // Teardown looks this window up by name through the same GUICompat layer that it is registered
    // with here.
    Kest::GUICompat::registerWindowTree(tooltipWindow);
    if (auto* tooltip = dynamic_cast<CEGUI::Tooltip*>(tooltipWindow)) {
        // With no hover time the tooltip appears at once, and a display time of zero means that it
        // does not time out while the mouse stays.
        tooltip->setHoverTime(0.0f);
        tooltip->setDisplayTime(0.0f);
        if (idBox) {
            idBox->setTooltip(tooltip);
        }
        if (CEGUI::Window* reg = find("LoginUI/btnRegister")) {
            reg->setTooltip(tooltip);
        }
    }
}

LoginRules::Agreement Login::readAgreementFile()
{
    const std::string path =
        Kest::joinPath(PathDefine::getSingleton().rootPath, Kest::AString("Licence.txt")).toUtf8();
    // Binary mode hands over the bytes as they are on disk, without line ending translation, so
    // the result does not depend on the platform. A missing file gives a default Agreement.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return LoginRules::Agreement();
    }
    // The braces keep this from being read as the declaration of a function.
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return LoginRules::readAgreement(bytes);
}

// Tells which agreement text a login screen would have to show, or an empty string when there is a
// ticket or the text was accepted before. It repeats the choice made in buildLayout, so a change
// to one belongs in the other.
CEGUI::String Login::agreementToAsk()
{
    if (!GlobalDefine::getSingleton().loginTicket.empty()) {
        return CEGUI::String();
    }
    const LoginRules::Agreement file = readAgreementFile();
    return acceptedAlready(file) ? CEGUI::String() : agreementText(file);
}

bool Login::acceptedAlready(const LoginRules::Agreement& file)
{
    // Acceptance is kept as a digest and not as a flag, so an agreement with another digest is
    // asked for again.
    return LoginRules::agreementAccepted(textSetting("LicenceAccept", ""), file.digest);
}

CEGUI::String Login::agreementText(const LoginRules::Agreement& file)
{
    return toCEGUIString(Kest::AString(file.text));
}

// ---- user actions ---------------------------------------------------------------------------

bool Login::onAcceptClicked(const CEGUI::EventArgs&)
{
    setVisible(licence, false);
    setVisible(loginBox, true);
    // Uses the agreement that buildLayout read and showed, so the stored digest belongs to the
    // text the player saw, even if the file has changed since.
    settings().set("LicenceAccept", PropertyValue(LoginRules::digestBytes(agreement.digest)));
    return true;
}

// Goes from the form to a ticket and then to the connection. Each refusal shows a box and returns
// before a name is stored or a connection is opened, so the form stays up for another try.
bool Login::onStartClicked(const CEGUI::EventArgs&)
{
    if (!idBox || !passBox) {
        return true;
    }
    // 1.
    const std::string id = LoginRules::stripSpaces(wideToUtf8(idBox->getText()));
    // Written back so that the player sees the id that is really sent.
    idBox->setText(toCEGUIString(Kest::AString(id)));
    std::string password = wideToUtf8(passBox->getText());
    const Kest::AString errorTitle = getText("UI_MSGBOX_TITLE_LOGINERROR");
    // 2-3.
    if (id.empty()) {
        idBox->activate();
        new MsgBox(errorTitle, getText("UI_MSGBOX_LOGIN_EMPTID"), 0);
        return true;
    }
    if (password.empty()) {
        passBox->activate();
        new MsgBox(errorTitle, getText("UI_MSGBOX_LOGIN_EMPTPASS"), 0);
        return true;
    }
    // 4. Never the password.
    logLine("Logining " + id);
    // 5-8.
    try {
        const std::string caFile = textSetting("PassportCAFile", "");
        if (!caFile.empty()) {
            // The certificate file has to be in place before the request below opens its
            // connection.
            Kest::setSSOCertificateAuthorityFile(caFile);
        }
        const std::string url = passportUrl("/cas/login");
        // The updater passes the service on the command line; started alone, the client
        // takes it from the settings.
        std::string service = GlobalDefine::getSingleton().loginService;
        if (service.empty()) {
            service = textSetting("LoginService", "");
        }
        // The password is moved into the call, so the local string must not be used after this
        // line. The click handler waits here until the service has answered or the call throws.
        const std::map<std::string, std::string> reply =
            Kest::SSOClientLogin(id, std::move(password), url.c_str(), service.c_str());
        const auto found = reply.find("Ticket");
        ticket = found == reply.end() ? std::string() : found->second;
        const LoginRules::Cookie cookie = LoginRules::ticketCookie(reply);
        if (Kest::Chrome* chrome = Kest::Chrome::getSingletonPtr()) {
            // Plain http only where the settings allow it: the cookie is the passport
            // session.
            for (const std::string& address :
                 LoginRules::cookieUrls(cookie.domain, numberSetting("PassportCookieOverHttp", 0) != 0)) {
                chrome->setCookie(Kest::AString(address), Kest::AString(cookie.text), cookie.httpOnly, false);
            }
        }
    } catch (const Kest::LoginInnerError&) {
        // Each kind of failure has its own text. An exception of another type is not caught here
        // and passes on to the caller.
        new MsgBox(errorTitle, getText("UI_MSGBOX_LOGIN_INNERERROR"), 0);
        return true;
    } catch (const Kest::LoginConnectFailed&) {
        new MsgBox(errorTitle, getText("UI_MSGBOX_LOGIN_CONNECTERROR"), 0);
        return true;
    } catch (const Kest::LoginPasswordOrIDError&) {
        new MsgBox(errorTitle, getText("UI_MSGBOX_LOGIN_PASSERROR"), 0);
        return true;
    }
    // 9-10.
    const auto* check = dynamic_cast<CEGUI::ToggleButton*>(savePass);
    // Stored only after the passport service has accepted the login. An unticked box, or a layout
    // without one, writes an empty name and so erases one saved earlier.
    settings().set("Username", PropertyValue(check && check->isSelected() ? id : std::string()));
    GlobalDefine::getSingleton().userName = Kest::AString(id);
    // 11.
    connect();
    return true;
}

bool Login::onEnterKey(const CEGUI::EventArgs& args)
{
    // The cast holds because this handler is subscribed to key-down events alone, and CEGUI passes
    // those as KeyEventArgs.
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    if (key.scancode != CEGUI::Key::Return && key.scancode != CEGUI::Key::NumpadEnter) {
        return false;
    }
    // Tested before the login below, so that Alt+Enter switches the display mode without
    // submitting the form.
    if ((key.sysKeys & CEGUI::Alt) != 0) {
        toggleFullScreen();
        return false;
    }
    // Enter in the id field, or with no password typed yet, moves on to the password field. Enter
    // logs in once the password has text and the key came from the password field or the box.
    if (key.window == idBox || !passBox || passBox->getText().empty()) {
        if (passBox) {
            passBox->activate();
        }
        return false;
    }
    return onStartClicked(args);
}

bool Login::onRegisterClicked(const CEGUI::EventArgs&)
{
    openPassportPage(LoginRules::registerPageUrl(passportScheme(), Vizizozuve::passportHost()));
    return true;
}

bool Login::onFindPasswordClicked(const CEGUI::EventArgs&)
{
    openPassportPage(LoginRules::findPasswordUrl(Vizizozuve::passportHost()));
    return true;
}

void Login::openPassportPage(const std::string& address)
{
    // 1. and 2.
    browser->createWindow();
    browser->openPage(getText("UI_VIZIZOZUVE_MAINPAGE"), Kest::AString(address), false, "main");
    // 3. A second click hides the browser again.
    browser->showMainPage(false);
    // 4. The agreement would stand over the page.
    setVisible(screenSpace, false);
    // 5. Once per window: the screen space comes back however often a page was opened.
    if (!browserClosed.isValid() || !browserClosed->connected()) {
        browserClosed = browser->window->subscribeEvent(
            CEGUI::FrameWindow::EventCloseClicked, CEGUI::Event::Subscriber(&Login::onBrowserClosed, this));
    }
}

bool Login::onBrowserClosed(const CEGUI::EventArgs&)
{
    // Undoes the hiding done in openPassportPage, which brings back whatever stood in the screen
    // space before.
    setVisible(screenSpace, true);
    return true;
}

bool Login::onQuitClicked(const CEGUI::EventArgs&)
{
    quit();
    return true;
}

void Login::quit()
{
    if (Kest::AudioManager* audio = Kest::AudioManager::getSingletonPtr()) {
        // Sound and drawing stop first, so the windows are not seen being taken down.
        audio->setSoundVolume(0.0f);
    }
    if (Kest::GUIManager* gui = Kest::GUIManager::getSingletonPtr()) {
        if (gui->getRenderer()) {
            gui->getRenderer()->setRenderingEnabled(false);
        }
    }
    // Fetched before the delete, since no member may be called afterwards. StopGame is fired from
    // the local pointer once the screen is gone.
    EventManager* events = getEventManager();
    delete this;
    if (events) {
        events->fireEvent("StopGame", DynamicProperty(), false);
    }
}

Kest::InputResult Login::keyPressed(const OIS::KeyEvent& e)
{
    const auto* keyboard = dynamic_cast<const OIS::Keyboard*>(e.device);
    if (e.key == OIS::KC_RETURN && keyboard && keyboard->isModifierDown(OIS::Keyboard::Alt)) {
        toggleFullScreen();
    } else if (e.key == OIS::KC_F2) {
        if (CEGUI::Window* sheet = Kest::GUICompat::context().getRootWindow()) {
            // Redraws the whole window tree, because the argument carries the call on to all child
            // windows.
            sheet->invalidate(true);
        }
    }
    // The key is reported as not handled even after it had an effect here, so it stays available
    // to others.
    return Kest::InputResult::NotHandled;
}

void Login::toggleFullScreen()
{
    toggleFakeFullScreen();
}

Kest::InputResult Login::keyReleased(const OIS::KeyEvent&)
{
    return Kest::InputResult::NotHandled;
}

// ---- the connection ------------------------------------------------------------------------

void Login::connect()
{
    GlobalDefine& global = GlobalDefine::getSingleton();
    // Without the update screen's server choice, the settings name the server.
    std::string host = global.serverHost;
    // Host and port come from the same source. If the global host is empty, a global port of 9000
    // is dropped as well and GameServerPort is read; when that is missing too, port is 0 and fails
    // the range test below.
    long long port = global.serverPort;
    if (host.empty()) {
        host = textSetting("GameServerHost", "127.0.0.1");
        port = numberSetting("GameServerPort", 0);
    }
    // An earlier session may have left a key derived from its ticket. A new connection begins
    // under the startup key and changes over in onConnected.
    Kest::Handler::useStartupScrambleKey();
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        ACE_INET_Addr address;
        // The range is tested before the cast, which would wrap: 65537 would become port 1. The
        // chain stops at the first failure, so connect is reached only with an address that could
        // be set.
        if (port <= 0 || port > 65535 || address.set(static_cast<u_short>(port), host.c_str()) != 0 ||
            processor->getConnector().connect(address, ACE_INET_Addr(static_cast<u_short>(0)), 1) != 0) {
            logLine("Cannot connect to the game server " + host + ":" + std::to_string(port) + ".");
            // A failure found here is reported as the same event that a refused connection gives,
            // so onConnectResult deals with both. A success of 0 is what makes it act.
            DynamicProperty failed;
            failed.set("0", PropertyValue(1));
            failed.set("success", PropertyValue(0));
            failed.set("errorcode", PropertyValue(0));
            getEventManager()->fireEvent("_p_1", failed, false);
        }
    }
    // The form gives way to the connecting text, so a second login cannot be started from it
    // meanwhile.
    setVisible(loginBox, false);
    if (link) {
        link->setText(toCEGUIString(getText("UI_LOGIN_CONNECTING")));
        link->setVisible(true);
    }
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->startTimer(kPingTimer);
    }
    // Makes onPingTimer ask for the role list again on this new connection.
    roleListReceived = false;
}

void Login::backToLoginSheet()
{
    roles->leave();
}

// Puts the screen back to where a new login can start. In ticket mode the box stays hidden, as
// there is no form to return to. Stopping the timer ends both the pings and the requests for the
// role list.
void Login::resetToIdle()
{
    if (Kest::Chrome* chrome = Kest::Chrome::getSingletonPtr()) {
        chrome->clearCookies();
    }
    if (!ticketModeOn) {
        setVisible(loginBox, true);
    }
    setVisible(link, false);
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->stopTimer(kPingTimer);
    }
}

void Login::showConnectionError(const Kest::AString& first, const Kest::AString& detail)
{
    const Kest::AString title = getText("UI_MSGBOX_TITLE_CONNECTERROR");
    // A player who came with a ticket has no form for another try, so the text also asks for a
    // refresh.
    if (ticketModeOn) {
        new MsgBox(title,
                   Kest::AString(first.getWString() + detail.getWString() + L"\n \n" +
                                 getText("UI_MSGBOX_PLEASE_REFRESH").getWString()),
                   3);
    } else {
        new MsgBox(title, Kest::AString(first.getWString() + detail.getWString()), 0);
    }
}

int Login::onConnectResult(const std::string& name, const DynamicProperty& args)
{
    // The errorcode may be absent and then counts as 0; without a usable success field the message
    // is dropped.
    if (!MessageFields::accept(name, args, {{"success", Int}, {"errorcode", Int, true}})) {
        return 0;
    }
    // Nothing is to be done for a success: onConnected carries the login on.
    if (args.get("success").getInteger() != 0) {
        return 0;
    }
    if (!ticketModeOn) {
        setVisible(loginBox, true);
    }
    setVisible(link, false);
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->stopTimer(kPingTimer);
    }
    if (Kest::Chrome* chrome = Kest::Chrome::getSingletonPtr()) {
        chrome->clearCookies();
    }
    const int error = args.isExist("errorcode") ? static_cast<int>(args.get("errorcode").getInteger()) : 0;
    showConnectionError(getText("UI_MSGBOX_GAME_CONNECTERROR"),
                        Kest::AString(MessageProcessor::errorText(error)));
    return 0;
}

int Login::onConnected(const std::string&, const DynamicProperty&)
{
    // The integrity report that the login request could carry has no agreed form with the
    // server; the request carries the ticket alone.
    DynamicProperty request;
    // Field "0" carries the message number, as in the failure built by connect, where 1 stands for
    // "_p_1".
    request.set("0", PropertyValue(110));
    request.set("1", PropertyValue(ticket));
    // Everything after the login request goes under the session key, which must stand
    // before the request leaves: the server's answer comes under it at once.
    unsigned char digest[16];
    // The digest is 16 bytes long and is passed on as text of 32 hexadecimal digits.
    Kest::md5Digest(ticket.data(), ticket.size(), digest);
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->sendThenDeriveScrambleKey(request, Kest::md5ToHex(digest));
    }
    logLine("Login OK.");
    return 0;
}

int Login::onConnectionClosed(const std::string& name, const DynamicProperty& args)
{
    backToLoginSheet();
    // onClosedByServer may come first: it shows the reason and sets the flag, and the close that
    // follows finds the flag, clears it and shows nothing. The next close is reported again. The
    // constructor can set the flag in the same way for a close already under way.
    if (closedByServer) {
        // The server's own reason was shown already; only this one close is silent.
        closedByServer = false;
    } else {
        std::string message;
        if (args.isExist("msg") && args.get("msg").type() == String) {
            message = args.get("msg").getString();
        } else {
            // A close without a usable message is logged but still handled; the player then sees
            // the general text alone.
            MessageFields::logDropped(name, args, "field \"msg\" is missing; closing without a reason");
        }
        Kest::AString detail(message);
        const Kest::AString translated = getText(LoginRules::closeReasonTextId(message));
        // kNoText means that the language table has no entry for this reason, and then the
        // server's own words are shown.
        if (translated.getString() != LanguageTable::kNoText) {
            detail = translated;
        }
        showConnectionError(getText("UI_MSGBOX_CLOSEBYSERVER"), detail);
    }
    resetToIdle();
    return 0;
}

int Login::onClosedByServer(const std::string& name, const DynamicProperty& args)
{
    // Set even when no reason came, so the close that follows stays silent in that case too.
    closedByServer = true;
    backToLoginSheet();
    std::string reason;
    if (args.isExist("1") && args.get("1").type() == String) {
        reason = args.get("1").getString();
    } else if (args.isExist("1")) {
        MessageFields::logDropped(name, args, "field \"1\" is not a string; closing without a reason");
    }
    if (!reason.empty()) {
        showConnectionError(getText("UI_MSGBOX_CLOSEBYSERVER"), Kest::AString(reason));
    }
    resetToIdle();
    return 0;
}

int Login::onServerMessageBox(const std::string& name, const DynamicProperty& args)
{
    // Field "1" becomes the title of the box and "2" its text. If either is not a string, no box
    // is shown.
    if (!MessageFields::accept(name, args, {{"1", String}, {"2", String}})) {
        return 0;
    }
    new MsgBox(Kest::AString(args.get("1").getString()), Kest::AString(args.get("2").getString()), 0);
    return 0;
}

int Login::onQueuePosition(const std::string& name, const DynamicProperty& args)
{
    // A position sent as a whole number counts as well.
    const std::string notFloat = MessageFields::check(args, {{"1", Float}});
    // The message is dropped only when the field is neither a float nor an integer. The log then
    // names the failed float check.
    if (!notFloat.empty() && !MessageFields::check(args, {{"1", Int}}).empty()) {
        MessageFields::logDropped(name, args, notFloat);
        return 0;
    }
    const double position = LoginRules::numberField(args, "1", 0.0);
    // A position of zero or below leaves the text that is already shown.
    if (position > 0.0 && link) {
        link->setText(toCEGUIString(
            Kest::AString(getText("UI_LOGIN_QUEUE").getWString() +
                          Kest::AString(LoginRules::queuePositionText(position)).getWString())));
    }
    return 0;
}

int Login::onRoleList(const std::string&, const DynamicProperty& args)
{
    // The next timer tick stops asking for the list, while the pings go on.
    roleListReceived = true;
    // Any role screen still open from before is left first, so show starts from a clean state.
    backToLoginSheet();
    roles->show(args);
    return 0;
}

int Login::onEnterGame(const std::string&, const DynamicProperty&)
{
    backToLoginSheet();
    if (passBox) {
        // The password is not needed any more, so it is wiped from the edit box before the game is
        // made.
        passBox->setText("");
    }
    browser->closeAll();
    // Taken by reference, so the maker is tested and called without being copied. The game is made
    // while this screen still exists, and the screen is deleted after that.
    if (const GameMaker& makeGame = gameMaker()) {
        makeGame();
    } else {
        Kest::engineLog("The server admits the player, but no game is set to start.");
    }
    // The event manager walks the handlers it copied before this firing: deleting this
    // screen now only keeps its own later handlers from running.
    delete this;
    return 0;
}

int Login::onCreateAnswered(const std::string&, const DynamicProperty&)
{
    // The answer's fields are not read here: whatever the server says, the player can press OK
    // again.
    roles->enableCreateOK();
    return 0;
}

void Login::onPingTimer(float)
{
    const std::int64_t now = Kest::monotonicMs();
    // The timer does two jobs. A ping goes out when keepAlive says that one is due, while the
    // request for the role list is sent on each tick until onRoleList has run.
    if (keepAlive.due(now)) {
        DynamicProperty ping;
        ping.set("0", PropertyValue(10));
        // The server is told the wall clock; the interval is measured on the monotonic one.
        ping.set("1", PropertyValue(static_cast<double>(std::time(nullptr))));
        sendRequest(ping);
        // Takes the same time value that due was asked with, so the next interval counts from this
        // tick.
        keepAlive.markSent(now);
    }
    if (!roleListReceived) {
        DynamicProperty poll;
        poll.set("0", PropertyValue(27));
        poll.set("1", PropertyValue(0));
        sendRequest(poll);
    }
}
