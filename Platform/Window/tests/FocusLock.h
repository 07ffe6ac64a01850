#pragma once

#include <sys/file.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// The input focus belongs to the whole X display. Tests that give a window the focus and
// rely on keeping it hold this lock for as long as they run, so that test programs run in
// parallel on one display take turns instead of taking the focus from each other. Within
// one process the lock is shared: a test may hold it more than once.
class FocusLock {
public:
    FocusLock()
    {
        if (holders()++ > 0) {
            return;
        }
        std::string name = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        for (char& c : name) {
            if (c == '/' || c == ':' || c == '.') {
                c = '_';
            }
        }
        fd() = ::open(("/tmp/qor-x-focus" + name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd() >= 0) {
            ::flock(fd(), LOCK_EX);
        }
    }
    ~FocusLock()
    {
        if (--holders() > 0 || fd() < 0) {
            return;
        }
        ::flock(fd(), LOCK_UN);
        ::close(fd());
        fd() = -1;
    }
    FocusLock(const FocusLock&) = delete;
    FocusLock& operator=(const FocusLock&) = delete;

private:
    static int& holders()
    {
        static int count = 0;
        return count;
    }
    static int& fd()
    {
        static int descriptor = -1;
        return descriptor;
    }
};
