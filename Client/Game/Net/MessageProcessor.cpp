/*
 * Carries traffic between the network thread and the main thread in both directions. A handler's
 * callbacks arrive through its own Connection object; a received payload is checked against the
 * queue bounds, parsed into a QueuedBag, stamped, charged to the shared budget and queued as two
 * events. Requests go the other way: the bag becomes a message block first and is then passed to
 * the current handler under handlerLock. The same lock covers replacing and clearing that handler,
 * so a handler's end has to be reported here before it is deleted.
 */
#include "MessageProcessor.h"

#include "DynamicProperty.h"
#include "EventManager.h"
#include "Handler.h"
#include "KestClock.h"
#include "NetLog.h"
#include "NetProtocol.h"

#include <ace/Message_Block.h>
#include <ace/OS_NS_string.h>
#include <ace/Reactor.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <utility>

namespace Kest {
// A manager's position in this list is its connector's managerIndex. The list is null until a
// constructor makes it and null again after the destructor, so a later processor starts at index
// 0.
std::vector<ProcessorManager*>* processorManagers = nullptr;
}

using namespace Kest::NetProtocol;

class MessageProcessor::Connection : public Kest::Processor {
public:
    Connection(MessageProcessor& owner, Kest::IO_Handler* handler) : owner(owner), handler(handler) {}

    void onOpen() override { owner.onOpen(); }
    bool onMessage(ACE_Message_Block& block) override { return owner.onMessage(block); }
    void onWriteComplete() override { owner.onWriteComplete(); }
    void onClose() override
    {
        // Taking the lock in connectionClosed may change errno, from which onClose reads the
        // reason for the close.
        const int error = errno;
        // Cleared before onClose queues _p_3, so whoever handles that event no longer finds this
        // connection's handler.
        owner.connectionClosed(this);
        errno = error;
        owner.onClose();
    }

    Kest::IO_Handler* getHandler() const { return handler; }

private:
    MessageProcessor& owner;
    Kest::IO_Handler* handler;
};

// A received bag that counts against the budget of waiting messages until the main thread
// has fired its events and lets it go.
class MessageProcessor::QueuedBag : public DynamicProperty {
public:
    explicit QueuedBag(std::shared_ptr<QueueBudget> budget) : budget(std::move(budget)) {}
    ~QueuedBag()
    {
        // A bag dropped before charge() still has cost 0 and gives nothing back. A charged bag
        // costs at least kQueuedMessageBytes, so 0 cannot mean anything else.
        if (cost != 0) {
            budget->messages.fetch_sub(1, std::memory_order_relaxed);
            budget->bytes.fetch_sub(cost, std::memory_order_relaxed);
        }
    }
    // A copy would give the same share back twice.
    QueuedBag(const QueuedBag&) = delete;
    QueuedBag& operator=(const QueuedBag&) = delete;

    // Counts the bag as `bytes`; given back when it goes.
    void charge(std::size_t bytes)
    {
        // Relaxed order is enough: the counters are plain tallies, and no other data is published
        // through them.
        budget->messages.fetch_add(1, std::memory_order_relaxed);
        budget->bytes.fetch_add(bytes, std::memory_order_relaxed);
        cost = bytes;
    }

private:
    std::shared_ptr<QueueBudget> budget;
    std::size_t cost = 0;
};

MessageProcessor::MessageProcessor(ACE_Reactor* reactor)
{
    if (!Kest::processorManagers) {
        Kest::processorManagers = new std::vector<Kest::ProcessorManager*>();
    }
    connector.managerIndex = static_cast<int>(Kest::processorManagers->size());
    Kest::processorManagers->push_back(this);
    connector.open(true, reactor ? reactor : ACE_Reactor::instance(), true);
    connector.connectResultCallback =
        Kest::Connector::ConnectResultCallback(this, &MessageProcessor::onConnectResult);
}

MessageProcessor::~MessageProcessor()
{
    // The network thread has stopped: what is left of a connection goes without events.
    connector.closeAll();
    if (Kest::processorManagers) {
        delete Kest::processorManagers;
        Kest::processorManagers = nullptr;
    }
}

// The newest connection becomes the current one even if an older one is still open; requests go to
// the newest from then on. When the allocation fails, the current connection stays as it was.
Kest::Processor* MessageProcessor::createProcessor(Kest::IO_Handler* handler)
{
    Connection* connection = new (std::nothrow) Connection(*this, handler);
    if (!connection) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(handlerLock);
    currentHandler = handler;
    currentConnection = connection;
    return connection;
}

void MessageProcessor::releaseProcessor(Kest::Processor* processor)
{
    // The cast is unchecked, so only processors made by createProcessor may be passed in.
    Connection* connection = static_cast<Connection*>(processor);
    connectionReleased(connection);
    delete connection;
}

