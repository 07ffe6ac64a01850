#pragma once

#include "Connector.h"
#include "KestSingleton.h"
#include "Processor.h"

#include <atomic>
#include <cstddef>
#include <memory>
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
    // Server messages that may wait for the main thread at once: past either bound the
    // connection that sends more is closed. The connection's own events (_p_1 to _p_3)
    // are never held back.
    static constexpr std::size_t kDefaultMaxQueuedMessages = 65536;
    static constexpr std::size_t kDefaultMaxQueuedBytes = 64u * 1024u * 1024u;
    // What a waiting message is counted as beyond its payload bytes: the bag's map node
    // per entry, and the bag, its two queue entries and their share of the queue.
    static constexpr std::size_t kQueuedEntryBytes = 128;
    static constexpr std::size_t kQueuedMessageBytes = 480;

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

    // Kest::Processor, network thread. onMessage is false when the message would take the
    // waiting messages past their bounds; nothing is queued then.
    void onOpen() override;
    bool onMessage(ACE_Message_Block& block) override;
    void onWriteComplete() override;
    void onClose() override;

    static ACE_Message_Block* makeMessageBlock(const DynamicProperty& bag);
    static void unmarshalMessageBlock(ACE_Message_Block& block, DynamicProperty& bag);

    // Sends a request on the current connection; a request without a connection is lost.
    // Main thread. False when it was not sent.
    bool send(const DynamicProperty& bag);
    // Sends the login request under the current key and switches to the session key that
    // `text` derives before the request leaves, so that no answer can overtake the switch.
    bool sendThenDeriveScrambleKey(const DynamicProperty& bag, const std::string& text);
    // Sends the close frame on the current connection; it ends once the frame is written.
    // False when there is no connection.
    bool closeConnection();
    bool isConnected() const;

    Kest::Connector& getConnector() { return connector; }

    // The bounds of the messages waiting for the main thread (0 keeps a bound as it is).
    // Main thread, before connecting.
    void setQueueLimits(std::size_t maxMessages, std::size_t maxBytes);
    std::size_t getMaxQueuedMessages() const { return maxQueuedMessages.load(std::memory_order_relaxed); }
    std::size_t getMaxQueuedBytes() const { return maxQueuedBytes.load(std::memory_order_relaxed); }
    // Server messages queued and not yet fired (and let go) by the main thread, and the
    // bytes they are counted as.
    std::size_t queuedMessages() const;
    std::size_t queuedBytes() const;

    // The text of a socket error as the connection events carry it in "msg".
    static std::string errorText(int error);

private:
    // The processor each connection gets: it knows its own handler, so the end of an old
    // connection never clears a newer one.
    class Connection;
    // What the waiting messages hold; each queued bag gives its share back when the main
    // thread lets it go, even after this processor has gone.
    struct QueueBudget {
        std::atomic<std::size_t> messages{0};
        std::atomic<std::size_t> bytes{0};
    };
    class QueuedBag;

    void connectionReleased(Connection* connection);
    // The one log line of a connection that is closed for sending beyond the bounds.
    void refuseMessage(std::size_t waiting, std::size_t waitingBytes) const;
    void connectionClosed(Connection* connection);

    // Guards currentHandler and keeps the handler alive while the main thread uses it: the
    // network thread takes it before it deletes a handler.
    mutable std::mutex handlerLock;
    Kest::IO_Handler* currentHandler = nullptr;
    Connection* currentConnection = nullptr;
    Kest::Connector connector;
    std::shared_ptr<QueueBudget> budget = std::make_shared<QueueBudget>();
    std::atomic<std::size_t> maxQueuedMessages{kDefaultMaxQueuedMessages};
    std::atomic<std::size_t> maxQueuedBytes{kDefaultMaxQueuedBytes};
};
