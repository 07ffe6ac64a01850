#include "NetworkThread.h"

#include "NetLog.h"

#include <ace/OS_NS_Thread.h>
#include <ace/Reactor.h>

#include <chrono>
#include <exception>
#include <pthread.h>
#include <system_error>

namespace Kest {

NetworkThread::NetworkThread(ACE_Reactor* r) : reactor(r ? r : ACE_Reactor::instance()) {}

NetworkThread::~NetworkThread()
{
    stop();
}

bool NetworkThread::start()
{
    if (thread.joinable()) {
        return false;
    }
    // Reset here rather than on the thread, so a stop() that comes before the thread runs
    // still ends it.
    reactor->reset_reactor_event_loop();
    try {
        thread = std::thread(&NetworkThread::run, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void NetworkThread::stop()
{
    if (!thread.joinable()) {
        return;
    }
    reactor->end_reactor_event_loop();
    thread.join();
}

void NetworkThread::run()
{
    // Named for debuggers and profilers.
    pthread_setname_np(pthread_self(), "qor-network");
    reactor->owner(ACE_OS::thr_self());
    while (!reactor->reactor_event_loop_done()) {
        try {
            if (reactor->run_reactor_event_loop() == -1 && !reactor->reactor_event_loop_done()) {
                // A failing wait must not spin the processor.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        } catch (const std::exception& e) {
            netLogError("network thread", e.what());
        } catch (...) {
            netLogError("network thread", "unknown exception");
        }
    }
}

} // namespace Kest
