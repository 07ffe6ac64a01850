#pragma once

// The engine's download manager. It has no rendering library in it, so the updater
// compiles the same code in.

#include "KestSingleton.h"
#include "KestString.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace Kest {

// A field that a download worker writes while the main thread reads it: atomic, yet
// copied and compared like the plain value, so copies of a task record stay cheap.
template <typename T> class AtomicField {
public:
    AtomicField(T v = T()) : value(v) {}
    AtomicField(const AtomicField& o) : value(o.load()) {}
    AtomicField& operator=(const AtomicField& o)
    {
        store(o.load());
        return *this;
    }
    AtomicField& operator=(T v)
    {
        store(v);
        return *this;
    }
    operator T() const { return load(); }
    T load() const { return value.load(std::memory_order_acquire); }
    void store(T v) { value.store(v, std::memory_order_release); }
    friend std::ostream& operator<<(std::ostream& os, const AtomicField& f) { return os << f.load(); }

private:
    std::atomic<T> value;
};

class MultiThreadDownload : public Singleton<MultiThreadDownload> {
public:
    class Listener;

    // One task. Workers write `total`, `received`, `speed` and `stopped` as atomics and
    // everything else they touch (`headers`, `error`, `data`, `handle`, `events`) under
    // `lock`; the manager copies a record under that lock. While a task runs, read only
    // the atomic counters through `get`; the strings come with the copies handed to
    // listeners.
    struct DownloadInfo {
        AString name;                        // the name given to add; the table key and the source URL
        AString url;                         // name with every " " sent as "%20"
        AString folder;                      // empty for a download into memory
        AString fileName;                    // file name inside folder
        AString filePath;                    // folder and fileName joined
        AString error;                       // why the transfer failed
        std::string headers;                 // the response header lines as they arrived
        AtomicField<std::uint32_t> total;    // announced length; 0 until data arrives or unknown
        AtomicField<std::uint32_t> received; // bytes received so far
        AtomicField<double> speed;           // KiB per second
        AtomicField<bool> stopped;           // not running: ended, cancelled or waiting
        AtomicField<bool> waiting;           // waits for a free slot
        std::uint32_t delay = 0;             // milliseconds the worker waits before it starts
        bool toFile = false;
        // A memory download's bytes (`received` of them), or the open output file while a
        // file download runs. A copy shares the buffer, which lives until the task is
        // removed or restarted.
        void* data = nullptr;
        Listener* listener = nullptr;
        // The failure was a refusal of the address rules (a redirect that leaves https,
        // or an address the address check refuses): fetching again will not help.
        bool refused = false;
        std::deque<std::int32_t> events; // not yet delivered, oldest first
        std::shared_ptr<std::mutex> lock;
        void* handle = nullptr; // the libcurl easy handle while the transfer runs

        // Manager-private from here on.
        std::uint64_t serial = 0;           // tells a task from a later one of the same name
        std::uint32_t capacity = 0;         // bytes allocated at data for a memory download
        bool begun = false;                 // the first data has arrived (worker only)
        std::vector<char>* spill = nullptr; // bytes of a memory download of unknown length
        // No worker holds the task: its start has not been handed out, or its worker has
        // let go of it. Written under the pool's lock.
        bool idle = true;
        bool finishing = false; // its transfer is over, its worker not yet free (pool's lock)
    };

    // Callbacks of one task, delivered on the thread that calls updateListener.
    class Listener {
    public:
        virtual void onBeginThread(const DownloadInfo&) {}
        virtual void onBeginDownload(const DownloadInfo&) {}
        virtual void onWrite(const DownloadInfo&, unsigned int /*bytes*/) {}
        virtual void onFinishDownload(const DownloadInfo&) {}
        virtual void onDownloadFailed(const DownloadInfo&) {}

    protected:
        // Never deleted through this interface; virtual only so that implementations
        // need no destructor of their own to build cleanly.
        virtual ~Listener() = default;
    };

    // Hears about all tasks together.
    class GlobalListener {
    public:
        virtual void onBeginAll() {}
        virtual void onSpeed(double /*kilobytesPerSecond*/, unsigned int /*taskCount*/) {}
        virtual void onFinishAll() {}
        virtual void onFinishTask(const DownloadInfo&) {}

    protected:
        virtual ~GlobalListener() = default;
    };

    // Event codes queued by the workers.
    enum : std::int32_t {
        EventBeginThread = -1,
        EventBeginDownload = -2,
        EventFinished = -3,
        EventFailed = -4,
    };

    static const unsigned int MaxRunning = 10;

    MultiThreadDownload();
    ~MultiThreadDownload();
    MultiThreadDownload(const MultiThreadDownload&) = delete;
    MultiThreadDownload& operator=(const MultiThreadDownload&) = delete;

    // Queues a download of `name` (also its URL) into `folder` (memory when empty) under
    // `fileName` (taken from the URL when empty). `force` starts it even when MaxRunning
    // tasks run. Nothing happens when the table already holds `name`.
    void add(const AString& name, Listener* listener, const AString& folder, AString fileName, bool force);
    // The updater's form: the file goes to the download folder (setDownloadFolder) under
    // `localPath`, or under the URL's last path part when that is empty; the folders on
    // the way are made at once. `startNow` is add's `force`.
    void add(const AString& name, Listener* listener, bool startNow, const AString& localPath);

    DownloadInfo* get(const AString& name);
    void resume(const AString& name, float factor);
    void cancel(const AString& name);
    void cancelAll();
    void remove(const AString& name);
    void removeAll();

