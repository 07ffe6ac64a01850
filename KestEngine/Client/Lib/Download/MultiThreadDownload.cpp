/*
 * Downloads URLs to files or into memory on a pool of worker threads and reports to listeners on
 * the thread that calls updateListener. add puts a record into the table, startWorker queues it,
 * and workerLoop takes it up and runs the libcurl transfer in thread_download. The worker only
 * appends event codes to the record; updateListener copies record and events, and deliver turns
 * them into listener calls. Where locks nest, the order is tableLock, poolLock, then the record's
 * own lock. A caller may hold tableLock while it waits for a worker, so a worker takes that lock
 * only after its task is idle.
 */
#include "MultiThreadDownload.h"

#include "KestClock.h"
#include "KestUtil.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <system_error>

#include <sys/stat.h>

namespace Kest {

namespace {

#ifdef CURL_WRITEFUNC_ERROR
// libcurl ends a transfer when the write step answers with a count other than the one it passed.
// Where the library has no constant for this, 0 does the same for any block that holds bytes.
const size_t kAbortWrite = CURL_WRITEFUNC_ERROR;
#else
const size_t kAbortWrite = 0;
#endif

using DownloadInfo = MultiThreadDownload::DownloadInfo;

// The most bytes libcurl hands over in one write step: a file of 10,485,760 bytes takes at least
// 40 steps of 262,144.
const long kReceiveBufferBytes = 256L * 1024L;

const char* const kNoHandle = "no transfer handle could be created";
const char* const kNoThread = "no worker thread could be started";
const char* const kTooLarge = "the download is larger than the memory limit";
const char* const kOverrun = "the server sent more data than it announced";
const char* const kNotMoved = "the download could not be moved into place";
// Ends in a space because the refused address is appended to it.
const char* const kLeftHttps = "a transfer begun on https goes on only over https, not to ";

// AString converts between its forms lazily, writing its caches on first use; the
// worker reads these texts while the main thread copies them, so both forms are made up
// front on the main thread.
void makeBothForms(const AString& text)
{
    text.getString();
    text.getWString();
}

void queueEvent(DownloadInfo& t, std::int32_t code)
{
    // takeCopy copies and clears the events on another thread, hence the lock. A code above zero
    // is a count of bytes; since deliver tests for that first, the named events must not be
    // positive.
    std::lock_guard<std::mutex> g(*t.lock);
    t.events.push_back(code);
}

// What one transfer keeps besides its task record; only its worker touches it.
struct Transfer {
    DownloadInfo* task = nullptr;
    CURL* handle = nullptr;
    std::uint32_t memoryLimit = 0;
    std::string tempPath; // the file being written; renamed to filePath when complete
    FILE* file = nullptr;
    // Set by the first write step, so that beginData runs once; it stays false when the body is
    // empty.
    bool begun = false;
    char* buffer = nullptr; // memory download of announced length
    std::uint32_t capacity = 0;
    std::vector<char>* spill = nullptr; // memory download of unknown length
    std::string failReason;             // why the write step aborted, when it was ours
    // Points into the settings copy of the running thread_download call, which outlives the
    // transfer.
    const MultiThreadDownload::AddressCheck* addressCheck = nullptr;
    std::string refusal; // why an address of the transfer was refused
};

bool beginsWithHttps(const std::string& url)
{
    // sizeof counts the terminating zero, so the scheme has 9 - 1 = 8 characters. Shorter URLs are
    // turned away before any character is read. Letter case is ignored, as it is in URL schemes.
    static const char scheme[] = "https://";
    if (url.size() < sizeof scheme - 1)
        return false;
    for (std::size_t i = 0; i + 1 < sizeof scheme; ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i])
            return false;
    return true;
}

size_t headerStep(char* ptr, size_t size, size_t count, void* user)
{
    Transfer& x = *static_cast<Transfer*>(user);
    DownloadInfo& t = *x.task;
    size_t bytes = size * count;
    if (t.stopped)
        return bytes + 1; // any other count makes libcurl abort
    std::lock_guard<std::mutex> g(*t.lock);
    // libcurl calls this for the responses of redirects too, so their header lines stand in the
    // same text ahead of the final ones.
    t.headers.append(ptr, bytes);
    return bytes;
}

bool beginData(Transfer& x)
{
    DownloadInfo& t = *x.task;
    // Called from the first write step rather than at the start, because the length is known only
    // once the final response's headers are in. Error answers don't get this far, since the
    // transfer is set to fail on them.
    x.begun = true;
    curl_off_t length = -1;
    curl_easy_getinfo(x.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // An unknown length (-1) or a length of 0 leaves total as it is. A length beyond 32 bits is
    // capped: 5,000,000,000 becomes 4,294,967,295.
    if (length > 0)
        t.total = static_cast<std::uint32_t>(
            std::min<curl_off_t>(length, std::numeric_limits<std::uint32_t>::max()));
    queueEvent(t, MultiThreadDownload::EventBeginDownload);

    if (t.toFile) {
        // An older file goes as soon as new data arrives, so whatever stands under the final name
        // is a complete download and never a mix with the part file.
        std::remove(t.filePath.getString().c_str());
        x.file = std::fopen(x.tempPath.c_str(), "wb");
        if (!x.file)
            return false;
        std::lock_guard<std::mutex> g(*t.lock);
        t.data = x.file;
        return true;
    }
    if (length >= 0) {
        // Compared before allocating, so an announced size above the limit costs no memory.
        // Exactly the limit is still allowed.
        if (length > static_cast<curl_off_t>(x.memoryLimit)) {
            x.failReason = kTooLarge;
            return false;
        }
        x.capacity = static_cast<std::uint32_t>(length);
        // At least one byte, so that an announced length of 0 also gives a real buffer. The record
        // holds the pointer from here on, and freeBuffer releases it with delete[].
        x.buffer = new char[std::max<std::uint32_t>(x.capacity, 1)];
        std::lock_guard<std::mutex> g(*t.lock);
        t.data = x.buffer;
        t.capacity = x.capacity;
        return true;
    }
    // No announced length: collect on the side and hand the bytes over when complete,
    // so that a copy's data pointer never dangles after a reallocation.
    x.spill = new std::vector<char>();
    return true;
}

size_t writeStep(char* ptr, size_t size, size_t count, void* user)
{
    Transfer& x = *static_cast<Transfer*>(user);
    DownloadInfo& t = *x.task;
    size_t bytes = size * count;
    if (t.stopped)
        return kAbortWrite;
    // A false answer covers both a file that can't be opened and a memory download over the limit;
    // the latter leaves its text in failReason.
    if (!x.begun && !beginData(x))
        return kAbortWrite;

    curl_off_t bytesPerSecond = 0;
    curl_easy_getinfo(x.handle, CURLINFO_SPEED_DOWNLOAD_T, &bytesPerSecond);
    // Bytes to units of 1024 bytes: 2,097,152 bytes per second become 2048.
    t.speed = static_cast<double>(bytesPerSecond) * 0.0009765625;

    if (t.toFile) {
        size_t written = std::fwrite(ptr, 1, bytes, x.file);
        t.received = static_cast<std::uint32_t>(t.received + written);
        if (written > 0)
            queueEvent(t, static_cast<std::int32_t>(written));
        // On a full disk fwrite writes less than it was given; returning that smaller count makes
        // libcurl end the transfer with a write error.
        return written;
    }
    std::uint32_t at = t.received;
    if (x.spill) {
        // With no announced length the limit is checked block by block, before the bytes are
        // added, so the collected data never exceeds it.
        if (x.spill->size() + bytes > x.memoryLimit) {
            x.failReason = kTooLarge;
            return kAbortWrite;
        }
        x.spill->insert(x.spill->end(), ptr, ptr + bytes);
    } else {
        // The buffer has the announced size; it is never written past its end.
        if (static_cast<std::uint64_t>(at) + bytes > x.capacity) {
            x.failReason = kOverrun;
            return kAbortWrite;
        }
        std::memcpy(x.buffer + at, ptr, bytes);
    }
    // Raised before the event is queued, so a copy that carries the event also shows its bytes as
    // received.
    t.received = static_cast<std::uint32_t>(at + bytes);
    if (bytes > 0)
        queueEvent(t, static_cast<std::int32_t>(bytes));
    return bytes;
}

// Runs before each request is sent, the first and every redirect's, with the address it
// goes to: the owner's check may refuse it before anything is asked of that server.
int prereqStep(void* user, char*, char*, int, int)
{
    Transfer& x = *static_cast<Transfer*>(user);
    char* address = nullptr;
    curl_easy_getinfo(x.handle, CURLINFO_EFFECTIVE_URL, &address);
    // An exception must not pass through libcurl's C code, so any failure of the check is turned
    // into a refusal. An empty text means the address may be used.
    try {
        x.refusal = (*x.addressCheck)(address ? address : "");
    } catch (const std::exception& e) {
        x.refusal = e.what();
    } catch (...) {
        x.refusal = "the address check failed";
    }
    return x.refusal.empty() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

// Lets a cancelled task end within a second even while the peer sends nothing.
int progressStep(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer*>(user)->task->stopped ? 1 : 0;
}

} // namespace

thread_download::thread_download(MultiThreadDownload* o, MultiThreadDownload::DownloadInfo* t)
    : owner(o), task(t)
{
}

void thread_download::operator()()
{
    DownloadInfo& t = *task;
    // One copy for the whole run: settings changed meanwhile take effect at the next start.
    const MultiThreadDownload::Settings cfg = owner->settings();

    // The back-off wait, in short steps so that a cancel is not held up by it.
    if (t.delay > 0) {
        // With a delay of 3000 and a scale of 0.5 the wait is 1500 ms; a negative scale counts as
        // 0.
        const std::int64_t until =
            monotonicMs() + static_cast<std::int64_t>(std::llround(t.delay * std::max(cfg.delayScale, 0.0)));
        for (std::int64_t now = monotonicMs(); now < until && !t.stopped; now = monotonicMs())
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(until - now, 20)));
        // A task cancelled while it waits ends here without any event and without having taken a
        // handle.
        if (t.stopped)
            return;
    }
    queueEvent(t, MultiThreadDownload::EventBeginThread);

