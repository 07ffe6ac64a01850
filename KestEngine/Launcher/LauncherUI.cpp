/*
 * Draws the updater's progress window with Xlib and Xft, and prints status lines for runs without
 * a window. createX11UI connects to the display, create then builds the window hidden, and tick or
 * showNow puts it on screen. From then on pumpOne takes one event at a time and turns it into
 * painting, menu clicks or the quit flag that the caller polls. New values are stored first and
 * painted only once the window is mapped, so what was set while it was hidden appears with the
 * first Expose.
 */
#include "LauncherUI.h"

#include "KestClock.h"
#include "LauncherStrings.h"
#include "System/MessageBox.h"

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace Launcher {

// lastLine starts empty, so repeated lines, and an empty first one, print nothing.
void HeadlessUI::setStatusText(const std::string& line)
{
    if (line == lastLine)
        return;
    lastLine = line;
    std::printf("status: %s\n", line.c_str());
    // Output to a pipe or file is block buffered; without the flush a reader would see the lines
    // late.
    std::fflush(stdout);
}

// The square root makes the bar run ahead at low percentages. For drawBar's edges 0 and 595, 25
// percent gives 0.5 * 592 = 296 and 100 percent gives 592; 0 percent is raised to 3, which means
// no fill. percent must not be negative, as the root would not be a number.
int barFillRight(int percent, int left, int right)
{
    const int fill = static_cast<int>(std::sqrt(static_cast<double>(percent) / 100.0) * (right - 3));
    return fill < left + 3 ? left + 3 : fill;
}

namespace {

using L = LauncherLayout;

class X11UI : public UIBase {
public:
    ~X11UI() override;
    bool open();
    void refresh(int percent) override;
    bool create(const std::string& title, const std::string& className, int language) override;
    bool pumpOne() override;
    bool quitRequested() const override { return quit; }
    void setStatusText(const std::string& line) override;
    void tick() override;
    bool shown() const override { return mapped; }
    void showNow() override;
    bool keepsStopShown() const override { return mapped && !Platform::isNonInteractive(); }

private:
    enum class Menu { Closed, FileMenu, HelpMenu };
    void drawAll();
    void drawMenu();
    void drawStatus();
    void drawBar();
    void drawText(XftFont* f, int x, int y, const std::string& utf8, XftColor* colour);
    int textWidth(XftFont* f, const std::string& utf8);
    void click(int x, int y);
    unsigned long rgb(int r, int g, int b);

    Display* display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;
    XftDraw* draw = nullptr;
    XftFont* font = nullptr;
    XftColor white{};
    XftColor black{};
    Atom deleteAtom = 0;
    bool quit = false;
    bool mapped = false;
    // Set by drawBar once it draws a percentage above 100 and never cleared, so a later, lower
    // value does not bring the bar back.
    bool barHidden = false;
    int percent = -1;
    std::string status;
    std::int64_t showAt = 0;
    int language = 1033;
    Menu openMenu = Menu::Closed;
    std::string fileTitle, helpTitle, exitText, aboutText;
    int fileX = 6, helpX = 60;
};

// Frees what was made on the connection before closing it, the drawing objects ahead of the window
// they draw on. A null display means that open did not succeed, so there is nothing to free.
X11UI::~X11UI()
{
    if (!display)
        return;
    if (draw)
        XftDrawDestroy(draw);
    if (font)
        XftFontClose(display, font);
    Visual* visual = DefaultVisual(display, screen);
    Colormap map = DefaultColormap(display, screen);
    XftColorFree(display, visual, map, &white);
    XftColorFree(display, visual, map, &black);
    if (gc)
        XFreeGC(display, gc);
    if (window)
        XDestroyWindow(display, window);
    XCloseDisplay(display);
}

bool X11UI::open()
{
    display = XOpenDisplay(nullptr);
    return display != nullptr;
}

// Spreads an 8-bit channel over X's 16 bits: 255 * 257 = 65535 and 0 stays 0, so both ends of the
// range are met exactly.
unsigned long X11UI::rgb(int r, int g, int b)
{
    XColor c{};
    c.red = static_cast<unsigned short>(r * 257);
    c.green = static_cast<unsigned short>(g * 257);
    c.blue = static_cast<unsigned short>(b * 257);
    c.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(display, DefaultColormap(display, screen), &c);
    return c.pixel;
}

// Needs the display from open. Returns false when the window, the draw context or the font is
// missing; what was made by then is left to the destructor.
bool X11UI::create(const std::string& title, const std::string& className, int lang)
{
    language = lang;
    screen = DefaultScreen(display);
    const int width = L::kClientWidth;
    const int height = L::kClientHeight + L::kMenuHeight;
    const int x = (DisplayWidth(display, screen) - width) / 2;
    const int y = (DisplayHeight(display, screen) - height) / 2;
    XSetWindowAttributes attrs{};
    attrs.background_pixel = BlackPixel(display, screen);
    attrs.event_mask = ExposureMask | ButtonPressMask | StructureNotifyMask | KeyPressMask;
    window = XCreateWindow(display, RootWindow(display, screen), x, y, static_cast<unsigned>(width),
                           static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWBackPixel | CWEventMask, &attrs);
    if (!window)
        return false;
    Xutf8SetWMProperties(display, window, title.c_str(), title.c_str(), nullptr, 0, nullptr, nullptr, nullptr);
    XClassHint hint;
    std::string resName = "Launcher";
    hint.res_name = &resName[0];
    std::string resClass = className;
    hint.res_class = &resClass[0];
    XSetClassHint(display, window, &hint);
    XSizeHints size{};
    size.flags = PPosition | PMinSize | PMaxSize;
    size.x = x;
    size.y = y;
    size.min_width = size.max_width = width;
    size.min_height = size.max_height = height;
    XSetWMNormalHints(display, window, &size);
    // Joining this protocol turns the close box into a ClientMessage that pumpOne handles;
    // otherwise the window manager may simply cut the connection.
    deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteAtom, 1);

    gc = XCreateGC(display, window, 0, nullptr);
    Visual* visual = DefaultVisual(display, screen);
    Colormap map = DefaultColormap(display, screen);
    draw = XftDrawCreate(display, window, visual, map);
    font = XftFontOpenName(display, screen, "Tahoma:pixelsize=13");
    XftColorAllocName(display, visual, map, "#ffffff", &white);
    XftColorAllocName(display, visual, map, "#000000", &black);
    if (!draw || !font)
        return false;

    fileTitle = LauncherText::load(LauncherText::MenuFile, language);
    helpTitle = LauncherText::load(LauncherText::MenuHelp, language);
    exitText = LauncherText::load(LauncherText::MenuExit, language);
    aboutText = LauncherText::load(LauncherText::MenuAbout, language);
    helpX = fileX + textWidth(font, fileTitle) + 16;
    status = LauncherText::load(LauncherText::StatusChecking, language);
    percent = -1;
    showAt = Kest::monotonicMs() + L::kShowDelayMs;
    XFlush(display);
    return true;
}

void X11UI::tick()
{
    if (!mapped && showAt > 0 && Kest::monotonicMs() >= showAt)
        showNow();
}

// Paints nothing itself: mapping brings an Expose event, and mapped is already true when pumpOne
// passes that event to drawAll. Clearing showAt ends the timer, and a second call does nothing.
void X11UI::showNow()
{
    if (mapped)
        return;
    XMapRaised(display, window);
    mapped = true;
    showAt = 0;
    XFlush(display);
}

bool X11UI::pumpOne()
{
    // XNextEvent would block on an empty queue, so it is called only when something is waiting.
    if (!XPending(display))
        return false;
    XEvent e;
    XNextEvent(display, &e);
    switch (e.type) {
    case Expose:
        // A count above 0 announces more Expose events of the same series; painting waits for the
        // last.
        if (e.xexpose.count == 0)
            drawAll();
        break;
    case ButtonPress:
        if (e.xbutton.button == Button1)
            click(e.xbutton.x, e.xbutton.y);
        break;
    case ClientMessage:
        if (static_cast<Atom>(e.xclient.data.l[0]) == deleteAtom)
            quit = true;
        break;
    case DestroyNotify:
        quit = true;
        break;
    default:
        break;
    }
    return true;
}

// In the strip a click opens, switches or closes a menu; below it only the item of the open menu
// reacts. The areas tested follow the boxes that drawMenu paints, so both belong together in a
// change.
void X11UI::click(int x, int y)
{
    const int itemTop = L::kMenuHeight;
    const int itemBottom = itemTop + 20;
    if (y < L::kMenuHeight) {
        Menu hit = Menu::Closed;
        if (x >= fileX - 4 && x < helpX - 4)
            hit = Menu::FileMenu;
        else if (x >= helpX - 4 && x < helpX + textWidth(font, helpTitle) + 12)
            hit = Menu::HelpMenu;
        // A second click on the open title closes its menu. Beside the titles hit is Closed, which
        // closes an open menu and leaves a closed one closed.
        openMenu = openMenu == hit ? Menu::Closed : hit;
    } else if (openMenu == Menu::FileMenu && y < itemBottom && x >= fileX - 4 && x < fileX + 120) {
        openMenu = Menu::Closed;
        quit = true; // File, Exit: the window goes, nothing is started
    } else if (openMenu == Menu::HelpMenu && y < itemBottom && x >= helpX - 4 && x < helpX + 120) {
        openMenu = Menu::Closed;
        drawAll();
        Platform::showMessageBox(window, "NEX Launcher, v1.0\nKeeps the game up to date.", "About NEX Launcher",
                                 Platform::MessageBoxButtons::Ok, Platform::MessageBoxIcon::Information);
    } else {
        openMenu = Menu::Closed;
    }
    drawAll();
}

int X11UI::textWidth(XftFont* f, const std::string& utf8)
{
    XGlyphInfo info{};
    XftTextExtentsUtf8(display, f, reinterpret_cast<const FcChar8*>(utf8.data()), static_cast<int>(utf8.size()),
                       &info);
    return info.xOff;
}

// y is the top of the text, but Xft wants the baseline: top 45 with an ascent of 13 gives 58.
void X11UI::drawText(XftFont* f, int x, int y, const std::string& utf8, XftColor* colour)
{
    XftDrawStringUtf8(draw, colour, f, x, y + f->ascent, reinterpret_cast<const FcChar8*>(utf8.data()),
                      static_cast<int>(utf8.size()));
}

void X11UI::drawMenu()
{
    XSetForeground(display, gc, rgb(212, 208, 200));
    XFillRectangle(display, window, gc, 0, 0, static_cast<unsigned>(L::kClientWidth),
                   static_cast<unsigned>(L::kMenuHeight));
    const int ty = (L::kMenuHeight - (font->ascent + font->descent)) / 2;
    drawText(font, fileX, ty, fileTitle, &black);
    drawText(font, helpX, ty, helpTitle, &black);
    if (openMenu == Menu::Closed)
        return;
    const int x = openMenu == Menu::FileMenu ? fileX - 4 : helpX - 4;
    const std::string& item = openMenu == Menu::FileMenu ? exitText : aboutText;
    XFillRectangle(display, window, gc, x, L::kMenuHeight, 120, 20);
    XSetForeground(display, gc, rgb(128, 128, 128));
    // XDrawRectangle covers one pixel more than its size each way, so 119 by 19 frames the 120 by
    // 20 box.
    XDrawRectangle(display, window, gc, x, L::kMenuHeight, 119, 19);
    drawText(font, x + 8, L::kMenuHeight + ty, item, &black);
}

void X11UI::drawStatus()
{
    const int top = L::kMenuHeight + L::kStatusY;
    XSetForeground(display, gc, BlackPixel(display, screen));
    XFillRectangle(display, window, gc, L::kStatusX, top, L::kStatusWidth, L::kStatusHeight);
    drawText(font, L::kStatusX, top, status, &white);
}

void X11UI::drawBar()
{
    // The item rectangle R in the bar's own coordinates.
    const int left = 0, top = 0, right = L::kBarWidth, bottom = L::kBarHeight;
    const int ox = L::kBarX, oy = L::kMenuHeight + L::kBarY;
    if (percent > 100)
        barHidden = true;
    XSetForeground(display, gc, BlackPixel(display, screen));
    XFillRectangle(display, window, gc, ox + left, oy + top, static_cast<unsigned>(right - left),
                   static_cast<unsigned>(bottom - top));
    if (barHidden || percent < 0)
        return;
    XSetForeground(display, gc, rgb(23, 91, 183));
    XDrawRectangle(display, window, gc, ox + left, oy + top, static_cast<unsigned>(right - left - 1),
                   static_cast<unsigned>(bottom - top - 1));
    const int fillRight = barFillRight(percent, left, right);
    // At 25 percent the blue part is 296 - 3 = 293 wide and 19 high, with a gap to the frame; a
    // fill that ends at left + 3 has no width and is left out.
    if (fillRight > left + 3)
        XFillRectangle(display, window, gc, ox + left + 3, oy + top + 3, static_cast<unsigned>(fillRight - left - 3),
                       static_cast<unsigned>(bottom - 3 - (top + 3)));
}

void X11UI::drawAll()
{
    if (!mapped)
        return;
    drawStatus();
    drawBar();
    drawMenu();
    XFlush(display);
}

void X11UI::refresh(int p)
{
    const bool changed = p != percent;
    percent = p;
    // While a menu is open only the number is kept; the click that closes the menu ends in
    // drawAll, which paints the bar from it.
    if (changed && mapped && openMenu == Menu::Closed) {
        drawBar();
        XFlush(display);
    }
}

void X11UI::setStatusText(const std::string& line)
{
    status = line;
    if (mapped) {
        drawStatus();
        if (openMenu != Menu::Closed)
            drawMenu();
        XFlush(display);
    }
}

} // namespace

// The returned window is only connected: the caller must still call create. The pause falls
// between attempts, not after the last, so 3 attempts with 500 ms sleep 1000 ms in all before the
// null result.
std::unique_ptr<UIBase> createX11UI(int attempts, int pauseMs)
{
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        std::unique_ptr<X11UI> ui(new X11UI());
        if (ui->open())
            return ui;
        if (attempt < attempts)
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    return nullptr;
}

} // namespace Launcher
