#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

// Opens the test display. A display loaded by many test programs at once now and then
// resets a new connection; a few more tries get through.
inline Display* openTestDisplay()
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (Display* display = XOpenDisplay(nullptr)) {
            return display;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}
