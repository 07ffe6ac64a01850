/*
 * Reads single entries out of a zip file through minizip. An entry can be read only after open()
 * has succeeded. The streaming read does all the work, and the whole-entry read is a sink laid
 * over it that learns the entry's size from a shared member. The one handle also holds minizip's
 * current entry, so two reads on the same object must not overlap.
 */
#include "ZipPackage.h"

#include <algorithm>
#include <sys/stat.h>
#include <unzip.h>

namespace Launcher {

ZipPackage::ZipPackage(const Kest::AString& p) : path(p) {}

ZipPackage::~ZipPackage()
{
    close();
}

bool ZipPackage::open()
{
    close();
    const std::string file = path.getString();
    struct stat info;
    if (::stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return false;
    handle = unzOpen64(file.c_str());
    return handle != nullptr;
}

bool ZipPackage::readZipEntry(const Kest::AString& entryName, std::vector<unsigned char>& out)
{
    out.clear();
    const bool ok = streamZipEntry(entryName, [this, &out](const unsigned char* bytes, std::size_t length) {
        // The size is set only once the entry has been opened, so the reservation waits for the
        // first piece; later pieces then append without reallocating.
        if (out.empty())
            out.reserve(announced);
        out.insert(out.end(), bytes, bytes + length);
        return true;
    });
    if (!ok)
        out.clear();
    return ok;
}

bool ZipPackage::streamZipEntry(const Kest::AString& entryName,
                                const std::function<bool(const unsigned char*, std::size_t)>& sink)
{
    announced = 0;
    if (!handle)
        return false;
    unzFile zip = static_cast<unzFile>(handle);
    // 2: names compared without regard to the case of ASCII letters.
    if (unzLocateFile(zip, entryName.getString().c_str(), 2) != UNZ_OK)
        return false;
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    if (info.uncompressed_size > kMaxEntryBytes)
        return false;
    if (unzOpenCurrentFile(zip) != UNZ_OK)
        return false;
    const std::size_t size = static_cast<std::size_t>(info.uncompressed_size);
    announced = size;
    // A 600 KiB entry passes through a 256 KiB buffer, in at least three pieces.
    std::vector<unsigned char> piece(std::min<std::size_t>(std::max<std::size_t>(size, 1), kPieceBytes));
    std::size_t done = 0;
    bool ok = true;
    while (done < size) {
        const unsigned int want = static_cast<unsigned int>(std::min(size - done, piece.size()));
        const int n = unzReadCurrentFile(zip, piece.data(), want);
        // Zero bytes here means the data ended before the announced size, so it fails just as a
        // read error or a refusing sink does.
        if (n <= 0 || !sink(piece.data(), static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (ok) {
        // Nothing may follow the announced size.
        unsigned char extra;
        if (unzReadCurrentFile(zip, &extra, 1) != 0)
            ok = false;
    }
    // The CRC-32 is checked when the entry is closed after a whole read.
    if (unzCloseCurrentFile(zip) != UNZ_OK)
        ok = false;
    return ok;
}

void ZipPackage::close()
{
    if (handle) {
        unzClose(static_cast<unzFile>(handle));
        handle = nullptr;
    }
}

} // namespace Launcher
