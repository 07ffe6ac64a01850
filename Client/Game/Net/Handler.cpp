/*
 * Runs the wire protocol of one connection between its Network_IO and its Processor.
 * handleReadStream() is entered again as bytes arrive and asks io for what is missing, first of
 * the header and then of the body; a whole frame is descrambled, unpacked if compressed and given
 * to the processor before the next one is started. Outgoing payloads are copied into a scrambled
 * frame by frameOf(), written through io and released in onWriteComplete(). Read and write errors,
 * refused frames and orderly endings meet in onClosed(), which has the factory delete the handler,
 * so callers must return without touching members.
 */
#include "Handler.h"

#include "HandlerFactory.h"
#include "NetLog.h"
#include "NetProtocol.h"
#include "NetworkIO.h"
#include "Processor.h"

#include <ace/Log_Msg.h>
#include <ace/Message_Block.h>
#include <ace/OS_NS_sys_socket.h>

#include <snappy.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace Kest {

using namespace NetProtocol;

int liveHandlerCount = 0;

namespace {

// A receive block up to this size is reused for the next frame; a larger one is let go so
// that one big frame does not pin its memory for the rest of the connection.
constexpr std::size_t kMaxReusedBlock = 64 * 1024;

// Reads a little-endian length at any alignment: the bytes 10 01 00 00 (hex) give 0x110, which is
// 272. Going through unsigned char stops bytes from 0x80 up from being sign-extended.
std::uint32_t readLength32(const char* p)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

} // namespace

Handler::Handler(Network_IO* io, int managerIndex, Handler_Factory* factory, const ACE_INET_Addr& remote,
                 const ACE_INET_Addr& local)
    : io(io), managerIndex(managerIndex), factory(factory), remoteAddress(remote), localAddress(local)
{
    // The size passed is one short of the array, so the last byte keeps its initial zero and the
    // text stays terminated.
    remoteAddress.addr_to_string(remoteAddressText, sizeof remoteAddressText - 1);
    localAddress.addr_to_string(localAddressText, sizeof localAddressText - 1);
    if (io) {
        io->setHandler(this);
    }
    // The connection's debug lines are off for the whole process from here on.
    ACE_LOG_MSG->priority_mask(ACE_LOG_MSG->priority_mask(ACE_Log_Msg::PROCESS) & ~LM_DEBUG,
                               ACE_Log_Msg::PROCESS);
    ++liveHandlerCount;
    ACE_DEBUG((LM_DEBUG, ACE_TEXT("(%t)[%T] New Handler, Total: %d.\n"), liveHandlerCount));
    // With an index outside the manager list, or an empty slot, processor stays null. The
    // connection still runs then, but its payloads are read and discarded.
    if (processorManagers && managerIndex >= 0 &&
        static_cast<std::size_t>(managerIndex) < processorManagers->size()) {
        if (ProcessorManager* manager = (*processorManagers)[managerIndex]) {
            processor = manager->createProcessor(this);
        }
    }
}

Handler::~Handler()
{
    // Handing the processor back first: from then on no other thread can reach this
    // handler through its manager.
    if (processor && processorManagers && managerIndex >= 0 &&
        static_cast<std::size_t>(managerIndex) < processorManagers->size()) {
        if (ProcessorManager* manager = (*processorManagers)[managerIndex]) {
            manager->releaseProcessor(processor);
        }
    }
    --liveHandlerCount;
    ACE_DEBUG((LM_DEBUG, ACE_TEXT("(%t)[%T] Delete Handler, Total: %d.\n"), liveHandlerCount));
    if (readBlock) {
        readBlock->release();
        readBlock = nullptr;
    }
    if (unpacked) {
        unpacked->release();
        unpacked = nullptr;
    }
    socket = ACE_INVALID_HANDLE;
}

