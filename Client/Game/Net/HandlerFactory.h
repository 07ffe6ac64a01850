#pragma once

#include <ace/INET_Addr.h>

class ACE_Message_Block;
class ACE_Reactor;

namespace Kest {

class Connector;
class IO_Handler;
class Network_IO;

// Creates a connection's transport and protocol handler and later destroys all three.
class Handler_Factory {
public:
    virtual ~Handler_Factory() = default;
    IO_Handler* getHandler() const { return handler; }
    virtual void destroy(IO_Handler* h, Network_IO* io) = 0;

protected:
    IO_Handler* handler = nullptr;
};

class Asynch_Handler_Factory : public Handler_Factory {
public:
    Asynch_Handler_Factory(Connector* owner, int managerIndex);
    ~Asynch_Handler_Factory() override;
    Asynch_Handler_Factory(const Asynch_Handler_Factory&) = delete;
    Asynch_Handler_Factory& operator=(const Asynch_Handler_Factory&) = delete;

    void setReactor(ACE_Reactor* r) { reactor = r; }
    ACE_Reactor* getReactor() const { return reactor; }
    Network_IO* getNetworkIO() const { return networkIO; }
    void addresses(const ACE_INET_Addr& remote, const ACE_INET_Addr& local);
    // Builds the transport and the handler on the connected socket and opens the handler.
    void open(ACE_HANDLE socket, ACE_Message_Block& initial);
    // Clears the back-pointers and deletes the handler, the transport and the factory.
    void destroy(IO_Handler* h, Network_IO* io) override;

private:
    ACE_INET_Addr remoteAddress;
    ACE_INET_Addr localAddress;
    int managerIndex;
    Connector* owner;
    ACE_Reactor* reactor = nullptr;
    Network_IO* networkIO = nullptr;
};

} // namespace Kest
