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
    out.resize(size);
    std::size_t done = 0;
    bool ok = true;
    while (done < size) {
        const unsigned int want = static_cast<unsigned int>(std::min<std::size_t>(size - done, 1u << 20));
        const int n = unzReadCurrentFile(zip, out.data() + done, want);
        if (n <= 0) {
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
    if (!ok)
        out.clear();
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
