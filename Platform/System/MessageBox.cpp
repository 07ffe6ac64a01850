/*
 * Shows a modal message box drawn with plain Xlib and returns the answer of the chosen button. The
 * entry point settles the default answer first, because that is also what it returns, with a line
 * on stderr, when no dialog can or may be shown. Otherwise it opens a connection, loads a font and
 * builds a dialog, which wraps the text, works out its fixed size and creates its window before
 * its event loop starts. The loop blocks the calling thread until a button, a key or the window
 * manager gives an answer. The connection must outlive the font, and both must outlive the dialog.
 */
#include "MessageBox.h"

#include "X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace Platform {

namespace {

// The caption of a button and the value returned when it is chosen.
struct Button {
    const char* label;
    int answer;
};

// The order is that of the buttons from left to right, and the first one is the fallback default.
// The list is never empty, which the event loop and showMessageBox() rely on.
std::vector<Button> buttonsOf(MessageBoxButtons buttons)
{
    switch (buttons) {
    case MessageBoxButtons::OkCancel:
        return {{"OK", kAnswerOk}, {"Cancel", kAnswerCancel}};
    case MessageBoxButtons::YesNo:
        return {{"Yes", kAnswerYes}, {"No", kAnswerNo}};
    case MessageBoxButtons::YesNoCancel:
        return {{"Yes", kAnswerYes}, {"No", kAnswerNo}, {"Cancel", kAnswerCancel}};
    case MessageBoxButtons::Ok:
        break;
    }
    return {{"OK", kAnswerOk}};
}

// Stands in for the dialog when the default is returned unasked; the flush gets the line out at
// once.
void logBox(const std::string& caption, const std::string& text, int answer)
{
    std::fprintf(stderr, "%s: %s [answered %d without asking]\n", caption.c_str(), text.c_str(), answer);
    std::fflush(stderr);
}

// Text measuring and drawing: a font set when the locale supports one (UTF-8 capable),
// else the core "fixed" font with everything outside ASCII shown as '?'.
class DialogFont {
public:
    explicit DialogFont(Display* display) : d(display)
    {
        if (XSupportsLocale()) {
            char** missing = nullptr;
            int missingCount = 0;
            char* defaultString = nullptr;
            fontSet = XCreateFontSet(d, "-*-*-medium-r-normal--14-*-*-*-*-*-*-*,fixed", &missing,
                                     &missingCount, &defaultString);
            if (missing) {
                XFreeStringList(missing);
            }
        }
        if (fontSet) {
            const XFontSetExtents* e = XExtentsOfFontSet(fontSet);
            // The logical extent starts above the baseline, so its y is negative: with y = -11 the
            // ascent is 11.
            ascentPx = -e->max_logical_extent.y;
            heightPx = e->max_logical_extent.height;
        } else {
            // Also reached when the locale is supported but no font set could be made. If this
            // fails as well, ok() is false and the other methods must not be called, since they
            // would use a null font.
            font = XLoadQueryFont(d, "fixed");
            if (font) {
                ascentPx = font->ascent;
                heightPx = font->ascent + font->descent;
            }
        }
    }
    ~DialogFont()
    {
        if (fontSet) {
            XFreeFontSet(d, fontSet);
        }
        if (font) {
            XFreeFont(d, font);
        }
    }
    DialogFont(const DialogFont&) = delete;
    DialogFont& operator=(const DialogFont&) = delete;

    bool ok() const { return fontSet || font; }
    int ascent() const { return ascentPx; }
    int height() const { return heightPx; }

    int width(const std::string& s) const
    {
        if (fontSet) {
            return Xutf8TextEscapement(fontSet, s.data(), static_cast<int>(s.size()));
        }
        const std::string a = ascii(s);
        return XTextWidth(font, a.data(), static_cast<int>(a.size()));
    }

    void draw(Window w, GC gc, int x, int y, const std::string& s) const
    {
        if (fontSet) {
            Xutf8DrawString(d, w, fontSet, gc, x, y, s.data(), static_cast<int>(s.size()));
        } else {
            const std::string a = ascii(s);
            XSetFont(d, gc, font->fid);
            XDrawString(d, w, gc, x, y, a.data(), static_cast<int>(a.size()));
        }
    }

private:
    // Puts one '?' for each character outside ASCII, not for each byte: continuation bytes are
    // skipped, so the two bytes of an accented letter give a single mark.
    static std::string ascii(const std::string& s)
    {
        std::string a;
        for (unsigned char c : s) {
            if (c < 0x80) {
                a.push_back(static_cast<char>(c));
            } else if ((c & 0xC0) != 0x80) {
                a.push_back('?');
            }
        }
        return a;
    }

