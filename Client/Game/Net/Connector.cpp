/*
 * Turns connect requests into live connections on the reactor's thread. connect() queues a request
 * and writes to an eventfd; the reactor then calls handle_input(), which passes the queue to
 * startConnect(). An attempt that finishes at once goes straight to finishConnect(), while one
 * still in progress waits in a PendingConnect until the reactor reports its socket ready. The
 * request queue is shared between threads under requestLock; the sets of pending attempts and live
 * factories have no lock and belong to the reactor's thread. open() has to succeed before
 * connect() accepts anything.
 */
#include "Connector.h"

#include "HandlerFactory.h"
#include "NetLog.h"

#include <ace/Message_Block.h>
#include <ace/OS_NS_unistd.h>
#include <ace/Reactor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>

#include <cerrno>
#include <exception>
#include <new>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Kest {

// One connect in progress: waits for the socket to become writable, then reports.
class Connector::PendingConnect : public ACE_Event_Handler {
public:
    PendingConnect(Connector& owner, ACE_HANDLE handle, const ACE_INET_Addr& remote)
        : ACE_Event_Handler(owner.netReactor), owner(owner), handle(handle), remote(remote)
    {
    }
    ~PendingConnect() override
    {
        // Unless take() has emptied the field, deleting the object closes the socket, which is how
        // failed and abandoned attempts free their descriptor.
        if (handle != ACE_INVALID_HANDLE) {
            ACE_OS::close(handle);
        }
    }
    PendingConnect(const PendingConnect&) = delete;
    PendingConnect& operator=(const PendingConnect&) = delete;

    ACE_HANDLE get_handle() const override { return handle; }
    // The three callbacks share one path because complete() learns the outcome from the socket,
    // not from the kind of event.
    int handle_output(ACE_HANDLE) override { return complete(); }
    int handle_input(ACE_HANDLE) override { return complete(); }
    int handle_exception(ACE_HANDLE) override { return complete(); }

    // Forgets the socket without closing it (it now belongs to the connection).
    ACE_HANDLE take()
    {
        const ACE_HANDLE h = handle;
        handle = ACE_INVALID_HANDLE;
        return h;
    }
    void unregister()
    {
        reactor()->remove_handler(handle, ACE_Event_Handler::ALL_EVENTS_MASK | ACE_Event_Handler::DONT_CALL);
    }

private:
    int complete()
    {
        int error = 0;
        socklen_t length = sizeof error;
        // SO_ERROR is 0 for an established connection and otherwise the errno of the failed
        // attempt, such as ECONNREFUSED. If the query itself fails, its own errno becomes the
        // outcome.
        if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) == -1) {
            error = errno;
        }
        // Has to precede take(), which invalidates the handle that the removal uses. DONT_CALL
        // keeps the reactor from calling handle_close() on this object.
        unregister();
        owner.pendingConnects.erase(this);
        Result result;
        result.success = error == 0;
        result.error = static_cast<unsigned long>(error);
        result.handle = error == 0 ? take() : ACE_INVALID_HANDLE;
        // The owner and the address are copied out because finishConnect() runs after this object
        // is gone.
        Connector& o = owner;
        const ACE_INET_Addr r = remote;
        delete this;
        try {
            o.finishConnect(result, r);
        } catch (const std::exception& e) {
            netLogError("connect", e.what());
        } catch (...) {
            netLogError("connect", "unknown exception");
        }
        // A return of -1 would make the reactor call back into the deleted object.
        return 0;
    }

    Connector& owner;
    ACE_HANDLE handle;
    ACE_INET_Addr remote;
};

Connector::Connector(int managerIndex) : managerIndex(managerIndex) {}

Connector::~Connector()
{
    closeAll();
    if (netReactor && wakeFd != -1) {
        netReactor->remove_handler(wakeFd, ACE_Event_Handler::ALL_EVENTS_MASK | ACE_Event_Handler::DONT_CALL);
    }
    if (wakeFd != -1) {
        ::close(wakeFd);
    }
}

int Connector::open(bool passAddr, ACE_Reactor* r, bool validate)
{
    if (!r || netReactor) {
        return -1;
    }
    passAddresses = passAddr;
    validateNewConnection = validate;
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd == -1) {
        return -1;
    }
    reactor(r);
    if (r->register_handler(wakeFd, this, ACE_Event_Handler::READ_MASK) == -1) {
        ::close(wakeFd);
        wakeFd = -1;
        reactor(nullptr);
        return -1;
    }
    // Set last, so connect() fails with ENOTCONN until the wake-up descriptor is registered, and a
    // failed open() can be tried again.
    netReactor = r;
    return 0;
}

int Connector::connect(const ACE_INET_Addr& remote, const ACE_INET_Addr& local, int reuseAddr, const void*)
{
    if (!netReactor) {
        errno = ENOTCONN;
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(requestLock);
        requests.push_back(Request{remote, local, reuseAddr});
    }
    std::uint64_t one = 1;
    if (::write(wakeFd, &one, sizeof one) != sizeof one) {
        return -1;
    }
    return 0;
}