    Transfer x;
    x.task = &t;
    x.memoryLimit = cfg.memoryLimit;
    // Taken only after the back-off wait, so waiting tasks don't hold handles that others could
    // use.
    x.handle = static_cast<CURL*>(owner->takeHandle());
    if (!x.handle) {
        {
            std::lock_guard<std::mutex> g(*t.lock);
            t.error = kNoHandle;
            t.events.push_back(MultiThreadDownload::EventFailed);
        }
        owner->transferOver(t);
        return;
    }
    {
        std::lock_guard<std::mutex> g(*t.lock);
        t.handle = x.handle;
        t.headers.clear();
    }
    if (t.toFile) {
        // The folder, and any folders the file name brings along; most starts find them
        // there already.
        AString fileFolder, leaf;
        splitPath(t.filePath, fileFolder, leaf);
        // A file name may carry folders of its own; then the folder of the full path is the one to
        // make.
        const AString& folder = fileFolder.empty() ? t.folder : fileFolder;
        struct stat made;
        if (::stat(folder.getString().c_str(), &made) != 0 || !S_ISDIR(made.st_mode))
            makeDirectories(folder);
        // The part file lies beside the final one, so the rename at the end stays within one
        // folder and replaces the name in a single step.
        x.tempPath = t.filePath.getString() + ".part";
    }

