// qor-battle-stream [--own-role ID[:NAME]] [--slower FACTOR] [--name ID=NAME]...
//                   [--texts FILE --language LANG] <description.json> <script out>
//                   <replay out> [marker message]
// Writes the test game server's script of the described live battle and the replay file
// of the same battle ("-": none). With --own-role the battle is fought as that role
// (BattleStream.h, OwnRole; without NAME its combatants carry no role name). --slower
// spreads every message's time on the battle's line by the factor (a whole number): the
// demo world's battle gives a player (and a test on a busy machine) time to see it.
// --name gives the combatant ID another name (a role's own characters). With --texts every
// text of the description written "@ID" is that text of the world's texts table (the test
// game server's texts file) in LANG, so that a battle speaks the client's language.
#include "BattleStream.h"
#include "ServerScript.h"

#include <json/json.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Every text of the description written "@ID" made the text of that id; false, with the id,
// when the table has none.
bool fillTexts(Json::Value& value, const std::map<std::string, std::string>& texts, std::string& missing)
{
    if (value.isString()) {
        const std::string text = value.asString();
        if (text.size() > 1 && text[0] == '@') {
            const auto found = texts.find(text.substr(1));
            if (found == texts.end()) {
                missing = text.substr(1);
                return false;
            }
            value = found->second;
        }
        return true;
    }
    if (value.isArray() || value.isObject()) {
        for (Json::Value& inner : value) {
            if (!fillTexts(inner, texts, missing)) {
                return false;
            }
        }
    }
    return true;
}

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
    using namespace QorTools::BattleStream;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<OwnRole> ownRole;
    long slower = 1;
    std::map<std::string, std::string> names;
    std::string textsFile;
    std::string language;
    while (args.size() >= 2 && (args[0] == "--own-role" || args[0] == "--slower" || args[0] == "--name" ||
                                args[0] == "--texts" || args[0] == "--language")) {
        if (args[0] == "--slower") {
            char* end = nullptr;
            slower = std::strtol(args[1].c_str(), &end, 10);
            if (args[1].empty() || !end || *end != '\0' || slower < 1 || slower > 100) {
                std::cerr << "qor-battle-stream: --slower takes a whole number from 1 to 100\n";
                return 2;
            }
            args.erase(args.begin(), args.begin() + 2);
            continue;
        }
        if (args[0] == "--name") {
            const std::size_t equals = args[1].find('=');
            if (equals == std::string::npos || equals == 0 || equals + 1 == args[1].size()) {
                std::cerr << "qor-battle-stream: --name takes ID=NAME, not " << args[1] << "\n";
                return 2;
            }
            names[args[1].substr(0, equals)] = args[1].substr(equals + 1);
            args.erase(args.begin(), args.begin() + 2);
            continue;
        }
        if (args[0] == "--texts" || args[0] == "--language") {
            (args[0] == "--texts" ? textsFile : language) = args[1];
            args.erase(args.begin(), args.begin() + 2);
            continue;
        }
        const std::size_t colon = args[1].find(':');
        const std::string id = args[1].substr(0, colon);
        char* end = nullptr;
        const double number = std::strtod(id.c_str(), &end);
        if (id.empty() || !end || *end != '\0') {
            std::cerr << "qor-battle-stream: the own role's id is a number, not " << id << "\n";
            return 2;
        }
        ownRole = OwnRole{number, colon == std::string::npos ? std::string() : args[1].substr(colon + 1)};
        args.erase(args.begin(), args.begin() + 2);
    }
    if (textsFile.empty() != language.empty()) {
        std::cerr << "qor-battle-stream: --texts and --language go together\n";
        return 2;
    }
    if (args.size() < 3 || args.size() > 4) {
        std::cerr << "usage: qor-battle-stream [--own-role ID[:NAME]] [--slower FACTOR] [--name ID=NAME]... "
                     "[--texts FILE --language LANG] <description.json> <script out> <replay out> "
                     "[marker message]\n";
        return 2;
    }
    int marker = 30002;
    if (args.size() == 4) {
        char* end = nullptr;
        const long value = std::strtol(args[3].c_str(), &end, 10);
        if (!end || *end != '\0' || value <= 0 || value > 65535) {
            std::cerr << "qor-battle-stream: the marker message is a number from 1 to 65535\n";
            return 2;
        }
        marker = static_cast<int>(value);
    }
    try {
        std::ifstream in(args[0], std::ios::binary);
        if (!in) {
            std::cerr << "qor-battle-stream: cannot read " << args[0] << "\n";
            return 1;
        }
        Json::CharReaderBuilder reader;
        reader["allowComments"] = true;
        Json::Value description;
        std::string errors;
        if (!Json::parseFromStream(reader, in, &description, &errors)) {
            throw DescriptionError("not JSON: " + errors);
        }
        for (const auto& [id, name] : names) {
            if (!description["combatants"].isMember(id)) {
                throw DescriptionError("--name " + id + ": no such combatant");
            }
            description["combatants"][id]["name"] = name;
        }
        if (!textsFile.empty()) {
            std::map<std::string, std::string> texts;
            std::string error;
            if (!QorTools::ServerScript::readTexts(textsFile, language, texts, error)) {
                throw DescriptionError(error);
            }
            std::string missing;
            if (!fillTexts(description, texts, missing)) {
                throw DescriptionError(textsFile + " has no text " + missing);
            }
        }
        Json::StreamWriterBuilder writer;
        Stream stream =
            parseDescription(Json::writeString(writer, description), ownRole ? &*ownRole : nullptr);
        slowDown(stream, static_cast<double>(slower));
        std::string source = args[0];
        const std::size_t slash = source.find_last_of('/');
        if (slash != std::string::npos) {
            source = source.substr(slash + 1);
        }
        std::string script;
        for (const std::string& line : scriptLines(stream, marker, source)) {
            script += line + "\n";
        }
        const ByteArray replay = replayBytes(stream);
        if (!writeFile(args[1], script)) {
            std::cerr << "qor-battle-stream: cannot write " << args[1] << "\n";
            return 1;
        }
        if (args[2] != "-" && !writeFile(args[2], std::string(replay.begin(), replay.end()))) {
            std::cerr << "qor-battle-stream: cannot write " << args[2] << "\n";
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "qor-battle-stream: " << args[0] << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
