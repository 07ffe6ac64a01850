// Every text id the client looks up is in every shipped text table: a missing one would
// show as "{ERROR_NO_TEXT}" in that language.
//
// The ids are collected from the sources. Each kind of source names its folders, the file
// endings to read and the patterns whose first group is an id; layouts and other data
// files join the table in sourceKinds() as they come.

#include "QorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using QorTest::readText;

struct SourceKind {
    const char* what;
    std::vector<std::string> folders; // under the source root
    std::vector<std::string> endings;
    // Comments are left out of files of this kind before the patterns are applied.
    bool cComments;
    std::vector<std::regex> patterns;
};

const std::vector<SourceKind>& sourceKinds()
{
    static const std::vector<SourceKind> kinds = {
        {"C++ code",
         {"Client", "KestEngine/Client"},
         {".cpp", ".h"},
         true,
         {std::regex(R"re(\bgetText\(\s*"([A-Za-z0-9_.-]+)"\s*\))re"),
          std::regex(R"re(LNG\(([A-Za-z0-9_.-]+)\))re")}},
        {"layouts",
         {"Media/GUI/layouts"},
         {".layout"},
         false,
         {std::regex(R"re(LNG\(([A-Za-z0-9_.-]+)\))re")}},
    };
    return kinds;
}

// Folders whose texts are the tests' own.
bool skippedFolder(const fs::path& folder)
{
    const std::string name = folder.filename().string();
    return name == "tests" || name == "bench";
}

// The text with its // and /* */ comments blanked out; string and character literals are
// kept whole, and line breaks stay where they were so that line numbers still hold.
std::string withoutComments(const std::string& text)
{
    std::string out = text;
    enum { Code, Line, Block, String, Char } state = Code;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        const char next = i + 1 < out.size() ? out[i + 1] : '\0';
        switch (state) {
        case Code:
            if (c == '/' && next == '/') {
                state = Line;
                out[i] = ' ';
            } else if (c == '/' && next == '*') {
                state = Block;
                out[i] = out[i + 1] = ' ';
                ++i;
            } else if (c == '"') {
                state = String;
            } else if (c == '\'') {
                state = Char;
            }
            break;
        case Line:
            if (c == '\n') {
                state = Code;
            } else {
                out[i] = ' ';
            }
            break;
        case Block:
            if (c == '*' && next == '/') {
                out[i] = out[i + 1] = ' ';
                ++i;
                state = Code;
            } else if (c != '\n') {
                out[i] = ' ';
            }
            break;
        case String:
        case Char:
            if (c == '\\') {
                ++i;
            } else if ((state == String && c == '"') || (state == Char && c == '\'')) {
                state = Code;
            }
            break;
        }
    }
    return out;
}

// Each id the sources look up, with the first place that does.
std::map<std::string, std::string> usedIds(const fs::path& root, std::size_t* filesRead = nullptr)
{
    std::map<std::string, std::string> ids;
    std::size_t files = 0;
    for (const SourceKind& kind : sourceKinds()) {
        for (const std::string& folder : kind.folders) {
            fs::recursive_directory_iterator it(root / folder), end;
            for (; it != end; ++it) {
                if (it->is_directory() && skippedFolder(it->path())) {
                    it.disable_recursion_pending();
                    continue;
                }
                const std::string ending = it->path().extension().string();
                if (!it->is_regular_file() ||
                    std::find(kind.endings.begin(), kind.endings.end(), ending) == kind.endings.end()) {
                    continue;
                }
                ++files;
                const std::string raw = readText(it->path().string());
                const std::string text = kind.cComments ? withoutComments(raw) : raw;
                for (const std::regex& pattern : kind.patterns) {
                    for (std::sregex_iterator m(text.begin(), text.end(), pattern), last; m != last; ++m) {
                        const std::string id = (*m)[1].str();
                        const auto line = std::count(text.begin(), text.begin() + m->position(0), '\n') + 1;
                        ids.emplace(id, fs::relative(it->path(), root).string() + ":" + std::to_string(line));
                    }
                }
            }
        }
    }
    if (filesRead) {
        *filesRead = files;
    }
    return ids;
}