    const std::string url = t.url.getString();
    CURL* h = x.handle;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Large reads: a file of megabytes then takes tens of write steps and events rather
    // than hundreds.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    // Answers of 400 and above fail the transfer, so an error page is not stored as if it were the
    // file.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeStep);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, cfg.connectTimeout);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, headerStep);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    // Together with the next option: less than one byte per second over the set time counts as a
    // dead connection. There is no limit on the total time, so slow but steady transfers go on.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, cfg.lowSpeedTime);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    if (!t.toFile)
        curl_easy_setopt(h, CURLOPT_RESUME_FROM, 0L);
    // URLs come from server texts and web pages: never anything but the web, and never
    // an unverified peer. What begins on https stays on it: a redirect may not strip the
    // encryption off a transfer.
    const bool secure = beginsWithHttps(url);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    if (cfg.addressCheck) {
        x.addressCheck = &cfg.addressCheck;
        curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, prereqStep);
        curl_easy_setopt(h, CURLOPT_PREREQDATA, &x);
    }
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!cfg.caFile.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, cfg.caFile.c_str());
    // Many transfers run on threads at once: no signals for time-outs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progressStep);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
    // libcurl calls the progress step only when this is switched off; without it a cancel would go
    // unnoticed on a silent connection.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    long redirects = 0;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
    // The same code is returned when the first URL has a protocol that isn't allowed. The redirect
    // count tells that apart from a transfer led away from https, which gets its own text here.
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && secure && redirects > 0) {
        char* address = nullptr;
        curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &address);
        x.refusal = std::string(kLeftHttps) + (address ? address : "another address");
    }

    bool ok = rc == CURLE_OK;
    std::string reason;
    if (t.toFile) {
        if (ok && !x.file) {
            // An empty body never reached the write step; it is still a complete file.
            std::remove(t.filePath.getString().c_str());
            x.file = std::fopen(x.tempPath.c_str(), "wb");
            if (!x.file) {
                ok = false;
                rc = CURLE_WRITE_ERROR;
            }
        }
        if (x.file) {
            {
                // The record must stop showing the file pointer before fclose makes it invalid.
                std::lock_guard<std::mutex> g(*t.lock);
                t.data = nullptr;
            }
            // Buffered bytes are written out only now, so a full disk can show up here although
            // each write step succeeded.
            if (std::fclose(x.file) != 0 && ok) {
                ok = false;
                rc = CURLE_WRITE_ERROR;
            }
            x.file = nullptr;
        }
        // Only a complete and closed file gets the final name; when any step fails, the part file
        // is removed below.
        if (ok && std::rename(x.tempPath.c_str(), t.filePath.getString().c_str()) != 0) {
            ok = false;
            reason = kNotMoved;
        }
        if (!ok)
            std::remove(x.tempPath.c_str());
    } else if (ok) {
        std::lock_guard<std::mutex> g(*t.lock);
        // The record takes over the vector, and clearing x.spill keeps the delete further down
        // from freeing it. From here on data points into a vector that no longer grows.
        if (x.spill) {
            t.spill = x.spill;
            t.data = x.spill->data();
            t.capacity = static_cast<std::uint32_t>(x.spill->size());
            x.spill = nullptr;
        }
    }

    // This has to come before transferOver, which sets stopped itself: here stopped still means a
    // cancel, and a cancelled task reports no failure.
    if (!ok && !t.stopped) {
        AString text;
        if (!reason.empty()) {
            text = reason;
        } else {
            // libcurl's text is followed by the most telling detail, first match wins: the status
            // of an HTTP error (404 gives a text ending in ": 404"), a refused address, then the
            // reason of our own write step.
            std::string s = curl_easy_strerror(rc);
            if (rc == CURLE_HTTP_RETURNED_ERROR)
                s += ": " + std::to_string(status);
            else if (!x.refusal.empty())
                s += ": " + x.refusal;
            else if (!x.failReason.empty())
                s += ": " + x.failReason;
            text = s;
        }
        std::lock_guard<std::mutex> g(*t.lock);
        t.error = text;
        t.refused = !x.refusal.empty();
        t.events.push_back(MultiThreadDownload::EventFailed);
    }
    delete x.spill; // a memory download of unknown length that did not complete

    owner->transferOver(t);
    {
        // The handle disappears from the record before it goes back to the spare ones, where
        // another transfer may take it at once.
        std::lock_guard<std::mutex> g(*t.lock);
        t.handle = nullptr;
    }
    owner->returnHandle(h);
    // Queued last, so a listener that hears of the end finds the task stopped, the file or data in
    // place and the handle given back.
    if (ok)
        queueEvent(t, MultiThreadDownload::EventFinished);
}

