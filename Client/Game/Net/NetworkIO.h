#pragma once

#include <ace/Event_Handler.h>
#include <ace/Time_Value.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

class ACE_Message_Block;
class ACE_Reactor;

namespace Kest {

class IO_Handler;

// The transport of one connection: reads into and writes from message blocks.
class Network_IO {
public:
    virtual ~Network_IO() = default;
    virtual bool open() = 0;
    virtual ACE_HANDLE getHandle() const = 0;
    virtual void setHandle(ACE_HANDLE handle) = 0;
    virtual void setTimeout(int seconds) = 0;
    // Reads up to `bytes` bytes into the block's free space; the handler's handleReadStream
    // gets the block when some have arrived. Network thread only.
    virtual void read(ACE_Message_Block* block, std::size_t bytes) = 0;
    // Writes the whole block and hands it to the handler's onWriteComplete; takes ownership.
    // Any thread.
    virtual void write(ACE_Message_Block* block) = 0;
    // The protocol handler that receives the completions (null: none any more).
    virtual void setHandler(IO_Handler* handler) = 0;
    // Ends the transport: deleted at once, or when the completion running now returns.
    virtual void release() = 0;
};

// The transport on the network thread's reactor. ACE's POSIX proactor proved unusable
// here (the signal flavour kills a process whose other threads do not block its real-time
// signal; the aio_suspend flavour hands each read to a helper thread and moved under
// 30,000 frames a second), so completions come from readiness instead: every read, write
// and its completion still runs on the network thread, reads still ask for exactly the
// missing bytes, and the handler sees the same calls in the same order.
//
// The socket is read in large pieces into a staging buffer, and each read is completed
// from it: the handler still asks for exactly the bytes it misses and gets no more, but a
// frame costs no system calls of its own.
//
// Writes may be started on any thread: the block is queued under a lock and an eventfd
// wakes the network thread, which writes it and reports the completion there.
class Asynch_Network_IO : public Network_IO, public ACE_Event_Handler {
public:
    explicit Asynch_Network_IO(ACE_Reactor* reactor);
    ~Asynch_Network_IO() override;

    bool open() override;
    ACE_HANDLE getHandle() const override { return socket; }
    void setHandle(ACE_HANDLE handle) override { socket = handle; }
    // Arms the idle check: once a second, a connection that received nothing for `seconds`
    // seconds is shut down. 0 or less disarms it.
    void setTimeout(int seconds) override;
    void read(ACE_Message_Block* block, std::size_t bytes) override;
    void write(ACE_Message_Block* block) override;
    void setHandler(IO_Handler* h) override { handler = h; }
    void release() override;

    ACE_HANDLE get_handle() const override { return socket; }
    int handle_input(ACE_HANDLE fd) override;
    int handle_output(ACE_HANDLE fd) override;
    int handle_timeout(const ACE_Time_Value& now, const void* act) override;

    const ACE_Time_Value& getLastReceiveTime() const { return lastReceiveTime; }

private:
    // Marks a completion in progress; the transport is deleted when the outermost one ends
    // after release() was called.
    class CallbackScope;

    void readSocket();
    void wake();
    std::size_t staged() const { return stageEnd - stageBegin; }
    void takeQueuedWrites();
    void flushWrites();
    void setWriteInterest(bool on);
    void readFailed(int error);
    void shutDown();

    IO_Handler* handler = nullptr;
    ACE_HANDLE socket = ACE_INVALID_HANDLE;
    ACE_Time_Value lastReceiveTime = ACE_Time_Value::zero;
    ACE_Time_Value idleTimeout;

    // The outstanding read (network thread only).
    ACE_Message_Block* readTarget = nullptr;
    std::size_t readWanted = 0;
    bool readStartFailed = false;
    std::vector<char> stage;
    std::size_t stageBegin = 0;
    std::size_t stageEnd = 0;
    bool inReadLoop = false;

    // Writes handed over by other threads.
    std::mutex queueLock;
    std::deque<ACE_Message_Block*> queuedWrites;
    bool wakePending = false;
    int wakeFd = -1;

    // Writes being written (network thread only).
    std::deque<ACE_Message_Block*> writes;
    bool wantsWrite = false;

    bool registered = false;
    bool readPaused = false;
    long idleTimer = -1;
    int callbackDepth = 0;
    bool releaseRequested = false;
};

} // namespace Kest