void MessageProcessor::connectionReleased(Connection* connection)
{
    std::lock_guard<std::mutex> guard(handlerLock);
    // Runs once for the close and again for the release; the second call finds no match and
    // changes nothing. Waiting for the lock also lets a send in progress on the main thread finish
    // first.
    if (currentConnection == connection) {
        currentConnection = nullptr;
        currentHandler = nullptr;
    }
}

void MessageProcessor::connectionClosed(Connection* connection)
{
    connectionReleased(connection);
}

void MessageProcessor::onConnectResult(bool success, unsigned long error, Kest::Connector&,
                                       const ACE_INET_Addr&, const ACE_INET_Addr&)
{
    try {
        DynamicProperty bag;
        bag.set("0", PropertyValue(kMsgConnectResult));
        bag.set("success", PropertyValue(success ? 1 : 0));
        // The 32-bit step turns 0xFFFFFFFF into -1 whether unsigned long has 32 or 64 bits.
        bag.set("errorcode", PropertyValue(static_cast<Integer>(static_cast<std::int32_t>(error))));
        if (EventManager* events = EventManager::getSingletonPtr()) {
            events->queueEvent("_p_1", std::move(bag));
        }
    } catch (const std::exception& e) {
        Kest::netLogError("connect result", e.what());
    }
}

void MessageProcessor::onOpen()
{
    try {
        DynamicProperty bag;
        bag.set("0", PropertyValue(kMsgConnectionOpen));
        bag.set("success", PropertyValue(1));
        bag.set("errorcode", PropertyValue(0));
        if (EventManager* events = EventManager::getSingletonPtr()) {
            events->queueEvent("_p_2", std::move(bag));
        }
    } catch (const std::exception& e) {
        Kest::netLogError("connection open", e.what());
    }
}

bool MessageProcessor::onMessage(ACE_Message_Block& block)
{
    const std::size_t payload = block.length();
    const std::size_t maxMessages = maxQueuedMessages.load(std::memory_order_relaxed);
    const std::size_t maxBytes = maxQueuedBytes.load(std::memory_order_relaxed);
    const std::size_t waiting = budget->messages.load(std::memory_order_relaxed);
    const std::size_t waitingBytes = budget->bytes.load(std::memory_order_relaxed);
    // A first check on the payload alone, so that a full queue costs no parsing. With the default
    // bound, a message that finds 65536 waiting is refused, while one that lands exactly on the
    // byte bound still passes. Bags let go meanwhile only lower the counters, so the values read
    // here err towards refusing.
    if (waiting >= maxMessages || waitingBytes + payload > maxBytes) {
        refuseMessage(waiting, waitingBytes);
        return false;
    }
    // Built where the queue will share it, so the bag is neither moved nor copied again.
    std::shared_ptr<QueuedBag> bag = std::make_shared<QueuedBag>(budget);
    try {
        unmarshalMessageBlock(block, *bag);
    } catch (...) {
        // A malformed bag is dropped without a trace, whatever the reader threw.
        return true;
    }
    // Without an integer in "0" there is no number to name the event after. The message is
    // dropped, but true keeps the connection open.
    if (!bag->isExist("0") || bag->get("0").type() != 1) {
        return true;
    }
    try {
        // Both names are too long for a short string: made once, not for every message.
        static const std::string stampClock = "__PacketStampClock";
        static const std::string stampTime = "__PacketStampTime";
        bag->add(stampClock, PropertyValue(static_cast<Integer>(Kest::monotonicMs())));
        bag->add(stampTime, PropertyValue(static_cast<Integer>(std::time(nullptr))));
        // Counted after stamping, so both stamps are among the entries: 100 payload bytes in a bag
        // of five entries cost 100 + 5 * 128 + 480 = 1220.
        const std::size_t cost = payload + bag->size() * kQueuedEntryBytes + kQueuedMessageBytes;
        if (waitingBytes + cost > maxBytes) {
            refuseMessage(waiting, waitingBytes);
            return false;
        }
        const Integer number = bag->get("0").getInteger();
        EventManager* events = EventManager::getSingletonPtr();
        if (!events) {
            return true;
        }
        // Charged before queueing, because the main thread may let the bag go before queueEvents
        // returns. If queueEvents throws, the bag's destructor gives the share back.
        bag->charge(cost);
        // Both events carry the one stamped bag: handlers only read it.
        events->queueEvents({"_p_" + std::to_string(number), "PacketReceived"}, std::move(bag));
    } catch (const std::exception& e) {
        Kest::netLogError("message", e.what());
    }
    return true;
}

// Only logs; it is the false returned by onMessage that ends the connection.
void MessageProcessor::refuseMessage(std::size_t waiting, std::size_t waitingBytes) const
{
    ACE_ERROR((LM_ERROR,
               ACE_TEXT("(%t)[%T] %B messages (%B bytes) wait for the main thread, beyond its bounds of %B "
                        "messages and %B bytes: closing the connection.\n"),
               waiting, waitingBytes, maxQueuedMessages.load(std::memory_order_relaxed),
               maxQueuedBytes.load(std::memory_order_relaxed)));
}