MultiThreadDownload::MultiThreadDownload()
    : createHandle([]() -> void* { return curl_easy_init(); }), tableLock(std::make_shared<std::mutex>())
{
    // Done once, before any worker exists; the destructor undoes it after the last handle is gone.
    curl_global_init(CURL_GLOBAL_ALL);
}

MultiThreadDownload::~MultiThreadDownload()
{
    {
        // All tasks are flagged first, so the workers wind down at the same time instead of one
        // after another while deleteTask waits for each.
        std::lock_guard<std::mutex> g(*tableLock);
        for (auto& entry : tasks) {
            entry.second.stopped = true;
            entry.second.waiting = false;
        }
        for (auto& entry : tasks)
            deleteTask(&entry.second);
        tasks.clear();
    }
    {
        // Set under the lock so that no worker can check the flag, miss the change and then sleep
        // through the notification.
        std::lock_guard<std::mutex> g(poolLock);
        poolStopping = true;
    }
    poolWork.notify_all();
    // The workers must have ended before the spare handles are freed, since each gives its handle
    // back at the end of a transfer.
    for (std::thread& worker : workers)
        worker.join();
    for (void* h : spareHandles)
        curl_easy_cleanup(static_cast<CURL*>(h));
    spareHandles.clear();
    curl_global_cleanup();
}

MultiThreadDownload::Settings MultiThreadDownload::settings() const
{
    std::lock_guard<std::mutex> g(settingsLock);
    return current;
}

void MultiThreadDownload::setCaFile(const AString& path)
{
    std::lock_guard<std::mutex> g(settingsLock);
    current.caFile = path.getString();
}

void MultiThreadDownload::setDelayScale(double scale)
{
    std::lock_guard<std::mutex> g(settingsLock);
    current.delayScale = scale;
}

void MultiThreadDownload::setMaxRunning(unsigned int count)
{
    std::lock_guard<std::mutex> g(*tableLock);
    // Kept between 1 and MaxRunning, so 0 becomes 1. A lower value stops nothing that is running;
    // it only holds back later starts.
    maxRunning = std::clamp(count, 1u, static_cast<unsigned int>(MaxRunning));
}