    Display* d;
    XFontSet fontSet = nullptr;
    XFontStruct* font = nullptr;
    int ascentPx = 0;
    int heightPx = 0;
};

// Breaks the text into lines no wider than maxWidth: at line feeds, then between words,
// and inside a word (at character boundaries) that is wider than a line by itself.
std::vector<std::string> wrap(const DialogFont& font, const std::string& text, int maxWidth)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The comparison includes the end of the text, so an empty text still gives one empty line,
    // and a text that ends in a line feed gives an empty last line.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string paragraph = text.substr(start, end - start);
        // Removes the carriage returns of CR LF line ends, which would otherwise be measured and
        // drawn.
        paragraph.erase(std::remove(paragraph.begin(), paragraph.end(), '\r'), paragraph.end());
        std::string line;
        std::size_t pos = 0;
        while (pos <= paragraph.size()) {
            std::size_t space = paragraph.find(' ', pos);
            if (space == std::string::npos) {
                space = paragraph.size();
            }
            std::string word = paragraph.substr(pos, space - pos);
            // Spaces between words survive, since two in a row give an empty word that still adds
            // its space. At the start of a line there is nothing to join to, so leading spaces
            // disappear.
            std::string candidate = line.empty() ? word : line + " " + word;
            if (font.width(candidate) <= maxWidth) {
                line = std::move(candidate);
            } else {
                if (!line.empty()) {
                    lines.push_back(line);
                }
                line.clear();
                // Cuts full lines off the front until the rest fits. Each round removes at least
                // one character, so the loop ends even when the width is smaller than a character.
                while (font.width(word) > maxWidth) {
                    std::size_t cut = 0;
                    std::size_t next = 0;
                    // Steps through the word one character at a time; cut is the last length that
                    // fitted and next the one being tried. With characters 10 wide and a limit of
                    // 25, the lengths 1 and 2 fit, 3 does not, and cut ends at 2.
                    do {
                        cut = next;
                        ++next;
                        while (next < word.size() &&
                               (static_cast<unsigned char>(word[next]) & 0xC0) == 0x80) {
                            ++next;
                        }
                    } while (next <= word.size() && font.width(word.substr(0, next)) <= maxWidth);
                    if (cut == 0) {
                        cut = next; // not even one character fits: take it anyway
                    }
                    lines.push_back(word.substr(0, cut));
                    word.erase(0, cut);
                }
                // The remainder starts a new line, and the next words may still join it.
                line = word;
            }
            pos = space + 1;
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// One dialog window with its state. The constructor does all measuring and creates the window;
// run() may then be called to show it and wait for the answer.
class Dialog {
public:
    Dialog(X11Display& x, const DialogFont& f, WindowId owner, const std::string& text,
           const std::string& caption, std::vector<Button> b, MessageBoxIcon i, int defaultAnswer)
        : x(x), d(x.get()), font(f), buttons(std::move(b)), icon(i)
    {
        // The keyboard focus starts on the default button. A Cancel button also becomes the answer
        // for Escape and for closing the window.
        for (std::size_t k = 0; k < buttons.size(); ++k) {
            if (buttons[k].answer == defaultAnswer) {
                focus = static_cast<int>(k);
            }
            if (buttons[k].answer == kAnswerCancel) {
                escapeAnswer = kAnswerCancel;
            }
        }
        // With a single button there is just one possible answer, so Escape and closing give that
        // one. Yes and No without Cancel keep 0, and both are then ignored.
        if (buttons.size() == 1) {
            escapeAnswer = buttons[0].answer;
        }
        // The layout has to come first, since the window is created with the width and height it
        // works out.
        layout(text);
        create(owner, caption);
    }

    ~Dialog()
    {
        XFreeGC(d, gc);
        XDestroyWindow(d, window);
        x.syncAndTakeError();
    }
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    int run()
    {
        // Nothing is painted here; the first Expose event after mapping brings the first draw().
        XMapRaised(d, window);
        XFlush(d);
        for (;;) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.xany.window != window) {
                continue;
            }
            switch (e.type) {
            case Expose:
                // The count tells how many Expose events are still to follow. As draw() repaints
                // everything, it is enough to do so at the last one.
                if (e.xexpose.count == 0) {
                    draw();
                }
                break;
            case ButtonPress:
                if (e.xbutton.button == Button1) {
                    // A press selects a button without choosing it. Outside the buttons hit()
                    // gives -1, which leaves the focus where it was.
                    pressed = hit(e.xbutton.x, e.xbutton.y);
                    if (pressed >= 0) {
                        focus = pressed;
                    }
                    draw();
                }
                break;
            case ButtonRelease:
                if (e.xbutton.button == Button1 && pressed >= 0) {
                    const int released = hit(e.xbutton.x, e.xbutton.y);
                    const int was = pressed;
                    pressed = -1;
                    // The choice is made when the release falls on the button that was pressed;
                    // moving off it before letting go cancels the click.
                    if (released == was) {
                        return buttons[static_cast<std::size_t>(was)].answer;
                    }
                    draw();
                }
                break;
            case KeyPress: {
                char buf[8];
                KeySym key = NoSymbol;
                XLookupString(&e.xkey, buf, sizeof buf, &key, nullptr);
                if (key == XK_Return || key == XK_KP_Enter || key == XK_space) {
                    return buttons[static_cast<std::size_t>(focus)].answer;
                }
                if (key == XK_Escape && escapeAnswer != 0) {
                    return escapeAnswer;
                }
                const int n = static_cast<int>(buttons.size());
                // Moves on with wrap-around: with three buttons, focus 2 goes to (2 + 1) % 3 = 0.
                if (key == XK_Tab || key == XK_Right) {
                    focus = (focus + 1) % n;
                    draw();
                } else if (key == XK_ISO_Left_Tab || key == XK_Left) {
                    // Adding n keeps the left side of % from going negative: from 0 of three
                    // buttons, (0 + 3 - 1) % 3 = 2. Shift with Tab arrives as ISO_Left_Tab.
                    focus = (focus + n - 1) % n;
                    draw();
                }
                break;
            }
            case ClientMessage:
                // The window manager asks here instead of closing the window itself. Without an
                // answer for Escape the request is ignored and the box stays until a button is
                // chosen.
                if (static_cast<Atom>(e.xclient.data.l[0]) == deleteWindow && escapeAnswer != 0) {
                    return escapeAnswer;
                }
                break;
            default:
                break;
            }
        }
    }

private:
    static constexpr int kMargin = 16;
    static constexpr int kGap = 8;
    static constexpr int kIconSize = 32;
    static constexpr int kMaxTextWidth = 480;

