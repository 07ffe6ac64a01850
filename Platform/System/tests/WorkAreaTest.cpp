// GoogleTest comes before the X headers, whose None and Bool macros it would trip over.
#include <gtest/gtest.h>

#include "System/WorkArea.h"
#include "System/X11Display.h"
#include "X11TestSupport.h"

using namespace TestX11;

namespace {

void setCardinals(Display* d, const char* name, const std::vector<long>& values)
{
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
    XSync(d, False);
}

void deleteProperty(Display* d, const char* name)
{
    XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False));
    XSync(d, False);
}

// Keeps a root property as it was before the test (a real window manager's, when the tests
// run on a desktop) and puts it back afterwards.
class SavedProperty {
public:
    SavedProperty(Display* display, const char* propertyName) : d(display), name(propertyName)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False), 0, 4096, False,
                               XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
            data) {
            if (type == XA_CARDINAL && format == 32) {
                const long* v = reinterpret_cast<const long*>(data);
                values.assign(v, v + count);
                present = true;
            }
            XFree(data);
        }
    }
    ~SavedProperty()
    {
        if (present) {
            setCardinals(d, name, values);
        } else {
            deleteProperty(d, name);
        }
    }
    SavedProperty(const SavedProperty&) = delete;
    SavedProperty& operator=(const SavedProperty&) = delete;

private:
    Display* d;
    const char* name;
    bool present = false;
    std::vector<long> values;
};

} // namespace

// One test on purpose: the root window's properties are shared by everything on the display,
// so they are set and removed within it.
TEST(WorkArea, FromTheWindowManagerElseTheScreen)
{
    Connection c;
    ASSERT_TRUE(c) << "this test needs an X display (run it under Tools/with-display.sh)";
    Display* d = c.get();
    const int screenWidth = DisplayWidth(d, DefaultScreen(d));
    const int screenHeight = DisplayHeight(d, DefaultScreen(d));

    SavedProperty savedArea(d, "_NET_WORKAREA");
    SavedProperty savedDesktop(d, "_NET_CURRENT_DESKTOP");

    // No window manager's word on it: the whole screen.
    deleteProperty(d, "_NET_WORKAREA");
    Platform::WorkArea area;
    ASSERT_TRUE(Platform::getWorkArea(0, area));
    EXPECT_EQ(area.right - area.left, screenWidth);
    EXPECT_EQ(area.bottom - area.top, screenHeight);

    // A window manager with a panel on each of two desktops; the second is current.
    setCardinals(d, "_NET_WORKAREA", {0, 0, 1000, 700, 10, 20, 500, 400});
    setCardinals(d, "_NET_CURRENT_DESKTOP", {1});
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XSync(d, False);
    ASSERT_TRUE(Platform::getWorkArea(w, area));
    EXPECT_EQ(area.left, 10);
    EXPECT_EQ(area.top, 20);
    EXPECT_EQ(area.right, 510);
    EXPECT_EQ(area.bottom, 420);

    // A current desktop beyond the list: the first entry.
    setCardinals(d, "_NET_CURRENT_DESKTOP", {7});
    ASSERT_TRUE(Platform::getWorkArea(w, area));
    EXPECT_EQ(area.right, 1000);
    EXPECT_EQ(area.bottom, 700);

    // A stale window id: the default screen, and the process lives on.
    ASSERT_TRUE(Platform::getWorkArea(0x7FFFFFF0ul, area));
    EXPECT_EQ(area.right, 1000);

    XDestroyWindow(d, w);
    XSync(d, False);
}

TEST(WorkArea, ProtocolErrorsAreRecordedNotFatal)
{
    Platform::X11Display x;
    ASSERT_TRUE(x.isOpen());
    XWindowAttributes attrs{};
    XGetWindowAttributes(x.get(), 0x7FFFFFF0ul, &attrs);
    EXPECT_EQ(x.syncAndTakeError(), BadWindow);
    EXPECT_EQ(x.syncAndTakeError(), 0);
}

TEST(WorkArea, NoDisplay)
{
    ScopedEnv display("DISPLAY", nullptr);
    Platform::WorkArea area{1, 2, 3, 4};
    EXPECT_FALSE(Platform::getWorkArea(0, area));
    EXPECT_FALSE(Platform::hasDisplay());
}