void MultiThreadDownload::setMemoryLimit(std::uint32_t bytes)
{
    std::lock_guard<std::mutex> g(settingsLock);
    current.memoryLimit = bytes;
}

void MultiThreadDownload::setTimeouts(long connectSeconds, long lowSpeedSeconds)
{
    std::lock_guard<std::mutex> g(settingsLock);
    current.connectTimeout = connectSeconds;
    current.lowSpeedTime = lowSpeedSeconds;
}

void MultiThreadDownload::setAddressCheck(AddressCheck check)
{
    // The check runs on the worker threads, and several may run it at the same time. It must not
    // call methods that take tableLock: remove can hold that lock while it waits for this very
    // worker.
    std::lock_guard<std::mutex> g(settingsLock);
    current.addressCheck = std::move(check);
}

void MultiThreadDownload::setDownloadFolder(const AString& folder)
{
    downloadFolder = folder;
}

void* MultiThreadDownload::takeHandle()
{
    {
        std::lock_guard<std::mutex> g(handleLock);
        if (!spareHandles.empty()) {
            // The handle returned last is reused first, which gives its open connections the best
            // chance of still being alive.
            void* h = spareHandles.back();
            spareHandles.pop_back();
            return h;
        }
    }
    return createHandle();
}

void MultiThreadDownload::returnHandle(void* handle)
{
    // Only the options go; the handle keeps its open connections and TLS sessions.
    curl_easy_reset(static_cast<CURL*>(handle));
    std::lock_guard<std::mutex> g(handleLock);
    // More spares than transfers can normally use at once are not kept.
    if (spareHandles.size() < MaxRunning)
        spareHandles.push_back(handle);
    else
        curl_easy_cleanup(static_cast<CURL*>(handle));
}

void MultiThreadDownload::notifyWorkerEvent()
{
    {
        // Counted under the lock, so a waiter can't miss the change between its check and its
        // sleep.
        std::lock_guard<std::mutex> g(wakeLock);
        ++wakeCount;
    }
    wake.notify_all();
}

bool MultiThreadDownload::waitForEvents(unsigned int timeoutMs)
{
    std::unique_lock<std::mutex> g(wakeLock);
    // A notification that came before this call ends the wait at once, and several since the last
    // call count as one. As wakeSeen is a single mark, this serves one waiting thread.
    wake.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return wakeCount != wakeSeen; });
    bool woke = wakeCount != wakeSeen;
    wakeSeen = wakeCount;
    return woke;
}

void MultiThreadDownload::startWorker(DownloadInfo& info, bool byFreedWorker)
{
    {
        // Restarting clears the mark of an earlier refused address, so it speaks only of the
        // latest run.
        std::lock_guard<std::mutex> g(*info.lock);
        info.refused = false;
    }
    {
        std::lock_guard<std::mutex> g(poolLock);
        // Set together with queuing the task: from now on deleteTask either finds it in the queue
        // or waits until a worker sets idle again.
        info.idle = false;
        starts.push_back(&info);
        // A worker whose transfer is over is as good as free: the start waits the moment
        // it takes to come back rather than making another thread.
        if (!byFreedWorker && idleWorkers + finishingWorkers < starts.size()) {
            try {
                workers.emplace_back([this] { workerLoop(); });
            } catch (const std::system_error&) {
                // The threads already there take the start up when one is free, or none
                // ever will: then the task fails.
                if (workers.empty()) {
                    // Nobody will take this start up, so it leaves the queue, and idle is set
                    // again; otherwise deleteTask would wait for it forever.
                    starts.pop_back();
                    info.idle = true;
                    std::lock_guard<std::mutex> tg(*info.lock);
                    info.error = kNoThread;
                    info.events.push_back(EventFailed);
                    info.stopped = true;
                    return;
                }
            }
        }
    }
    // A freed worker makes this call itself and looks at the queue on its way back to the wait, so
    // there is nobody to wake.
    if (!byFreedWorker)
        poolWork.notify_one();
}

void MultiThreadDownload::transferOver(DownloadInfo& info)
{
    {
        // The worker is counted as finishing before stopped is set. Once stopped shows a free
        // slot, another thread may start a task and must already see this worker in the count.
        std::lock_guard<std::mutex> g(poolLock);
        info.finishing = true;
        ++finishingWorkers;
    }
    info.stopped = true;
}