void Handler::open(ACE_HANDLE handle, ACE_Message_Block& initial)
{
    ACE_DEBUG((LM_DEBUG, ACE_TEXT("(%t)[%T] New connection\n")));
    int size = kSocketBufferSize;
    if (ACE_OS::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size),
                           sizeof size) == -1) {
        ACE_ERROR((LM_ERROR, ACE_TEXT("%p\n"), ACE_TEXT("SO_RCVBUF")));
    }
    if (ACE_OS::setsockopt(handle, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size),
                           sizeof size) == -1) {
        ACE_ERROR((LM_ERROR, ACE_TEXT("%p\n"), ACE_TEXT("SO_SNDBUF")));
    }
    // The handle is only noted here and the destructor does not close it; io is the one that works
    // with the socket.
    socket = handle;
    io->setHandle(handle);
    if (!io->open()) {
        // Nothing was announced yet, so nobody is told.
        factory->destroy(this, io);
        return;
    }
    // Comes before the first read, so the processor hears of the opening before it gets a message.
    if (processor) {
        processor->onOpen();
    }
    // Takes a reference of its own, since the caller's block is gone after the call. A failed
    // duplicate gives null, which handleReadStream() turns into ENOMEM.
    readBlock = initial.duplicate();
    handleReadStream(readBlock);
}

void Handler::handleReadStream(ACE_Message_Block* block)
{
    if (!block) {
        setClosingError(ENOMEM);
        onReadError();
        return;
    }
    // Recorded at once, so that the destructor releases the block if one of the exits below ends
    // the connection.
    readBlock = block;
    std::size_t length = block->length();
    if (length < kServerHeaderSize) {
        const std::size_t need = kServerHeaderSize - length;
        // Grows the block by just the shortfall. The empty first block has no space at all, so it
        // grows to the size of one header.
        if (block->space() < need && block->size(block->size() + need - block->space()) == -1) {
            setClosingError(ENOMEM);
            onReadError();
            return;
        }
        io->read(block, need);
        return;
    }

    unsigned char* frame = reinterpret_cast<unsigned char*>(block->rd_ptr());
    // The flag as received decides whether the frame is scrambled at all.
    const bool scrambled = frame[0] != 0;
    // A frame that arrives in pieces passes here more than once. The mark in the block's type
    // keeps a header that is already descrambled from being run through the key again, and
    // frameKey holds that key for the body.
    if (scrambled && block->msg_type() != kBlockHeaderDescrambled) {
        frameKey = ScrambleKey::get();
        scrambleBytes(frame, 0, kServerHeaderSize, frameKey);
        block->msg_type(kBlockHeaderDescrambled);
    }
    const std::uint8_t flag = frame[0];
    const std::uint32_t n = readLength32(block->rd_ptr() + 1);
    // Checked before the block is grown, so a wrong length cannot cause a huge allocation. The
    // stream cannot be followed past such a header, so the connection ends.
    if (n > kMaxServerFrame) {
        ACE_ERROR((LM_ERROR, ACE_TEXT("(%t)[%T] frame of %u bytes refused, closing the connection.\n"),
                   static_cast<unsigned>(n)));
        setClosingError(EMSGSIZE);
        abortConnection();
        return;
    }
    const std::size_t total = static_cast<std::size_t>(n) + kServerHeaderSize;
    const std::size_t offset = static_cast<std::size_t>(block->rd_ptr() - block->base());
    // The room is counted from the block's base, so bytes already consumed before rd_ptr are
    // included. The block is never shrunk here.
    if (block->size() < offset + total && block->size(offset + total) == -1) {
        setClosingError(ENOMEM);
        onReadError();
        return;
    }
    length = block->length();
    if (length < total) {
        // Asks for exactly the rest: with a total of 105 bytes and 40 present, 65. Bytes of a
        // following frame must not land in this block, because startNextFrame() resets it and they
        // would be lost.
        io->read(block, total - length);
        return;
    }

    // The whole frame is here.
    frame = reinterpret_cast<unsigned char*>(block->rd_ptr());
    if (scrambled) {
        scrambleBytes(frame, kServerHeaderSize, total, frameKey);
    }
    block->rd_ptr(kServerHeaderSize);

    ACE_Message_Block* payload = block;
    ACE_Message_Block* decompressed = nullptr;
    if (flag == kFlagCompressed || flag == kFlagCompressedScrambled) {
        if (n == 0) {
            // A compressed frame without payload is the server's way of ending it.
            onClosed();
            return;
        }
        std::size_t size = 0;
        // Reads only the size stored at the front of the compressed data, so an oversized payload
        // is turned down before memory is set aside for it. A bad payload costs just its own
        // frame: the header has already told where the next one begins.
        if (!snappy::GetUncompressedLength(block->rd_ptr(), n, &size)) {
            ACE_ERROR((LM_ERROR, ACE_TEXT("(%t)[%T] compressed frame of %u bytes dropped: not valid.\n"),
                       static_cast<unsigned>(n)));
            startNextFrame(block);
            return;
        }
        if (size > kMaxDecompressedPayload) {
            ACE_ERROR((LM_ERROR, ACE_TEXT("(%t)[%T] compressed frame dropped: it unpacks to %u bytes.\n"),
                       static_cast<unsigned>(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size)));
            startNextFrame(block);
            return;
        }
        decompressed = unpackBlock(size);
        if (!decompressed) {
            setClosingError(ENOMEM);
            onReadError();
            return;
        }
        if (!snappy::RawUncompress(block->rd_ptr(), n, decompressed->wr_ptr())) {
            ACE_ERROR((LM_ERROR, ACE_TEXT("(%t)[%T] compressed frame of %u bytes dropped: not valid.\n"),
                       static_cast<unsigned>(n)));
            startNextFrame(block);
            return;
        }
        decompressed->wr_ptr(size);
        payload = decompressed;
    }

    // An empty payload is not passed on. The processor has to finish with the block during the
    // call, because it is reused or released right afterwards.
    if (payload->length() > 0 && processor && !processor->onMessage(*payload)) {
        // The main thread is that far behind: a server that keeps sending must not make
        // the client hold its messages without bound.
        setClosingError(ENOBUFS);
        abortConnection();
        return;
    }
    // decompressed and unpacked are the same block here. One of 70000 bytes exceeds the limit of
    // 65536 and is released, while one of 65536 is kept.
    if (decompressed && decompressed->size() > kMaxReusedBlock) {
        unpacked->release();
        unpacked = nullptr;
    }
    startNextFrame(block);
}

