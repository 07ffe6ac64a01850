/*
 * Builds the transport and the handler of one connection and later takes them down together with
 * the factory itself. The factory is registered with its Connector for as long as it lives, which
 * lets closeAll() find it. addresses() has to come before open(), since the handler receives the
 * addresses when it is constructed.
 */
#include "HandlerFactory.h"

#include "Connector.h"
#include "Handler.h"
#include "NetworkIO.h"

#include <ace/Message_Block.h>
#include <ace/OS_NS_unistd.h>

#include <cerrno>
#include <new>

namespace Kest {

Asynch_Handler_Factory::Asynch_Handler_Factory(Connector* owner, int managerIndex)
    : managerIndex(managerIndex), owner(owner)
{
    if (owner) {
        owner->adopt(this);
    }
}

Asynch_Handler_Factory::~Asynch_Handler_Factory()
{
    if (owner) {
        owner->forget(this);
    }
}

void Asynch_Handler_Factory::addresses(const ACE_INET_Addr& remote, const ACE_INET_Addr& local)
{
    remoteAddress = remote;
    localAddress = local;
}

void Asynch_Handler_Factory::open(ACE_HANDLE socket, ACE_Message_Block& initial)
{
    Asynch_Network_IO* io = new (std::nothrow) Asynch_Network_IO(reactor);
    if (!io) {
        errno = ENOMEM;
        ACE_OS::close(socket);
        delete this;
        return;
    }
    networkIO = io;
    Handler* h = new (std::nothrow) Handler(io, managerIndex, this, remoteAddress, localAddress);
    if (!h) {
        errno = ENOMEM;
        // The socket goes to io first because this path has no close call of its own.
        io->setHandle(socket);
        networkIO = nullptr;
        io->release();
        delete this;
        return;
    }
    // Stored before the call, because a failing open() destroys the handler and this factory;
    // nothing may follow it.
    handler = h;
    h->open(socket, initial);
}

void Asynch_Handler_Factory::destroy(IO_Handler* h, Network_IO* io)
{
    handler = nullptr;
    networkIO = nullptr;
    if (io) {
        io->setHandler(nullptr);
    }
    // The handler goes first: its destructor hands the processor back, after which no
    // other thread can reach this connection, so the transport can go safely.
    delete h;
    if (io) {
        io->release();
    }
    delete this;
}

} // namespace Kest