void MultiThreadDownload::workerLoop()
{
    std::unique_lock<std::mutex> g(poolLock);
    // Counted as free from the moment it holds no task, so that a start handed out while
    // it is still on its way back to the wait finds it instead of making another thread.
    ++idleWorkers;
    for (;;) {
        // The queue is looked at before sleeping, so a start that the worker has just queued
        // itself is taken up without a notification.
        poolWork.wait(g, [this] { return poolStopping || !starts.empty(); });
        --idleWorkers;
        // A stopping pool ends its workers only when the queue is empty; starts still queued are
        // run first.
        if (starts.empty())
            return; // the pool stops
        DownloadInfo* task = starts.front();
        starts.pop_front();
        // The transfer runs without the lock, or only one task could run at a time.
        g.unlock();
        thread_download(this, task)();
        g.lock();
        // The last touch of the task: from here on it may be restarted or removed.
        task->idle = true;
        // Not set when the task was cancelled during its back-off wait, because that path returns
        // before transferOver; the count must then stay as it is.
        if (task->finishing) {
            task->finishing = false;
            --finishingWorkers;
        }
        ++idleWorkers;
        poolIdle.notify_all();
        g.unlock();
        // Needs tableLock, which a caller of deleteTask may hold while it waits for this task. So
        // idle is set and announced first, and poolLock is released to keep the lock order.
        startWaitingTask();
        notifyWorkerEvent();
        g.lock();
    }
}

void MultiThreadDownload::freeBuffer(DownloadInfo& info)
{
    // For a file download, data is the open file, which the worker closes itself.
    if (info.toFile)
        return;
    // Here data points into the vector, so the vector is what gets deleted; otherwise data is an
    // array of its own or null, which delete[] accepts.
    if (info.spill) {
        delete info.spill;
        info.spill = nullptr;
    } else {
        delete[] static_cast<char*>(info.data);
    }
    info.data = nullptr;
    info.capacity = 0;
}

void MultiThreadDownload::deleteTask(DownloadInfo* info)
{
    {
        // Takes a queued start back, or waits until the worker has let go of the record. The
        // callers hold tableLock and have made sure that stopped is set, else this would last for
        // the rest of the transfer. The record itself stays in the table; only its buffer is
        // freed, so data pointers in earlier copies end here as well.
        std::unique_lock<std::mutex> g(poolLock);
        auto queued = std::find(starts.begin(), starts.end(), info);
        if (queued != starts.end()) {
            starts.erase(queued);
            info->idle = true;
        }
        poolIdle.wait(g, [info] { return info->idle; });
    }
    freeBuffer(*info);
}

void MultiThreadDownload::add(const AString& name, Listener* listener, const AString& folder,
                              AString fileName, bool force)
{
    std::lock_guard<std::mutex> g(*tableLock);
    const std::wstring key = name.getWString();
    // A name already in the table keeps its task, listener and state, and the new request is
    // dropped without a message.
    if (tasks.count(key))
        return;
    if (fileName.empty() && !folder.empty()) {
        AString urlFolder;
        splitPath(name, urlFolder, fileName);
    }
    DownloadInfo& t = tasks[key];
    t.lock = std::make_shared<std::mutex>();
    t.listener = listener;
    // The folder decides the kind of download: with none, the data is collected in memory.
    t.toFile = !folder.empty();
    t.name = name;
    t.url = name;
    // Only the address sent to the server changes: "my map.zip" is asked for as "my%20map.zip",
    // while the table and the listeners keep the name with its space.
    t.url.replaceAll(AString(" "), AString("%20"));
    t.folder = folder;
    t.fileName = fileName;
    t.filePath = joinPath(folder, fileName);
    // Tells this task from a later one under the same name, and gives the waiting tasks their
    // order.
    t.serial = nextSerial++;
    for (const AString* text : {&t.name, &t.url, &t.folder, &t.fileName, &t.filePath})
        makeBothForms(*text);

    unsigned int running = 0;
    // The new record is already in the table and is left out of the count. With a limit of 3 and
    // three others running, it is parked as stopped and waiting unless force is set.
    for (const auto& entry : tasks)
        if (&entry.second != &t && !entry.second.stopped)
            ++running;
    if (running >= maxRunning && !force) {
        t.stopped = true;
        t.waiting = true;
        return;
    }
    t.stopped = false;
    t.waiting = false;
    startWorker(t);
}

void MultiThreadDownload::add(const AString& name, Listener* listener, bool startNow,
                              const AString& localPath)
{
    AString fileName = localPath;
    if (fileName.empty()) {
        AString urlFolder;
        splitPath(name, urlFolder, fileName);
    }
    // Never empty, because an empty folder would make this a download into memory.
    const AString folder = downloadFolder.empty() ? AString("./") : downloadFolder;
    AString fileFolder, leaf;
    // The local path may have folders in it, so the folder is taken from the joined path and made
    // before the task starts.
    splitPath(joinPath(folder, fileName), fileFolder, leaf);
    makeDirectories(fileFolder);
    add(name, listener, folder, fileName, startNow);
}

