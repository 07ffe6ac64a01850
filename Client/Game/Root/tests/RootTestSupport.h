#pragma once

// What the game root's tests share: the engine log without the engine, and the lines
// written to it.

#include "EngineTestSupport.h"

#include <OgreLogManager.h>

#include <memory>
#include <string>
#include <vector>

// The captured lines that start with the prefix, in order.
inline std::vector<std::string> linesStarting(const EngineTest::LogCapture& log, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const EngineTest::LogCapture::Line& line : log.lines()) {
        if (line.text.compare(0, prefix.size(), prefix) == 0) {
            out.push_back(line.text);
        }
    }
    return out;
}

// An engine log (no file) for tests that run without the engine, and its lines.
struct TestLog {
    TestLog()
        : capture((logs.createLog("test.log", true, false, true), std::make_unique<EngineTest::LogCapture>()))
    {
    }
    std::vector<std::string> starting(const std::string& prefix) const
    {
        return linesStarting(*capture, prefix);
    }

    Ogre::LogManager logs;
    std::unique_ptr<EngineTest::LogCapture> capture;
};