    void layout(const std::string& text)
    {
        // The size of everything follows from the font and the wrapped lines. With a font height
        // of 14, two lines and no icon, the body is 2 * 16 = 32 high, the buttons start at 16 + 32
        // + 16 = 64, and the window is 64 + 26 + 16 = 106 high.
        lines = wrap(font, text, kMaxTextWidth);
        lineHeight = font.height() + 2;
        int textWidth = 0;
        for (const std::string& l : lines) {
            textWidth = std::max(textWidth, font.width(l));
        }
        const int iconWidth = icon == MessageBoxIcon::NoIcon ? 0 : kIconSize + kMargin;
        textLeft = kMargin + iconWidth;
        const int textHeight = static_cast<int>(lines.size()) * lineHeight;
        const int bodyHeight = std::max(textHeight, icon == MessageBoxIcon::NoIcon ? 0 : kIconSize);

        buttonHeight = font.height() + 12;
        int rowWidth = 0;
        for (const Button& b : buttons) {
            // Short labels still get a button 80 wide; the rectangle's position is filled in
            // below, once the width of the window is known.
            const int w = std::max(80, font.width(b.label) + 24);
            buttonRects.push_back({0, 0, w});
            // The gap is added from the second button on: two buttons of 80 make a row of 80 + 8 +
            // 80 = 168.
            rowWidth += w + (rowWidth ? kGap : 0);
        }
        width = std::max(textLeft + textWidth + kMargin, rowWidth + 2 * kMargin);
        width = std::max(width, 200);
        buttonTop = kMargin + bodyHeight + kMargin;
        height = buttonTop + buttonHeight + kMargin;
        // Aligns the row to the right margin. In a window 200 wide a row of 168 starts at 200 - 16
        // - 168 = 16, and its second button at 16 + 80 + 8 = 104.
        int left = width - kMargin - rowWidth;
        for (Rect& r : buttonRects) {
            r.x = left;
            r.y = buttonTop;
            left += r.w + kGap;
        }
    }

