/*
 * Turns frames into bytes and bytes back into frames, and makes text fit for one log line. A
 * sender builds its stream by repeated append calls; the receiving side passes each piece it gets
 * to Reader::feed, then calls next until it stops answering Frame. A Reader that has once found
 * its stream malformed stays so.
 */
#include "ScriptWorkerProtocol.h"

#include <cstdio>

namespace ScriptWorkerProtocol {

void append(std::string& out, Tag tag, std::string_view payload)
{
    const auto size = static_cast<std::uint32_t>(payload.size());
    out += static_cast<char>(tag);
    for (int shift = 0; shift < 32; shift += 8) {
        out += static_cast<char>((size >> shift) & 0xFF);
    }
    out.append(payload.data(), payload.size());
}

Reader::Reader(std::size_t frameBytes, std::size_t totalBytes)
    : frameBytes(frameBytes), totalBytes(totalBytes)
{
}

bool Reader::feed(const char* data, std::size_t size)
{
    // fed never passes totalBytes, so this subtraction cannot wrap, while fed + size could.
    if (malformed || size > totalBytes - fed) {
        malformed = true;
        return false;
    }
    fed += size;
    // What was read goes before more is kept, so the buffer holds at most one frame and a
    // piece of the next.
    if (start > 0) {
        buffer.erase(0, start);
        start = 0;
    }
    buffer.append(data, size);
    return true;
}

Reader::Status Reader::next(char& tag, std::string& payload)
{
    if (malformed) {
        return Status::Malformed;
    }
    const std::size_t have = buffer.size() - start;
    if (have < 5) {
        return Status::NeedMore;
    }
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i) {
        size |= static_cast<std::uint32_t>(static_cast<unsigned char>(buffer[start + 1 + i])) << (8 * i);
    }
    // Checked from the header alone, so an oversized frame is refused without waiting for its
    // payload.
    if (size > frameBytes) {
        malformed = true;
        return Status::Malformed;
    }
    if (have - 5 < size) {
        return Status::NeedMore;
    }
    tag = buffer[start];
    payload.assign(buffer, start + 5, size);
    // Only the offset moves; feed erases the bytes later. A 3-byte payload moves it by 8.
    start += 5 + size;
    return Status::Frame;
}

std::string escapeControl(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up, as in UTF-8 text, would be negative and
        // wrongly count as below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out;
}

} // namespace ScriptWorkerProtocol
