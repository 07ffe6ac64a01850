/*
 * Moves bytes between a non-blocking socket and a handler, driven by an ACE reactor. Reads are
 * served one at a time from a staging buffer that is refilled by recv when it runs empty, and each
 * completion goes to the handler, which asks for the next read. Writes may be queued from other
 * threads; an eventfd wakes the network thread, which takes them over and sends them in order.
 * Since a callback may release the transport, every reactor entry point holds a CallbackScope that
 * puts off the deletion. The socket must be set before open() is called.
 */
#include "NetworkIO.h"

#include "Handler.h"
#include "NetLog.h"

#include <ace/ACE.h>
#include <ace/Flag_Manip.h>
#include <ace/Message_Block.h>
#include <ace/Reactor.h>
#include <ace/Timer_Queue.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Kest {

namespace {

// Read completions delivered back to back in one wake-up before other handles get their
// turn.
constexpr int kMaxReadsPerWakeup = 1024;
// Bytes taken from the socket at once.
constexpr std::size_t kStageSize = 64 * 1024;

} // namespace

// Counts the reactor callbacks now running on the transport, nested ones included; the last to
// leave deletes it if release() was called meanwhile. It has to be the first local of an entry
// point, so that it is destroyed after everything else that uses the object.
class Asynch_Network_IO::CallbackScope {
public:
    explicit CallbackScope(Asynch_Network_IO& io) : io(io) { ++io.callbackDepth; }
    ~CallbackScope()
    {
        if (--io.callbackDepth == 0 && io.releaseRequested) {
            delete &io;
        }
    }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

private:
    Asynch_Network_IO& io;
};