    unsigned long color(const char* name, unsigned long fallback)
    {
        XColor exact{};
        XColor screenColor{};
        // Allocation can fail, on a full colormap for instance; the caller's black or white pixel
        // then keeps the box readable.
        if (XAllocNamedColor(d, DefaultColormap(d, DefaultScreen(d)), name, &screenColor, &exact)) {
            return screenColor.pixel;
        }
        return fallback;
    }

    void create(WindowId owner, const std::string& caption)
    {
        const int screen = DefaultScreen(d);
        background = color("#ececec", WhitePixel(d, screen));
        foreground = BlackPixel(d, screen);
        accent = color("#c62828", foreground);
        buttonFace = color("#fafafa", WhitePixel(d, screen));

        XSetWindowAttributes attrs{};
        attrs.background_pixel = background;
        attrs.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask;
        // Centres the window, but keeps its top left corner on the screen when the box is larger
        // than the display.
        const int left = std::max(0, (DisplayWidth(d, screen) - width) / 2);
        const int top = std::max(0, (DisplayHeight(d, screen) - height) / 2);
        window = XCreateWindow(d, RootWindow(d, screen), left, top, static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWBackPixel | CWEventMask, &attrs);

        XClassHint classHint{};
        // The hint's fields are plain char pointers, so the names are kept in writable arrays
        // instead of string literals.
        char resName[] = "qor-message";
        char resClass[] = "QorMessageBox";
        classHint.res_name = resName;
        classHint.res_class = resClass;
        XSetClassHint(d, window, &classHint);

        XSizeHints* hints = XAllocSizeHints();
        if (hints) {
            hints->flags = PPosition | PMinSize | PMaxSize;
            hints->x = left;
            hints->y = top;
            // Equal minimum and maximum sizes ask the window manager not to resize the box, since
            // the layout is worked out once and never again.
            hints->min_width = hints->max_width = width;
            hints->min_height = hints->max_height = height;
            XSetWMNormalHints(d, window, hints);
            XFree(hints);
        }
        long dialogType = static_cast<long>(x.atom("_NET_WM_WINDOW_TYPE_DIALOG"));
        XChangeProperty(d, window, x.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&dialogType), 1);
        // Ties the box to its owner for the window manager; with id 0 there is no owner to name.
        if (owner != 0) {
            XSetTransientForHint(d, window, owner);
        }
        deleteWindow = x.atom("WM_DELETE_WINDOW");
        Atom protocols[] = {deleteWindow};
        XSetWMProtocols(d, window, protocols, 1);
        // The name goes last: whoever finds the window by it sees it complete.
        XChangeProperty(d, window, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(caption.data()),
                        static_cast<int>(caption.size()));
        XStoreName(d, window, caption.c_str());
        gc = XCreateGC(d, window, 0, nullptr);
        // A stale owner id must not keep the box from showing.
        x.syncAndTakeError();
    }

    int hit(int px, int py) const
    {
        for (std::size_t k = 0; k < buttonRects.size(); ++k) {
            const Rect& r = buttonRects[k];
            // The right and lower edges are excluded: a button 80 wide at x = 16 takes 16 to 95,
            // and 96 already lies in the gap.
            if (px >= r.x && px < r.x + r.w && py >= r.y && py < r.y + buttonHeight) {
                return static_cast<int>(k);
            }
        }
        return -1;
    }

    void drawIcon()
    {
        if (icon == MessageBoxIcon::NoIcon) {
            return;
        }
        const char* glyph = icon == MessageBoxIcon::Error      ? "X"
                            : icon == MessageBoxIcon::Warning  ? "!"
                            : icon == MessageBoxIcon::Question ? "?"
                                                               : "i";
        XSetForeground(d, gc, icon == MessageBoxIcon::Error ? accent : foreground);
        // X measures arcs in 64ths of a degree, so 360 * 64 is the full circle.
        XFillArc(d, window, gc, kMargin, kMargin, kIconSize, kIconSize, 0, 360 * 64);
        XSetForeground(d, gc, WhitePixel(d, DefaultScreen(d)));
        const int gw = font.width(glyph);
        // Text is placed by its baseline, so the ascent is added to the top edge that centres the
        // glyph in the circle.
        font.draw(window, gc, kMargin + (kIconSize - gw) / 2,
                  kMargin + (kIconSize - font.height()) / 2 + font.ascent(), glyph);
    }

    void draw()
    {
        // Repaints the whole window from the stored state, so each change of focus or pressed is
        // followed by a call to this instead of a partial update.
        XSetForeground(d, gc, background);
        XFillRectangle(d, window, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
        drawIcon();
        XSetForeground(d, gc, foreground);
        int y = kMargin + font.ascent();
        for (const std::string& l : lines) {
            font.draw(window, gc, textLeft, y, l);
            y += lineHeight;
        }
        for (std::size_t k = 0; k < buttons.size(); ++k) {
            const Rect& r = buttonRects[k];
            const bool down = pressed == static_cast<int>(k);
            // A pressed button takes the window's background colour, and the focused one gets the
            // thicker outline below.
            XSetForeground(d, gc, down ? background : buttonFace);
            XFillRectangle(d, window, gc, r.x, r.y, static_cast<unsigned>(r.w),
                           static_cast<unsigned>(buttonHeight));
            XSetForeground(d, gc, foreground);
            XSetLineAttributes(d, gc, focus == static_cast<int>(k) ? 2 : 1, LineSolid, CapButt, JoinMiter);
            // An X outline reaches one pixel beyond the width and height given, hence the - 1,
            // which keeps it on the filled area.
            XDrawRectangle(d, window, gc, r.x, r.y, static_cast<unsigned>(r.w - 1),
                           static_cast<unsigned>(buttonHeight - 1));
            XSetLineAttributes(d, gc, 1, LineSolid, CapButt, JoinMiter);
            const int lw = font.width(buttons[k].label);
            font.draw(window, gc, r.x + (r.w - lw) / 2,
                      r.y + (buttonHeight - font.height()) / 2 + font.ascent(), buttons[k].label);
        }
        XFlush(d);
    }

    struct Rect {
        int x;
        int y;
        int w;
    };

    // The connection and the font are borrowed, and the destructor still needs the connection.
    X11Display& x;
    Display* d;
    const DialogFont& font;
    std::vector<Button> buttons;
    MessageBoxIcon icon;
    std::vector<std::string> lines;
    std::vector<Rect> buttonRects;
    Window window = 0;
    GC gc = nullptr;
    Atom deleteWindow = 0;
    unsigned long background = 0, foreground = 0, accent = 0, buttonFace = 0;
    int width = 0, height = 0, lineHeight = 0, textLeft = 0, buttonTop = 0, buttonHeight = 0;
    // An index into buttons, valid from the start because the list has at least one entry.
    int focus = 0;
    // The button held down by the mouse, or -1 when there is none.
    int pressed = -1;
    // The answer for Escape and for closing the window; 0 means that neither has one.
    int escapeAnswer = 0;
};

} // namespace

