#pragma once

#include "Connector.h"
#include "KestSingleton.h"
#include "Processor.h"

#include <mutex>
#include <string>

class ACE_Message_Block;
class ACE_Reactor;
class DynamicProperty;

namespace Kest {
class IO_Handler;
}

// Joins the server connection to the rest of the client: every received payload becomes a
// property bag queued as "_p_<n>" and "PacketReceived" events for the main thread, every
// request bag becomes a frame on the current connection, and the connection's own
// happenings are queued as _p_1 (connect result), _p_2 (open) and _p_3 (closed).
class MessageProcessor : public Kest::ProcessorManager,
                         public Kest::Processor,
                         public Kest::Singleton<MessageProcessor> {
public:
    // The connector runs on `reactor`, the loop of the network thread; null means ACE's
    // process-wide reactor.
    explicit MessageProcessor(ACE_Reactor* reactor = nullptr);
    // Only after the network thread has stopped.
    ~MessageProcessor() override;

    // Kest::ProcessorManager, network thread.
    Kest::Processor* createProcessor(Kest::IO_Handler* handler) override;
    void releaseProcessor(Kest::Processor* processor) override;
    virtual void onConnectResult(bool success, unsigned long error, Kest::Connector& connector,
                                 const ACE_INET_Addr& remote, const ACE_INET_Addr& local);

    // Kest::Processor, network thread.
    void onOpen() override;
    void onMessage(ACE_Message_Block& block) override;
    void onWriteComplete() override;
    void onClose() override;

    static ACE_Message_Block* makeMessageBlock(const DynamicProperty& bag);
    static void unmarshalMessageBlock(ACE_Message_Block& block, DynamicProperty& bag);

    // Sends a request on the current connection; a request without a connection is lost.
    // Main thread. False when it was not sent.
    bool send(const DynamicProperty& bag);
    // Sends the close frame on the current connection; it ends once the frame is written.
    // False when there is no connection.
    bool closeConnection();
    bool isConnected() const;

    Kest::Connector& getConnector() { return connector; }

    // The text of a socket error as the connection events carry it in "msg".
    static std::string errorText(int error);

private:
    // The processor each connection gets: it knows its own handler, so the end of an old
    // connection never clears a newer one.
    class Connection;

    void connectionReleased(Connection* connection);
    void connectionClosed(Connection* connection);

    // Guards currentHandler and keeps the handler alive while the main thread uses it: the
    // network thread takes it before it deletes a handler.
    mutable std::mutex handlerLock;
    Kest::IO_Handler* currentHandler = nullptr;
    Connection* currentConnection = nullptr;
    Kest::Connector connector;
};