ACE_Message_Block* Handler::unpackBlock(std::size_t size)
{
    // One block serves every compressed frame of the connection; a payload beyond the
    // reuse limit gets a block of its own, let go once the payload has been handed on.
    const std::size_t wanted = size == 0 ? 1 : size;
    if (unpacked && (unpacked->size() < wanted || unpacked->size() > kMaxReusedBlock)) {
        unpacked->release();
        unpacked = nullptr;
    }
    if (!unpacked) {
        unpacked = new (std::nothrow) ACE_Message_Block(std::max(wanted, kReceiveBlockSize));
        // The block and its buffer are allocated separately, so the object can exist without
        // memory behind it.
        if (unpacked && !unpacked->base()) {
            unpacked->release();
            unpacked = nullptr;
        }
    }
    if (unpacked) {
        unpacked->reset();
    }
    return unpacked;
}

void Handler::startNextFrame(ACE_Message_Block* finished)
{
    ACE_Message_Block* next = nullptr;
    if (finished->size() <= kMaxReusedBlock) {
        finished->reset();
        // Clears the descrambled mark; without this the next frame's header would be taken as
        // already descrambled.
        finished->msg_type(ACE_Message_Block::MB_DATA);
        next = finished;
    } else {
        finished->release();
        next = new (std::nothrow) ACE_Message_Block(kReceiveBlockSize);
        if (next && !next->base()) {
            next->release();
            next = nullptr;
        }
    }
    // Stored before the error path, so that the destructor finds null and does not release the
    // finished block a second time.
    readBlock = next;
    if (!next) {
        setClosingError(ENOMEM);
        onReadError();
        return;
    }
    io->read(next, kServerHeaderSize);
}

void Handler::abortConnection()
{
    onClosed();
}

void Handler::onReadError()
{
    ACE_DEBUG((LM_DEBUG, ACE_TEXT(" (%t)[%T] error in reading\n")));
    onClosed();
}

void Handler::onWriteError()
{
    ACE_DEBUG((LM_DEBUG, ACE_TEXT(" (%t)[%T] error in writing\n")));
    onClosed();
}

// A timeout is only logged and leaves the connection open.
void Handler::onReadTimeout()
{
    ACE_DEBUG((LM_DEBUG, ACE_TEXT(" (%t)[%T] error in reading, timeout\n")));
}

