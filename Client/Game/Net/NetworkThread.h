#pragma once

#include <thread>

class ACE_Reactor;

namespace Kest {

// The network thread: runs the event loop on which every connect, read and write of the
// server connection completes, until stop().
class NetworkThread {
public:
    // null means ACE's process-wide reactor.
    explicit NetworkThread(ACE_Reactor* reactor = nullptr);
    ~NetworkThread();
    NetworkThread(const NetworkThread&) = delete;
    NetworkThread& operator=(const NetworkThread&) = delete;

    bool start();
    // Ends the loop and waits for the thread.
    void stop();
    bool isRunning() const { return thread.joinable(); }

private:
    void run();

    ACE_Reactor* reactor;
    std::thread thread;
};

} // namespace Kest
