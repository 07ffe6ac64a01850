#pragma once

#include "KestSingleton.h"
#include "KestString.h"

#include <string>

// Where the client program and the installation root are. The root is the program's
// folder + "../../" (programs live in "Bin/Rel"); the "../../" stays in the text.
class PathDefine : public Kest::Singleton<PathDefine> {
public:
    // Takes the running program's file name.
    PathDefine();
    // Takes the given program file name (tests, and the crash reporter, which serves the
    // client program beside it).
    explicit PathDefine(const std::string& programFile);
    virtual ~PathDefine();
    PathDefine(const PathDefine&) = delete;
    PathDefine& operator=(const PathDefine&) = delete;

    Kest::AString rootPath;
    Kest::AString programPath;

    // The running program's full file name ("" when it cannot be read).
    static std::string currentProgramFile();
};
