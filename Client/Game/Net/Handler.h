#pragma once

#include "Scrambler.h"

#include <ace/INET_Addr.h>

#include <cstddef>
#include <string>

class ACE_Message_Block;

namespace Kest {

class Handler_Factory;
class Network_IO;
class Processor;

// The protocol side of one connection: framing, scrambling, reassembly, decompression.
class IO_Handler {
public:
    virtual ~IO_Handler() = default;
    // Sends the close frame; the connection ends once it is written.
    virtual void close() = 0;
    virtual void handleReadStream(ACE_Message_Block* block) = 0;
    virtual void onReadError() = 0;
    virtual void onWriteComplete(ACE_Message_Block* block) = 0;
    virtual void onWriteError() = 0;
    virtual void onReadTimeout() = 0;
    // Frames, scrambles and writes one payload, taking ownership of the block. The two
    // middle flags are part of the interface and unused. False when the payload was refused.
    virtual bool send(ACE_Message_Block* payload, bool flagA, bool flagB, bool closeAfterWrite) = 0;
    // Sends as send() does, scrambled under the current key, and derives the session key
    // from `text` before the frame is written: the server's answer, scrambled under the
    // session key, can then never be read under the old one.
    virtual bool sendThenDeriveScrambleKey(ACE_Message_Block* payload, const std::string& text) = 0;
    virtual void onClosed() = 0;
    virtual void open(ACE_HANDLE socket, ACE_Message_Block& initial) = 0;
    // The error that ends the connection, reported through errno to the processor's
    // onClose; the first one recorded counts.
    virtual void setClosingError(int error) = 0;
};

// The number of Handler objects alive; network thread only.
extern int liveHandlerCount;

class Handler : public IO_Handler {
public:
    Handler(Network_IO* io, int managerIndex, Handler_Factory* factory, const ACE_INET_Addr& remote,
            const ACE_INET_Addr& local);
    ~Handler() override;
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    void close() override;
    void handleReadStream(ACE_Message_Block* block) override;
    void onReadError() override;
    void onWriteComplete(ACE_Message_Block* block) override;
    void onWriteError() override;
    void onReadTimeout() override;
    bool send(ACE_Message_Block* payload, bool flagA, bool flagB, bool closeAfterWrite) override;
    bool sendThenDeriveScrambleKey(ACE_Message_Block* payload, const std::string& text) override;
    void onClosed() override;
    void open(ACE_HANDLE socket, ACE_Message_Block& initial) override;

    void setClosingError(int error) override
    {
        if (closingError == 0) {
            closingError = error;
        }
    }

    // Scrambles or descrambles bytes [first, end) of a frame with the process-wide key.
    static void scramble(unsigned char* buffer, std::size_t first, std::size_t end);
    // Writes the session key derived from the upper-case hex MD5 of the login ticket.
    static void deriveScrambleKey(const std::string& text);
    // Writes the start-up key (before every connection attempt).
    static void useStartupScrambleKey();

    const ACE_INET_Addr& getRemoteAddress() const { return remoteAddress; }
    const ACE_INET_Addr& getLocalAddress() const { return localAddress; }
    const char* getRemoteAddressText() const { return remoteAddressText; }
    const char* getLocalAddressText() const { return localAddressText; }
    Processor* getProcessor() const { return processor; }

private:
    // The payload framed and scrambled under the current key, taking ownership of the
    // block; null when it was refused.
    ACE_Message_Block* frameOf(ACE_Message_Block* payload, bool closeAfterWrite);
    // Ends the connection because of what the server sent; closingError is set already.
    void abortConnection();
    void startNextFrame(ACE_Message_Block* finished);
    // The block a compressed payload is unpacked into, holding at least `size` bytes.
    ACE_Message_Block* unpackBlock(std::size_t size);

    ACE_Message_Block* readBlock = nullptr;
    ACE_Message_Block* unpacked = nullptr;
    Network_IO* io;
    ACE_HANDLE socket = ACE_INVALID_HANDLE;
    int managerIndex;
    Handler_Factory* factory;
    Processor* processor = nullptr;
    ACE_INET_Addr remoteAddress;
    ACE_INET_Addr localAddress;
    char remoteAddressText[257] = {};
    char localAddressText[257] = {};

    // The key of the frame being received, taken with its header so that the header and
    // the body are descrambled with the same key.
    ScrambleKeyBytes frameKey{};
    int closingError = 0;
    bool closed = false;
};

} // namespace Kest