int Connector::handle_input(ACE_HANDLE)
{
    std::uint64_t count;
    // The descriptor is non-blocking, so reading stops once the counter is empty. Draining it
    // before the queue loses no wake-up: a request added after the last pop brings a fresh write.
    // Three quick connect() calls may arrive as a single count of 3, hence the loop over the whole
    // queue below.
    while (::read(wakeFd, &count, sizeof count) == sizeof count) {
    }
    for (;;) {
        Request request;
        {
            // The lock covers only the pop, so a result callback run by startConnect() can call
            // connect() again without deadlock.
            std::lock_guard<std::mutex> guard(requestLock);
            if (requests.empty()) {
                break;
            }
            request = requests.front();
            requests.pop_front();
        }
        try {
            startConnect(request);
        } catch (const std::exception& e) {
            netLogError("connect", e.what());
        } catch (...) {
            netLogError("connect", "unknown exception");
        }
    }
    return 0;
}

void Connector::startConnect(const Request& request)
{
    ACE_SOCK_Connector connector;
    ACE_SOCK_Stream stream;
    // An unspecified local address binds nothing, whatever the remote's family.
    const bool bindLocal = request.local.get_port_number() != 0 || !request.local.is_any();
    const ACE_Addr& localSap = bindLocal ? static_cast<const ACE_Addr&>(request.local) : ACE_Addr::sap_any;
    // The zero timeout keeps the reactor's thread from blocking: a connect that cannot finish
    // immediately returns -1 with EWOULDBLOCK or EINPROGRESS and leaves the socket open.
    const int rc =
        connector.connect(stream, request.remote, &ACE_Time_Value::zero, localSap, request.reuseAddr);
    if (rc == 0) {
        Result result;
        result.success = true;
        result.handle = stream.get_handle();
        stream.set_handle(ACE_INVALID_HANDLE);
        finishConnect(result, request.remote);
        return;
    }
    const int error = errno;
    if (error == EWOULDBLOCK || error == EINPROGRESS) {
        PendingConnect* pending = new PendingConnect(*this, stream.get_handle(), request.remote);
        stream.set_handle(ACE_INVALID_HANDLE);
        if (netReactor->register_handler(pending, ACE_Event_Handler::WRITE_MASK) == -1) {
            // Saved before the delete, which closes the socket and may change errno.
            const int registerError = errno;
            delete pending;
            Result result;
            result.error = static_cast<unsigned long>(registerError ? registerError : EIO);
            finishConnect(result, request.remote);
            return;
        }
        pendingConnects.insert(pending);
        return;
    }
    stream.close();
    Result result;
    result.error = static_cast<unsigned long>(error ? error : EIO);
    finishConnect(result, request.remote);
}

// Owns result.handle on success: each early exit below closes it, and otherwise it passes to the
// factory. Failed attempts also reach validate_connection(), with an empty local address, and
// their verdict is ignored.
void Connector::finishConnect(const Result& result, const ACE_INET_Addr& remote)
{
    ACE_INET_Addr local;
    if (result.success) {
        ACE_SOCK_Stream stream(result.handle);
        stream.get_local_addr(local);
        stream.set_handle(ACE_INVALID_HANDLE);
    }
    int verdict = 0;
    if (validateNewConnection) {
        verdict = validate_connection(result, remote, local);
    }
    if (!result.success) {
        return;
    }
    if (verdict != 0) {
        ACE_OS::close(result.handle);
        return;
    }
    Asynch_Handler_Factory* factory = make_handler();
    if (!factory) {
        ACE_OS::close(result.handle);
        return;
    }
    factory->setReactor(netReactor);
    if (passAddresses) {
        factory->addresses(remote, local);
    }
    ACE_Message_Block initial(static_cast<size_t>(0));
    // The factory may delete itself inside open(), so it must not be used after this call.
    factory->open(result.handle, initial);
}

Asynch_Handler_Factory* Connector::make_handler()
{
    Asynch_Handler_Factory* factory = new (std::nothrow) Asynch_Handler_Factory(this, managerIndex);
    if (!factory) {
        errno = ENOMEM;
    }
    return factory;
}

int Connector::validate_connection(const Result& result, const ACE_INET_Addr& remote,
                                   const ACE_INET_Addr& local)
{
    if (connectResultCallback) {
        connectResultCallback(result.success, result.error, *this, remote, local);
    }
    return 0;
}

void Connector::closeAll()
{
    for (PendingConnect* pending : std::set<PendingConnect*>(pendingConnects)) {
        pending->unregister();
        delete pending;
    }
    pendingConnects.clear();
    // The loop ends because destroy() deletes the factory, whose destructor removes it from this
    // set through forget().
    while (!liveFactories.empty()) {
        Asynch_Handler_Factory* factory = *liveFactories.begin();
        IO_Handler* handler = factory->getHandler();
        factory->destroy(handler, factory->getNetworkIO());
    }
}

} // namespace Kest