MultiThreadDownload::DownloadInfo* MultiThreadDownload::get(const AString& name)
{
    std::lock_guard<std::mutex> g(*tableLock);
    auto it = tasks.find(name.getWString());
    // Points into the table. Map entries don't move, so it holds until the task is removed, but
    // the lock is gone once this returns.
    return it == tasks.end() ? nullptr : &it->second;
}

void MultiThreadDownload::resume(const AString& name, float factor)
{
    std::lock_guard<std::mutex> g(*tableLock);
    auto it = tasks.find(name.getWString());
    // A running task is left alone. One that waits for a slot also counts as stopped and is
    // started here whatever the limit.
    if (it == tasks.end() || !it->second.stopped)
        return;
    restart(it->second, factor);
}

void MultiThreadDownload::startWaitingTask()
{
    std::lock_guard<std::mutex> g(*tableLock);
    unsigned int running = 0;
    DownloadInfo* next = nullptr;
    for (auto& entry : tasks) {
        DownloadInfo& t = entry.second;
        // The map is sorted by name, so the smallest serial picks the task that was added first.
        // At most one is started, for the one slot that came free.
        if (!t.stopped)
            ++running;
        else if (t.waiting && (!next || t.serial < next->serial))
            next = &t;
    }
    if (next && running < maxRunning)
        restart(*next, 0.0f, true);
}

