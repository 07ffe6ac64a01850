#pragma once

// Replays as the server hands them out, made at test time: a battle recording written with
// the property bag, packed into a 7z package by Debian's 7-Zip. Shared by the battle report
// tests and benchmark.

#include "DynamicProperty.h"

#include "ArchiveTestSupport.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace BattleReportTest {

// One battle message: its three-letter type, its time in seconds, then its arguments.
inline std::string battleMessage(const std::string& type, double seconds,
                                 const std::vector<PropertyValue>& args)
{
    DynamicProperty message;
    message.set("1", PropertyValue(type));
    message.set("2", PropertyValue(seconds));
    for (std::size_t i = 0; i < args.size(); ++i) {
        message.set(std::to_string(i + 3), args[i]);
    }
    ByteArray bytes;
    message.marshalingByteArray(bytes);
    return std::string(bytes.begin(), bytes.end());
}

// A recording: the list form of the battle player's batch ("ReplayMsgCount" and one message
// per number), the music first and moves after it until the recording holds at least
// `minimumBytes`.
inline std::string recording(std::size_t minimumBytes = 0)
{
    DynamicProperty list;
    std::size_t total = 0;
    int count = 0;
    const auto add = [&](const std::string& message) {
        list.set(std::to_string(++count), PropertyValue(message));
        total += message.size() + 16;
    };
    add(battleMessage("mus", 0.0, {PropertyValue("battle_theme.ogg")}));
    while (total < minimumBytes) {
        add(battleMessage("mov", 0.5 * count,
                          {PropertyValue(static_cast<double>(1000 + count % 20)),
                           PropertyValue(100.0 + (count * 37) % 800),
                           PropertyValue(80.0 + (count * 53) % 600)}));
    }
    list.set("ReplayMsgCount", PropertyValue(static_cast<double>(count)));
    ByteArray bytes;
    list.marshalingByteArray(bytes);
    return std::string(bytes.begin(), bytes.end());
}

// Packs `content` as the file `entryName` into the 7z package `packagePath` with 7-Zip.
inline void pack(const std::string& packagePath, const std::string& entryName, const std::string& content)
{
    QorTest::TempDir work("qor-replay-pack");
    QorTest::writeFile(work.file(entryName), QorTest::Bytes(content.begin(), content.end()));
    std::remove(packagePath.c_str());
    if (KestTest::run7zz({"a", "-t7z", "-bd", packagePath, entryName}, work.path()) != 0) {
        throw std::runtime_error("7zz could not pack " + packagePath);
    }
}

inline std::string readBytes(const std::string& path)
{
    const QorTest::Bytes bytes = QorTest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace BattleReportTest