    // The per-frame delivery: hands the queued events to their listeners on the calling
    // thread, starts waiting tasks and informs the global listener. The main frame
    // listener calls it once per frame; the updater from its window loop.
    void updateListener();
    // Delivers the queued events of one task only.
    void updateSpecifyListener(const AString& name);
    void setGlobalListener(GlobalListener* listener);
    GlobalListener* getGlobalListener() const { return globalListener; }

    // Blocks until a worker has queued a finish or failure (or ended) since the last
    // call, or until timeoutMs pass. For loops that pump the manager without frames.
    bool waitForEvents(unsigned int timeoutMs);

    // Settings; they take effect for transfers started afterwards.
    // CA bundle for TLS peer verification; empty uses the system's store.
    void setCaFile(const AString& path);
    // Scales the workers' back-off sleeps (delay stays as the task reports it).
    void setDelayScale(double scale);
    // Transfers at once, from 1 to MaxRunning (the default); further tasks wait.
    void setMaxRunning(unsigned int count);
    // Largest memory download accepted, in bytes.
    void setMemoryLimit(std::uint32_t bytes);
    // Connect time-out, and the time below one byte per second after which a transfer
    // is given up, in seconds.
    void setTimeouts(long connectSeconds, long lowSpeedSeconds);
    // Asked for every address a transfer goes to, its first and each redirect, before a
    // request is sent there: an empty answer lets it go on, any other text is the reason
    // why the transfer is refused. Called on the workers' threads. Whatever it says, a
    // transfer that begins on https never goes on over anything else.
    using AddressCheck = std::function<std::string(const std::string& url)>;
    void setAddressCheck(AddressCheck check);
    // The updater's download folder, used by the updater's form of add.
    void setDownloadFolder(const AString& folder);
    const AString& getDownloadFolder() const { return downloadFolder; }

protected:
    // Waits for the task's worker to let go of it (a start not yet taken up is dropped);
    // frees a memory buffer.
    void deleteTask(DownloadInfo* info);
    // Makes the libcurl easy handles for the workers (null when none can be had);
    // curl_easy_init unless a subclass puts another maker here.
    void* (*createHandle)() = nullptr;

private:
    friend class thread_download;
    struct Settings {
        std::string caFile;
        double delayScale = 1.0;
        std::uint32_t memoryLimit = 64u * 1024u * 1024u;
        long connectTimeout = 30;
        long lowSpeedTime = 20;
        AddressCheck addressCheck;
    };

    // Hands a start of the task to the pool: an idle worker thread takes it up, or a new
    // one when none is idle. `byFreedWorker` is set when the caller is a worker that has
    // just let go of its task and takes the start up itself: no other thread is woken.
    void startWorker(DownloadInfo& info, bool byFreedWorker = false);
    // A pool thread: runs the starts handed to it, one after another, until the manager
    // goes.
    void workerLoop();
    // A worker's transfer is over: the task counts as stopped, its worker as nearly free.
    void transferOver(DownloadInfo& info);
    // Starts the task from its pause, or at once when it waited for a slot (table lock held).
    void restart(DownloadInfo& t, float factor, bool byFreedWorker = false);
    // A worker whose transfer has ended starts the longest-waiting task when a slot is
    // free, so that a queue of downloads goes on without waiting for updateListener. The
    // worker runs that start itself: handing it to another thread would put a wake-up
    // between every two files of a queue.
    void startWaitingTask();
    void freeBuffer(DownloadInfo& info);
    void deliver(std::vector<DownloadInfo>& copies, bool informGlobal);
    void takeCopy(DownloadInfo& info, std::vector<DownloadInfo>& copies);
    void notifyWorkerEvent();
    Settings settings() const;
    // Finished transfers give their handle back here and the next worker takes it, so
    // that its open connection is used again instead of a new one per file.
    void* takeHandle();
    void returnHandle(void* handle);

    std::shared_ptr<std::mutex> tableLock;
    std::map<std::wstring, DownloadInfo> tasks;
    GlobalListener* globalListener = nullptr;
    AString downloadFolder;
    std::uint64_t nextSerial = 1;
    unsigned int maxRunning = MaxRunning; // under the table lock

    // updateListener's bookkeeping for the global listener.
    std::size_t lastTaskCount = 0;
    std::uint64_t bytesSinceReport = 0;
    std::int64_t periodStartMs = -1;

    mutable std::mutex settingsLock;
    Settings current;

    std::mutex handleLock; // guards spareHandles; taken alone, never with another lock
    std::vector<void*> spareHandles;

    // The worker threads. A thread stays for the next start when its transfer ends, so a
    // start wakes a waiting thread instead of making one, and the manager holds no more
    // threads than ever ran at once. Taken alone or inside the table lock; workers take it
    // without the table lock.
    std::mutex poolLock;
    std::condition_variable poolWork;  // a start was handed out, or the pool stops
    std::condition_variable poolIdle;  // a worker let go of its task
    std::deque<DownloadInfo*> starts;  // handed out, not yet taken up
    std::vector<std::thread> workers;
    std::size_t idleWorkers = 0;
    std::size_t finishingWorkers = 0;
    bool poolStopping = false;

    std::mutex wakeLock;
    std::condition_variable wake;
    std::uint64_t wakeCount = 0;
    std::uint64_t wakeSeen = 0;
};

// The work of one start of a task: its transfer, run on a thread of the manager's pool.
class thread_download {
public:
    thread_download(MultiThreadDownload* owner, MultiThreadDownload::DownloadInfo* task);
    void operator()();

private:
    MultiThreadDownload* owner;
    MultiThreadDownload::DownloadInfo* task;
};

} // namespace Kest