// True means that the frame was handed to io, not that it has been written.
bool Handler::send(ACE_Message_Block* payload, bool, bool, bool closeAfterWrite)
{
    ACE_Message_Block* frame = frameOf(payload, closeAfterWrite);
    if (!frame) {
        return false;
    }
    io->write(frame);
    return true;
}

bool Handler::sendThenDeriveScrambleKey(ACE_Message_Block* payload, const std::string& text)
{
    ACE_Message_Block* frame = frameOf(payload, false);
    if (!frame) {
        return false;
    }
    // frameOf() has already scrambled the frame under the old key. A refused payload returns
    // earlier and leaves the key unchanged.
    ScrambleKey::derive(text);
    io->write(frame);
    return true;
}

// The payload is released on every path once it is known to be non-null, so a caller must not use
// it again even after a refusal.
ACE_Message_Block* Handler::frameOf(ACE_Message_Block* payload, bool closeAfterWrite)
{
    if (!payload) {
        return nullptr;
    }
    const std::size_t length = payload->length();
    if (length > kMaxClientPayload) {
        // The 16-bit length field cannot describe it; sending it anyway would leave the
        // server reading the rest as the next frames.
        ACE_ERROR((LM_ERROR,
                   ACE_TEXT("(%t)[%T] request of %u bytes refused: longer than a frame can carry.\n"),
                   static_cast<unsigned>(length)));
        payload->release();
        return nullptr;
    }
    ACE_Message_Block* frame = new (std::nothrow) ACE_Message_Block(length + kClientHeaderSize);
    if (!frame || !frame->base()) {
        if (frame) {
            frame->release();
        }
        payload->release();
        return nullptr;
    }
    unsigned char* out = reinterpret_cast<unsigned char*>(frame->wr_ptr());
    out[0] = kClientFrameMarker;
    // The length goes low byte first: 300 is 0x012C, giving 0x2C and then 0x01. It counts the
    // payload without the header.
    out[1] = static_cast<unsigned char>(length & 0xFF);
    out[2] = static_cast<unsigned char>(length >> 8);
    if (length > 0) {
        std::memcpy(out + kClientHeaderSize, payload->rd_ptr(), length);
    }
    frame->wr_ptr(length + kClientHeaderSize);
    payload->release();
    // Scrambling comes last because it covers the header as well as the payload.
    scrambleBytes(out, 0, length + kClientHeaderSize, ScrambleKey::get());
    if (closeAfterWrite) {
        // The mark travels with the block and tells onWriteComplete() to end the connection after
        // this frame.
        frame->msg_type(kBlockCloseAfterWrite);
    }
    return frame;
}

void Handler::close()
{
    ACE_Message_Block* block = new (std::nothrow) ACE_Message_Block(1);
    if (!block || !block->base()) {
        if (block) {
            block->release();
        }
        return;
    }
    *block->wr_ptr() = static_cast<char>(kCloseFramePayload);
    block->wr_ptr(1);
    send(block, false, true, true);
}

void Handler::onWriteComplete(ACE_Message_Block* block)
{
    // The type is read before the release, after which the block may no longer exist.
    const int type = block->msg_type();
    block->release();
    if (processor) {
        processor->onWriteComplete();
    }
    if (type == kBlockCloseAfterWrite) {
        onClosed();
    }
}

void Handler::onClosed()
{
    if (closed) {
        return;
    }
    // Set before the processor is told, so that a call back into onClosed() from onClose() returns
    // at once and the handler is not destroyed twice.
    closed = true;
    ACE_DEBUG((LM_DEBUG, ACE_TEXT(" (%t)[%T] connection done.\n")));
    if (processor) {
        // Assigned directly before the call because logging may change errno. 0 means that no
        // error was recorded.
        errno = closingError;
        processor->onClose();
    }
    // Deletes this handler: nothing may touch it afterwards.
    factory->destroy(this, io);
}

void Handler::scramble(unsigned char* buffer, std::size_t first, std::size_t end)
{
    scrambleBytes(buffer, first, end, ScrambleKey::get());
}

void Handler::deriveScrambleKey(const std::string& text)
{
    ScrambleKey::derive(text);
}

void Handler::useStartupScrambleKey()
{
    ScrambleKey::useStartupKey();
}

} // namespace Kest