void MessageProcessor::setQueueLimits(std::size_t maxMessages, std::size_t maxBytes)
{
    // onMessage loads both bounds afresh for each message. Messages already queued stay queued
    // even if they exceed a lowered bound.
    if (maxMessages != 0) {
        maxQueuedMessages.store(maxMessages, std::memory_order_relaxed);
    }
    if (maxBytes != 0) {
        maxQueuedBytes.store(maxBytes, std::memory_order_relaxed);
    }
}

std::size_t MessageProcessor::queuedMessages() const
{
    return budget->messages.load(std::memory_order_relaxed);
}

std::size_t MessageProcessor::queuedBytes() const
{
    return budget->bytes.load(std::memory_order_relaxed);
}

void MessageProcessor::onWriteComplete() {}

void MessageProcessor::onClose()
{
    // Saved first, since building the bag may change errno.
    const int error = errno;
    try {
        DynamicProperty bag;
        bag.set("0", PropertyValue(kMsgConnectionClosed));
        bag.set("errorcode", PropertyValue(static_cast<Integer>(error)));
        bag.set("msg", PropertyValue(errorText(error)));
        if (EventManager* events = EventManager::getSingletonPtr()) {
            events->queueEvent("_p_3", std::move(bag));
        }
    } catch (const std::exception& e) {
        Kest::netLogError("connection closed", e.what());
    }
}

// The caller owns the returned block and must release it or pass it on.
ACE_Message_Block* MessageProcessor::makeMessageBlock(const DynamicProperty& bag)
{
    ByteArray bytes;
    bag.marshalingByteArray(bytes);
    ACE_Message_Block* block = new ACE_Message_Block(bytes.size());
    if (!bytes.empty()) {
        std::memcpy(block->wr_ptr(), bytes.data(), bytes.size());
    }
    // Copying does not move the write pointer; without this step the block would have length 0.
    block->wr_ptr(bytes.size());
    return block;
}

void MessageProcessor::unmarshalMessageBlock(ACE_Message_Block& block, DynamicProperty& bag)
{
    const std::size_t length = block.length();
    bag.unmarshalingByteArray(block.rd_ptr(), length);
    block.rd_ptr(length);
}

bool MessageProcessor::send(const DynamicProperty& bag)
{
    // Built before the lock is taken, so that marshaling a large bag does not hold up the network
    // thread.
    ACE_Message_Block* block = makeMessageBlock(bag);
    std::lock_guard<std::mutex> guard(handlerLock);
    if (!currentHandler) {
        block->release();
        return false;
    }
    return currentHandler->send(block, true, true, false);
}

bool MessageProcessor::sendThenDeriveScrambleKey(const DynamicProperty& bag, const std::string& text)
{
    // Ownership of the block follows the same path as in send(): released here when there is no
    // handler, otherwise handed over.
    ACE_Message_Block* block = makeMessageBlock(bag);
    std::lock_guard<std::mutex> guard(handlerLock);
    if (!currentHandler) {
        block->release();
        return false;
    }
    return currentHandler->sendThenDeriveScrambleKey(block, text);
}

bool MessageProcessor::closeConnection()
{
    std::lock_guard<std::mutex> guard(handlerLock);
    if (!currentHandler) {
        return false;
    }
    // handlerLock is not recursive, so the handler must not come back into connectionReleased from
    // within this call. The handler stays current until its end is reported, and isConnected()
    // remains true until then.
    currentHandler->close();
    return true;
}

bool MessageProcessor::isConnected() const
{
    std::lock_guard<std::mutex> guard(handlerLock);
    // The answer can be out of date as soon as the lock is released, which is why send() checks
    // the handler again itself.
    return currentHandler != nullptr;
}

std::string MessageProcessor::errorText(int error)
{
    // The texts the game turns into localized text ids ("connection reset" becomes
    // CONNECTION_RESET), the same on every platform.
    switch (error) {
    // Zero is no socket error: the transport reports it when recv returns 0, the orderly end of
    // the stream.
    case 0:
        return "connection closed";
    case ECONNRESET:
    case EPIPE:
        return "connection reset";
    case ECONNREFUSED:
        return "connection refused";
    case ETIMEDOUT:
        return "connection timed out";
    case ECONNABORTED:
        return "connection aborted";
    case ENETUNREACH:
        return "network is unreachable";
    case EHOSTUNREACH:
        return "host is unreachable";
    case ENETDOWN:
        return "network is down";
    case EHOSTDOWN:
        return "host is down";
    case EMSGSIZE:
        return "message too long";
    case ENOBUFS:
    case ENOMEM:
        return "no buffer space available";
    case EPROTO:
        return "protocol error";
    default:
        // Codes outside the list get the platform's own wording, which can differ between systems.
        return ACE_OS::strerror(error);
    }
}