void MultiThreadDownload::restart(DownloadInfo& t, float factor, bool byFreedWorker)
{
    // Comes first: the old worker must be done with the record before its fields are reset, and
    // the old buffer is freed here.
    deleteTask(&t);

    // The wait grows with each retry: a factor of 2 on a delay of 0 gives 3000, then 6000, then
    // 12000 ms. A factor of 0 starts at once. The negated comparison also turns a result that is
    // not a number into 0, and the cap keeps the conversion to 32 bits in range.
    double next = static_cast<double>(t.delay) * static_cast<double>(factor);
    if (!(next > 0.0))
        next = 0.0;
    next = std::min(next, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
    t.delay = static_cast<std::uint32_t>(next);
    if (t.delay == 0 && factor > 0.0f)
        t.delay = 3000;

    t.total = 0;
    t.received = 0;
    t.speed = 0.0;
    t.stopped = false;
    t.waiting = false;
    {
        // Events of the earlier run that were not yet delivered must not be taken for events of
        // the new one.
        std::lock_guard<std::mutex> tg(*t.lock);
        t.events.clear();
    }
    startWorker(t, byFreedWorker);
}

void MultiThreadDownload::cancel(const AString& name)
{
    std::lock_guard<std::mutex> g(*tableLock);
    auto it = tasks.find(name.getWString());
    if (it == tasks.end())
        return;
    // Only a flag: the back-off wait and the steps called by libcurl look at it and end the
    // transfer. The task stays in the table until it is removed.
    it->second.stopped = true;
    // A cancelled task that was waiting for a slot must not be started later.
    it->second.waiting = false;
}

void MultiThreadDownload::cancelAll()
{
    std::lock_guard<std::mutex> g(*tableLock);
    for (auto& entry : tasks) {
        entry.second.stopped = true;
        entry.second.waiting = false;
    }
}

void MultiThreadDownload::remove(const AString& name)
{
    std::lock_guard<std::mutex> g(*tableLock);
    auto it = tasks.find(name.getWString());
    if (it == tasks.end())
        return;
    // Set before deleteTask, which would otherwise wait for the whole transfer. The record is
    // erased last because the worker uses it through a pointer.
    it->second.stopped = true;
    deleteTask(&it->second);
    tasks.erase(it);
}

void MultiThreadDownload::removeAll()
{
    std::lock_guard<std::mutex> g(*tableLock);
    // Stop them all first so that the workers wind down together.
    for (auto& entry : tasks)
        entry.second.stopped = true;
    for (auto& entry : tasks)
        deleteTask(&entry.second);
    tasks.clear();
}

void MultiThreadDownload::setGlobalListener(GlobalListener* listener)
{
    std::lock_guard<std::mutex> g(*tableLock);
    globalListener = listener;
}

void MultiThreadDownload::takeCopy(DownloadInfo& info, std::vector<DownloadInfo>& copies)
{
    std::lock_guard<std::mutex> g(*info.lock);
    if (info.events.empty())
        return;
    // Copying and clearing under one lock delivers each event once and loses none that a worker
    // adds meanwhile.
    copies.push_back(info);
    info.events.clear();
}

void MultiThreadDownload::deliver(std::vector<DownloadInfo>& copies, bool informGlobal)
{
    // tableLock is not held during the callbacks, so a listener may add, cancel or remove tasks.
    // The events of one copy share a snapshot: with 1000 and 500 bytes queued, both onWrite calls
    // already see at least 1500 received.
    for (DownloadInfo& copy : copies) {
        for (std::int32_t code : copy.events) {
            // A task removed by an earlier callback (its listener may be gone with it)
            // hears nothing more.
            GlobalListener* global = nullptr;
            {
                std::lock_guard<std::mutex> g(*tableLock);
                auto it = tasks.find(copy.name.getWString());
                // The serial catches a task that was removed and added again under the same name;
                // the old task's events are not meant for the new one.
                if (it == tasks.end() || it->second.serial != copy.serial)
                    break;
                global = globalListener;
            }
            Listener* l = copy.listener;
            if (code > 0) {
                bytesSinceReport += static_cast<std::uint64_t>(code);
                l->onWrite(copy, static_cast<unsigned int>(code));
            } else if (code == EventBeginThread) {
                l->onBeginThread(copy);
            } else if (code == EventBeginDownload) {
                l->onBeginDownload(copy);
            } else if (code == EventFinished) {
                l->onFinishDownload(copy);
                // Read again because the callback just made may have changed the global listener.
                // It is told of the finished task even if that callback removed it.
                if (informGlobal) {
                    std::lock_guard<std::mutex> g(*tableLock);
                    global = globalListener;
                }
                if (informGlobal && global)
                    global->onFinishTask(copy);
            } else if (code == EventFailed) {
                l->onDownloadFailed(copy);
            }
        }
    }
}

void MultiThreadDownload::updateListener()
{
    std::vector<DownloadInfo> copies;
    std::vector<AString> waitingNames;
    std::size_t count = 0;
    unsigned int running = 0;
    unsigned int limit = MaxRunning;
    {
        std::lock_guard<std::mutex> g(*tableLock);
        limit = maxRunning;
        for (auto& entry : tasks) {
            DownloadInfo& t = entry.second;
            ++count;
            if (!t.stopped)
                ++running;
            else if (t.waiting)
                waitingNames.push_back(t.name);
            if (t.listener)
                takeCopy(t, copies);
        }
    }
    for (const AString& name : waitingNames) {
        if (running >= limit)
            break;
        // A worker may have started it meanwhile, and it may even have ended again.
        std::lock_guard<std::mutex> g(*tableLock);
        auto it = tasks.find(name.getWString());
        if (it == tasks.end() || !it->second.stopped || !it->second.waiting)
            continue;
        // A factor of 0 starts the task without a back-off wait.
        restart(it->second, 0.0f);
        ++running;
    }

    // Runs after the waiting tasks were started, so a slow listener doesn't hold those starts
    // back.
    deliver(copies, true);

    GlobalListener* global = nullptr;
    {
        std::lock_guard<std::mutex> g(*tableLock);
        global = globalListener;
    }
    const std::int64_t now = monotonicMs();
    // A negative value means that no period has begun yet; the first call only sets the starting
    // point.
    if (periodStartMs < 0)
        periodStartMs = now;
    if (global) {
        // The count was taken before the callbacks, so when a listener removes the last task,
        // onFinishAll follows at the next call.
        if (lastTaskCount == 0 && count > 0) {
            global->onBeginAll();
        } else if (lastTaskCount > 0 && count == 0) {
            global->onFinishAll();
        } else if (lastTaskCount > 0 && count > 0 && now - periodStartMs >= 2000) {
            const double seconds = static_cast<double>(now - periodStartMs) / 1000.0;
            // Average over the period: 4,194,304 delivered bytes in 2.0 seconds are reported as
            // 2048.
            global->onSpeed(static_cast<double>(bytesSinceReport) / seconds / 1024.0,
                            static_cast<unsigned int>(count));
            periodStartMs = now;
            bytesSinceReport = 0;
        }
    }
    // Kept up to date without a global listener too, so one that is set later gets no onBeginAll
    // for tasks already counted.
    lastTaskCount = count;
}

void MultiThreadDownload::updateSpecifyListener(const AString& name)
{
    std::vector<DownloadInfo> copies;
    {
        std::lock_guard<std::mutex> g(*tableLock);
        auto it = tasks.find(name.getWString());
        if (it == tasks.end() || !it->second.listener)
            return;
        // Takes the events away from updateListener, which won't deliver them a second time.
        takeCopy(it->second, copies);
    }
    // With false the global listener is not told of a finished task. The bytes still count towards
    // the next speed report.
    deliver(copies, false);
}

} // namespace Kest
