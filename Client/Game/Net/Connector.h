#pragma once

#include "MemberCallback.h"

#include <ace/Event_Handler.h>
#include <ace/INET_Addr.h>

#include <deque>
#include <mutex>
#include <set>

class ACE_Reactor;

namespace Kest {

class Asynch_Handler_Factory;

// Opens connections to the game server. connect() may be called on any thread; the
// connection is made on the network thread, which reports every attempt through
// connectResultCallback and builds the connection's objects when it succeeds.
class Connector : public ACE_Event_Handler {
public:
    // What a connect attempt came to.
    struct Result {
        bool success = false;
        unsigned long error = 0;
        ACE_HANDLE handle = ACE_INVALID_HANDLE;
    };
    typedef MemberCallbackT<void(bool success, unsigned long error, Connector& connector,
                                 const ACE_INET_Addr& remote, const ACE_INET_Addr& local)>
        ConnectResultCallback;

    explicit Connector(int managerIndex = 0);
    ~Connector() override;
    Connector(const Connector&) = delete;
    Connector& operator=(const Connector&) = delete;

    // Binds the connector to the reactor that the network thread runs. -1 when it cannot.
    int open(bool passAddresses, ACE_Reactor* reactor, bool validateNewConnection);
    // Starts a connect attempt; its outcome arrives on the network thread. -1 when the
    // connector is not open.
    int connect(const ACE_INET_Addr& remote,
                const ACE_INET_Addr& local = ACE_INET_Addr(static_cast<u_short>(0)), int reuseAddr = 1,
                const void* act = nullptr);

    // A new connection's factory; null (errno ENOMEM) when it cannot be allocated.
    virtual Asynch_Handler_Factory* make_handler();
    // Called after every attempt, failed ones included; 0 accepts the connection.
    virtual int validate_connection(const Result& result, const ACE_INET_Addr& remote,
                                    const ACE_INET_Addr& local);

    // Destroys every connection and pending attempt without telling anyone. Only while no
    // thread runs the reactor's event loop (teardown).
    void closeAll();

    ACE_Reactor* getReactor() const { return netReactor; }

    // Bookkeeping of live connections, on the network thread.
    void adopt(Asynch_Handler_Factory* factory) { liveFactories.insert(factory); }
    void forget(Asynch_Handler_Factory* factory) { liveFactories.erase(factory); }

    ACE_HANDLE get_handle() const override { return wakeFd; }
    int handle_input(ACE_HANDLE fd) override;

    int managerIndex;
    ConnectResultCallback connectResultCallback;

private:
    class PendingConnect;
    friend class PendingConnect;
    struct Request {
        ACE_INET_Addr remote;
        ACE_INET_Addr local;
        int reuseAddr;
    };

    void startConnect(const Request& request);
    void finishConnect(const Result& result, const ACE_INET_Addr& remote);

    ACE_Reactor* netReactor = nullptr;
    bool passAddresses = true;
    bool validateNewConnection = true;
    int wakeFd = -1;

    std::mutex requestLock;
    std::deque<Request> requests;

    std::set<PendingConnect*> pendingConnects;
    std::set<Asynch_Handler_Factory*> liveFactories;
};

} // namespace Kest