// If the eventfd cannot be made, wakeFd stays -1: open() then fails and write() releases its
// blocks at once.
Asynch_Network_IO::Asynch_Network_IO(ACE_Reactor* reactor)
    : ACE_Event_Handler(reactor), idleTimeout(NetProtocol::kIdleTimeoutSeconds), stage(kStageSize)
{
    // Made before the handler becomes reachable from other threads, so a write queued
    // before open() wakes the network thread as soon as open() registers it.
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Asynch_Network_IO::~Asynch_Network_IO()
{
    ACE_Reactor* r = reactor();
    // Timer and registrations go before the descriptors are closed, so the reactor keeps no
    // pointer to a deleted object and no closed descriptor.
    if (idleTimer != -1 && r) {
        r->cancel_timer(idleTimer);
    }
    if (registered && r) {
        // DONT_CALL keeps ACE from calling handle_close on an object that is being destroyed.
        r->remove_handler(this, ACE_Event_Handler::ALL_EVENTS_MASK | ACE_Event_Handler::DONT_CALL);
        if (wakeFd != -1) {
            r->remove_handler(wakeFd, ACE_Event_Handler::ALL_EVENTS_MASK | ACE_Event_Handler::DONT_CALL);
        }
    }
    for (ACE_Message_Block* block : writes) {
        block->release();
    }
    {
        std::lock_guard<std::mutex> guard(queueLock);
        for (ACE_Message_Block* block : queuedWrites) {
            block->release();
        }
        queuedWrites.clear();
    }
    if (wakeFd != -1) {
        ::close(wakeFd);
    }
    if (socket != ACE_INVALID_HANDLE) {
        ::close(socket);
        socket = ACE_INVALID_HANDLE;
    }
}

bool Asynch_Network_IO::open()
{
    ACE_Reactor* r = reactor();
    if (!r || socket == ACE_INVALID_HANDLE || wakeFd == -1) {
        return false;
    }
    // readSocket and flushWrites run until the socket reports EAGAIN; on a blocking socket they
    // would stall the whole reactor.
    if (ACE::set_flags(socket, ACE_NONBLOCK) == -1) {
        return false;
    }
    if (r->register_handler(socket, this, ACE_Event_Handler::READ_MASK) == -1) {
        return false;
    }
    // Set between the two registrations, so that the destructor also removes the socket when the
    // second one fails.
    registered = true;
    if (r->register_handler(wakeFd, this, ACE_Event_Handler::READ_MASK) == -1) {
        return false;
    }
    return true;
}

// Zero or less stops the check. The timer ticks once a second, so a limit of 60 is noticed about
// 60 to 61 seconds after the last received bytes.
void Asynch_Network_IO::setTimeout(int seconds)
{
    idleTimeout = ACE_Time_Value(seconds);
    ACE_Reactor* r = reactor();
    if (!r) {
        return;
    }
    if (idleTimer != -1) {
        r->cancel_timer(idleTimer);
        idleTimer = -1;
    }
    if (seconds > 0) {
        // With nothing received yet, the count starts now; from time zero the first tick would
        // already be past the limit.
        if (lastReceiveTime == ACE_Time_Value::zero) {
            lastReceiveTime = r->timer_queue()->gettimeofday();
        }
        const ACE_Time_Value second(1);
        idleTimer = r->schedule_timer(this, nullptr, second, second);
    }
}

// Only one read is outstanding at a time, and it may complete with fewer bytes than asked for, so
// the handler has to ask again for the rest.
void Asynch_Network_IO::read(ACE_Message_Block* block, std::size_t bytes)
{
    readTarget = block;
    readWanted = bytes;
    if (readPaused && registered && reactor()) {
        readPaused = false;
        reactor()->mask_ops(socket, ACE_Event_Handler::READ_MASK, ACE_Reactor::ADD_MASK);
    }
    if (!block || bytes == 0 || bytes > block->space() || socket == ACE_INVALID_HANDLE) {
        // Reported from the next completion, never from inside the caller.
        readTarget = nullptr;
        // handle_input finds this flag on the wake-up and reports ENOBUFS.
        readStartFailed = true;
        std::uint64_t one = 1;
        if (wakeFd == -1 || ::write(wakeFd, &one, sizeof one) != sizeof one) {
            shutDown();
        }
        return;
    }
    // Inside the read loop the next round picks the bytes up by itself; elsewhere a wake-up is
    // needed.
    if (!inReadLoop && staged() > 0) {
        // Bytes already read from the socket will not make it readable again.
        wake();
    }
}

// Takes ownership of the block. Nothing is sent here: the block waits in queuedWrites for the
// network thread.
void Asynch_Network_IO::write(ACE_Message_Block* block)
{
    if (!block) {
        return;
    }
    std::lock_guard<std::mutex> guard(queueLock);
    if (wakeFd == -1) {
        block->release();
        return;
    }
    queuedWrites.push_back(block);
    // One wake-up serves all blocks queued until takeQueuedWrites clears the flag.
    if (!wakePending) {
        wakePending = true;
        std::uint64_t one = 1;
        if (::write(wakeFd, &one, sizeof one) != sizeof one) {
            wakePending = false;
        }
    }
}

void Asynch_Network_IO::release()
{
    // Forgotten first, so no further callback reaches the handler even if the object lives on
    // until the outermost CallbackScope ends.
    handler = nullptr;
    if (callbackDepth > 0) {
        releaseRequested = true;
    } else {
        delete this;
    }
}

int Asynch_Network_IO::handle_input(ACE_HANDLE fd)
{
    CallbackScope scope(*this);
    try {
        if (fd == wakeFd) {
            std::uint64_t count;
            // A read returns the eventfd's counter and resets it to 0; the next one then fails
            // with EAGAIN and ends the loop.
            while (::read(wakeFd, &count, sizeof count) == sizeof count) {
            }
            if (readStartFailed) {
                readStartFailed = false;
                readFailed(ENOBUFS);
                return 0;
            }
            takeQueuedWrites();
            flushWrites();
            // flushWrites calls the handler, which may have released the transport.
            if (readTarget && staged() > 0 && !releaseRequested) {
                readSocket();
            }
        } else {
            readSocket();
        }
    } catch (const std::exception& e) {
        netLogError("transport", e.what());
        // An exception ends as a protocol error of this connection instead of unwinding into the
        // reactor.
        readFailed(EPROTO);
    } catch (...) {
        netLogError("transport", "unknown exception");
        readFailed(EPROTO);
    }
    return 0;
}

void Asynch_Network_IO::readSocket()
{
    inReadLoop = true;
    // Clears the flag on every way out, exceptions included. The member it refers to still exists
    // then, because the caller's CallbackScope outlives this function.
    struct LoopEnd {
        bool& flag;
        ~LoopEnd() { flag = false; }
    } loopEnd{inReadLoop};
    for (int round = 0; !releaseRequested; ++round) {
        if (!readTarget) {
            // Nothing asked for: stop watching the socket until the next read.
            if (registered && !readPaused && reactor()) {
                // Unread bytes would otherwise make the reactor report the socket as readable
                // again and again. read() turns the watch back on.
                readPaused = true;
                reactor()->mask_ops(socket, ACE_Event_Handler::READ_MASK, ACE_Reactor::CLR_MASK);
            }
            return;
        }
        if (round == kMaxReadsPerWakeup) {
            // Let the other handles have their turn; come back for what is staged.
            if (staged() > 0) {
                // Bytes still in the socket are reported by the reactor itself; staged ones are
                // known only here.
                wake();
            }
            return;
        }
        // Refilled only when empty, so undelivered bytes are neither overwritten nor overtaken.
        if (staged() == 0) {
            const ssize_t n = ::recv(socket, stage.data(), stage.size(), 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                return;
            }
            if (n <= 0) {
                // Zero bytes: the server ended the connection.
                readFailed(n == 0 ? 0 : errno);
                return;
            }
            stageBegin = 0;
            stageEnd = static_cast<std::size_t>(n);
            lastReceiveTime = reactor()->timer_queue()->gettimeofday();
        }
        // The read completes with what it asked for, or with what there is.
        const std::size_t n = std::min(readWanted, staged());
        std::memcpy(readTarget->wr_ptr(), stage.data() + stageBegin, n);
        // The rest waits for the next read: with 12 bytes staged, a read of 5 gets 5 and a
        // following read of 10 gets the remaining 7.
        stageBegin += n;
        ACE_Message_Block* block = readTarget;
        // Cleared before the callback, because the handler may call read() from inside it and set
        // a new target.
        readTarget = nullptr;
        readWanted = 0;
        block->wr_ptr(n);
        if (!handler) {
            return;
        }
        handler->handleReadStream(block);
    }
}

void Asynch_Network_IO::wake()
{
    std::uint64_t one = 1;
    if (wakeFd != -1 && ::write(wakeFd, &one, sizeof one) != sizeof one) {
        // The counter is full, so a wake-up is pending anyway.
    }
}

void Asynch_Network_IO::readFailed(int error)
{
    readTarget = nullptr;
    if (!handler) {
        return;
    }
    // The reason is set before the failure is reported; 0 stands for an end by the server.
    handler->setClosingError(error);
    handler->onReadError();
}

// Moves the blocks to a list that only the network thread uses, so sending and callbacks run
// without the lock and a callback may call write().
void Asynch_Network_IO::takeQueuedWrites()
{
    std::lock_guard<std::mutex> guard(queueLock);
    // Cleared under the lock that guards the queue, so a block added afterwards triggers a new
    // wake-up.
    wakePending = false;
    while (!queuedWrites.empty()) {
        writes.push_back(queuedWrites.front());
        queuedWrites.pop_front();
    }
}

void Asynch_Network_IO::flushWrites()
{
    while (!writes.empty() && !releaseRequested) {
        ACE_Message_Block* block = writes.front();
        if (block->length() > 0) {
            // MSG_NOSIGNAL makes a broken connection return EPIPE instead of raising SIGPIPE.
            const ssize_t n = ::send(socket, block->rd_ptr(), block->length(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    setWriteInterest(true);
                    return;
                }
                // Saved before release(), which may change errno.
                const int error = errno;
                writes.pop_front();
                block->release();
                if (handler) {
                    handler->setClosingError(error);
                    handler->onWriteError();
                }
                return;
            }
            block->rd_ptr(static_cast<std::size_t>(n));
            // After a partial send the same block goes on: if 600 of 1000 bytes were taken, the
            // next round sends the other 400.
            if (block->length() > 0) {
                continue;
            }
        }
        // Removed before the callback, so the destructor cannot release the block a second time.
        writes.pop_front();
        if (handler) {
            handler->onWriteComplete(block);
        } else {
            block->release();
        }
    }
    if (writes.empty()) {
        setWriteInterest(false);
    }
}

// Watched only while the socket is full, since a writable socket would otherwise wake the reactor
// constantly.
void Asynch_Network_IO::setWriteInterest(bool on)
{
    if (on == wantsWrite || !registered || !reactor()) {
        return;
    }
    wantsWrite = on;
    reactor()->mask_ops(socket, ACE_Event_Handler::WRITE_MASK,
                        on ? ACE_Reactor::ADD_MASK : ACE_Reactor::CLR_MASK);
}

int Asynch_Network_IO::handle_output(ACE_HANDLE)
{
    CallbackScope scope(*this);
    try {
        flushWrites();
    } catch (const std::exception& e) {
        netLogError("transport", e.what());
        readFailed(EPROTO);
    } catch (...) {
        netLogError("transport", "unknown exception");
        readFailed(EPROTO);
    }
    return 0;
}

int Asynch_Network_IO::handle_timeout(const ACE_Time_Value& now, const void*)
{
    CallbackScope scope(*this);
    try {
        // Only received bytes reset this count; sending does not.
        if (now - lastReceiveTime >= idleTimeout) {
            ACE_DEBUG((LM_DEBUG, ACE_TEXT(" (%t)[%T] ping time out.\n")));
            if (handler) {
                handler->setClosingError(ETIMEDOUT);
                handler->onReadTimeout();
            }
            // The outstanding read then fails and ends the connection.
            shutDown();
        }
    } catch (...) {
        netLogError("transport", "exception in the idle check");
    }
    return 0;
}

// Leaves the descriptor open for the destructor to close, so its registration stays valid and a
// pending read still sees the end of the stream.
void Asynch_Network_IO::shutDown()
{
    if (idleTimer != -1 && reactor()) {
        reactor()->cancel_timer(idleTimer);
        idleTimer = -1;
    }
    if (socket != ACE_INVALID_HANDLE) {
        ::shutdown(socket, SHUT_RDWR);
    }
}

} // namespace Kest
