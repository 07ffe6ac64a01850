// qor-battle-stream <description.json> <script out> <replay out> [marker message]
// Writes the test game server's script of the described live battle and the replay file
// of the same battle.
#include "BattleStream.h"

#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

namespace {

bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 5) {
        std::cerr << "usage: qor-battle-stream <description.json> <script out> <replay out> [marker message]\n";
        return 2;
    }
    int marker = 30002;
    if (argc == 5) {
        char* end = nullptr;
        const long value = std::strtol(argv[4], &end, 10);
        if (!end || *end != '\0' || value <= 0 || value > 65535) {
            std::cerr << "qor-battle-stream: the marker message is a number from 1 to 65535\n";
            return 2;
        }
        marker = static_cast<int>(value);
    }
    using namespace QorTools::BattleStream;
    try {
        const Stream stream = readDescription(argv[1]);
        std::string source = argv[1];
        const std::size_t slash = source.find_last_of('/');
        if (slash != std::string::npos) {
            source = source.substr(slash + 1);
        }
        std::string script;
        for (const std::string& line : scriptLines(stream, marker, source)) {
            script += line + "\n";
        }
        const ByteArray replay = replayBytes(stream);
        if (!writeFile(argv[2], script)) {
            std::cerr << "qor-battle-stream: cannot write " << argv[2] << "\n";
            return 1;
        }
        if (!writeFile(argv[3], std::string(replay.begin(), replay.end()))) {
            std::cerr << "qor-battle-stream: cannot write " << argv[3] << "\n";
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "qor-battle-stream: " << argv[1] << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