// The ids of a text table: "ID=text" lines; blank lines and "#" lines are skipped.
std::set<std::string> tableIds(const fs::path& table)
{
    auto trim = [](const std::string& s) {
        const std::size_t first = s.find_first_not_of(" \t\r");
        const std::size_t last = s.find_last_not_of(" \t\r");
        return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
    };
    std::set<std::string> ids;
    std::istringstream lines(readText(table.string()));
    std::string line;
    while (std::getline(lines, line)) {
        const std::string trimmed = trim(line);
        const std::size_t eq = line.find('=');
        if (trimmed.empty() || trimmed[0] == '#' || eq == std::string::npos) {
            continue;
        }
        ids.insert(trim(line.substr(0, eq)));
    }
    return ids;
}

// The used ids that the table lacks, each with where it is used.
std::vector<std::string> missingFrom(const fs::path& table, const std::map<std::string, std::string>& used)
{
    const std::set<std::string> known = tableIds(table);
    std::vector<std::string> missing;
    for (const auto& [id, where] : used) {
        if (!known.count(id)) {
            missing.push_back(id + " (" + where + ")");
        }
    }
    return missing;
}

const fs::path kRoot(QOR_SOURCE_DIR);
const fs::path kTables(QOR_LOCALE_TABLES);

} // namespace

TEST(TextIds, SourcesAreReadForTheIdsTheyLookUp)
{
    std::size_t files = 0;
    const std::map<std::string, std::string> used = usedIds(kRoot, &files);
    EXPECT_GT(files, 50u);
    for (const char* id : {"GAME_TITLE", "WEB_ACCEPT_LANGUAGE", "CRASH_ERROR_TITLE", "CRASH_SEND_REJECTED",
                           "RENDER_ERROR_UNKNOW"}) {
        EXPECT_TRUE(used.count(id)) << id;
    }
    // Comments are not lookups.
    const std::string code = "getText(\"A\"); // getText(\"B\")\n/* LNG(C) */ x = \"// LNG(D)\";";
    EXPECT_EQ("getText(\"A\");                \n             x = \"// LNG(D)\";", withoutComments(code));
}

TEST(TextIds, EveryIdTheClientUsesIsInEveryTable)
{
    const std::map<std::string, std::string> used = usedIds(kRoot);
    for (const char* table : {"ENG.txt", "CHS.txt"}) {
        EXPECT_EQ(std::vector<std::string>(), missingFrom(kTables / table, used)) << table;
    }
}

TEST(TextIds, AnIdTakenOutOfATableIsFound)
{
    const std::map<std::string, std::string> used = usedIds(kRoot);
    struct Case {
        std::string id;
        std::string usedIn;
    };
    const Case cases[] = {{"WEB_ACCEPT_LANGUAGE", "Client/Game/Shell/ClientMain.cpp:"},
                          {"UI_BTN_CANCEL", "Media/GUI/layouts/"}};
    for (const Case& c : cases) {
        const std::string taken = c.id;
        ASSERT_TRUE(used.count(taken));
        const QorTest::TempDir folder("qor-text-ids");
        const fs::path copy = folder.file("CHS.txt");
        {
            std::istringstream lines(readText((kTables / "CHS.txt").string()));
            std::ofstream out(copy, std::ios::binary);
            std::string line;
            while (std::getline(lines, line)) {
                if (line.rfind(taken + "=", 0) != 0) {
                    out << line << '\n';
                }
            }
        }
        const std::vector<std::string> missing = missingFrom(copy, used);
        ASSERT_EQ(1u, missing.size());
        EXPECT_EQ(0u, missing[0].find(taken + " (" + c.usedIn)) << missing[0];
    }
}