int showMessageBox(WindowId owner, const std::string& textUtf8, const std::string& captionUtf8,
                   MessageBoxButtons buttons, MessageBoxIcon icon, int defaultAnswer)
{
    std::vector<Button> choices = buttonsOf(buttons);
    bool known = false;
    for (const Button& b : choices) {
        known = known || b.answer == defaultAnswer;
    }
    // A default that belongs to none of the buttons is replaced by the first one, so asking for
    // Cancel in a Yes/No box gives Yes. This comes before the early returns, which hand the value
    // straight back.
    if (!known) {
        defaultAnswer = choices.front().answer;
    }
    if (isNonInteractive()) {
        logBox(captionUtf8, textUtf8, defaultAnswer);
        return defaultAnswer;
    }
    X11Display x;
    if (!x.isOpen()) {
        logBox(captionUtf8, textUtf8, defaultAnswer);
        return defaultAnswer;
    }
    // Declared after the connection and before the dialog, so that destruction in reverse order
    // releases the window first, then the font, then the connection.
    DialogFont font(x.get());
    if (!font.ok()) {
        logBox(captionUtf8, textUtf8, defaultAnswer);
        return defaultAnswer;
    }
    // Without an owner from the caller the box is attached to the window that activeWindow()
    // reports, if there is one.
    if (owner == 0) {
        owner = activeWindow();
    }
    Dialog dialog(x, font, owner, textUtf8, captionUtf8, std::move(choices), icon, defaultAnswer);
    return dialog.run();
}

} // namespace Platform
