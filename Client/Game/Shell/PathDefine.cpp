/*
 * Derives the program's folder and the installation root from the program's file name, which the
 * default constructor takes from the running process.
 */
#include "PathDefine.h"

#include "KestUtil.h"
#include "TextHelpers.h"

#include <unistd.h>

#include <climits>

PathDefine::PathDefine() : PathDefine(currentProgramFile()) {}

PathDefine::PathDefine(const std::string& programFile)
{
    std::string folder = programFile;
    const std::size_t cut = folder.find_last_of("/\\");
    // "/opt/qor/Bin/Rel/client" gives "/opt/qor/Bin/Rel", and the slash follows below.
    folder = cut == std::string::npos ? std::string() : folder.substr(0, cut);
    folder += "/";
    programPath = Kest::AString(folder);
    AString::replace(Kest::AString("\\"), Kest::AString("/"), programPath, true);
    rootPath = Kest::joinPath(programPath, Kest::AString("../../"));
}

PathDefine::~PathDefine() = default;

std::string PathDefine::currentProgramFile()
{
    char buffer[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0) {
        return std::string();
    }
    // readlink writes no terminating zero, so the returned length bounds the text.
    return std::string(buffer, static_cast<std::size_t>(n));
}
