#pragma once

#include <vector>

class ACE_Message_Block;

namespace Kest {

class IO_Handler;

// What a connection's handler reports to: one complete payload at a time (descrambled and
// decompressed), the end of writes and the end of the connection. Called on the network
// thread only.
class Processor {
public:
    virtual ~Processor() = default;
    // The connection is ready.
    virtual void onOpen() = 0;
    // One payload; the handler keeps ownership of the block. False when the processor can
    // take no more from this connection: the handler then ends it (the processor has
    // logged why).
    virtual bool onMessage(ACE_Message_Block& block) = 0;
    // A frame has been written.
    virtual void onWriteComplete() = 0;
    // The connection has ended. errno holds the error that ended it (0 for an orderly end).
    virtual void onClose() = 0;
};

// Hands each new handler the processor that receives its notifications.
class ProcessorManager {
public:
    virtual ~ProcessorManager() = default;
    virtual Processor* createProcessor(IO_Handler* handler) = 0;
    // Called by the handler's destructor with the processor createProcessor gave it.
    virtual void releaseProcessor(Processor* processor) = 0;
};

// The process-wide table through which a connector and its handlers find their manager by
// index (managerIndex). The message processor creates it and is entry 0.
extern std::vector<ProcessorManager*>* processorManagers;

} // namespace Kest
