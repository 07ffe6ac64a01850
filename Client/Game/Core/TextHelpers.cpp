/*
 * Holds independent helpers for text replacement, the user's language, opening web addresses, URL
 * decoding, splitting durations and simple string editing. They share no mutable state, and each
 * can be called on its own. Replacement works in whichever form, narrow or wide, the target
 * currently holds and writes back only after a change. The language lookup reads the process
 * environment and maps it through a constant table; opening an address starts a child process that
 * a detached thread waits for.
 */
#include "TextHelpers.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <type_traits>

extern char** environ;

namespace AString {

namespace {

// Goes through Kest::AString so that narrow and wide texts use the same makeLower. The constexpr
// test is needed because the two getters return different types, and only the matching one may be
// compiled.
template <typename Str> Str lowered(const Str& text, bool caseSensitive)
{
    if (caseSensitive) {
        return text;
    }
    Kest::AString copy(text);
    copy.makeLower();
    if constexpr (std::is_same_v<Str, std::string>) {
        return copy.getString();
    } else {
        return copy.getWString();
    }
}

// Replaces in `work`; the search runs on a lowered copy when case does not matter, and
// lowering keeps every unit in place, so positions in the copy are positions in `work`.
template <typename Str> bool replaceIn(Str& work, const Str& from, const Str& to, bool caseSensitive)
{
    const Str needle = lowered(from, caseSensitive);
    // What goes into the lowered copy must be lowered as well, or that copy would no longer be a
    // lower-case image of `work`.
    const Str toSearch = lowered(to, caseSensitive);
    Str search = lowered(work, caseSensitive);
    bool changed = false;
    std::size_t pos = search.find(needle);
    while (pos != Str::npos) {
        // Both strings get the same edit at the same place, which keeps their positions aligned
        // when `from` and `to` differ in length.
        work.replace(pos, from.size(), to);
        search.replace(pos, from.size(), toSearch);
        changed = true;
        // The search resumes behind the inserted text. Replacing "a" by "aa" in "aba" gives
        // "aaba", continues at 2, finds the last "a" and ends with "aabaa"; searching from `pos`
        // again would never finish.
        pos = search.find(needle, pos + to.size());
    }
    return changed;
}

} // namespace

void replace(const Kest::AString& from, const Kest::AString& to, Kest::AString& target, bool caseSensitive)
{
    // A target that is current only in its narrow form is edited there and stays narrow; every
    // other target takes the wide path.
    if (target.isNarrowCurrent() && !target.isWideCurrent()) {
        const std::string& f = from.getString();
        // An empty needle matches at every position, so the loop in replaceIn would never end.
        if (f.empty()) {
            return;
        }
        std::string work = target.getString();
        if (replaceIn(work, f, to.getString(), caseSensitive)) {
            target.setNarrowOnly(std::move(work));
        }
        return;
    }
    const std::wstring& f = from.getWString();
    if (f.empty()) {
        return;
    }
    std::wstring work = target.getWString();
    if (replaceIn(work, f, to.getWString(), caseSensitive)) {
        target.setWideOnly(std::move(work));
    }
}

} // namespace AString

namespace {

// The locale is compared whole and with case, so an entry must be spelled as the environment
// spells it, without codeset or modifier.
struct LanguageName {
    const char* locale; // language, or language_TERRITORY
    const char* abbreviation;
};

// The three-letter language names the game's files and servers know, by locale. A
// language alone stands for its main territory.
const LanguageName kLanguages[] = {
    {"en_US", "ENU"}, {"en_GB", "ENG"}, {"en_AU", "ENA"}, {"en_CA", "ENC"}, {"en_NZ", "ENZ"},
    {"en_IE", "ENI"}, {"en_ZA", "ENS"}, {"en", "ENU"},    {"zh_CN", "CHS"}, {"zh_SG", "ZHI"},
    {"zh_TW", "CHT"}, {"zh_HK", "ZHH"}, {"zh_MO", "ZHM"}, {"zh", "CHS"},    {"de_DE", "DEU"},
    {"de_AT", "DEA"}, {"de_CH", "DES"}, {"de_LU", "DEL"}, {"de", "DEU"},    {"fr_FR", "FRA"},
    {"fr_BE", "FRB"}, {"fr_CA", "FRC"}, {"fr_CH", "FRS"}, {"fr", "FRA"},    {"es_ES", "ESN"},
    {"es_MX", "ESM"}, {"es", "ESN"},    {"it_IT", "ITA"}, {"it_CH", "ITS"}, {"it", "ITA"},
    {"pt_BR", "PTB"}, {"pt_PT", "PTG"}, {"pt", "PTG"},    {"nl_NL", "NLD"}, {"nl_BE", "NLB"},
    {"nl", "NLD"},    {"ja", "JPN"},    {"ko", "KOR"},    {"ru", "RUS"},    {"uk", "UKR"},
    {"pl", "PLK"},    {"cs", "CSY"},    {"sk", "SKY"},    {"hu", "HUN"},    {"ro", "ROM"},
    {"bg", "BGR"},    {"el", "ELL"},    {"tr", "TRK"},    {"sv", "SVE"},    {"da", "DAN"},
    {"fi", "FIN"},    {"nb", "NOR"},    {"no", "NOR"},    {"nn", "NON"},    {"is", "ISL"},
    {"th", "THA"},    {"vi", "VIT"},    {"id", "IND"},    {"ms", "MSL"},    {"ar", "ARA"},
    {"he", "HEB"},    {"hr", "HRV"},    {"sl", "SLV"},    {"et", "ETI"},    {"lv", "LVI"},
    {"lt", "LTH"},
};

// Follows the POSIX precedence: LC_ALL overrides LC_MESSAGES, which overrides LANG. A variable set
// to an empty string counts as unset. The pointer belongs to the environment, so the caller copies
// the text at once.
const char* localeOfMessages()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            return v;
        }
    }
    return "";
}

} // namespace

std::string getUserLanguage()
{
    // "language[_TERRITORY][.codeset][@modifier]"
    std::string locale = localeOfMessages();
    // "de_AT.UTF-8" is cut to "de_AT", then split into "de" and "AT", and gives "DEA". Where a
    // separator is absent, find returns npos and substr keeps the whole text.
    locale = locale.substr(0, locale.find_first_of(".@"));
    const std::size_t underscore = locale.find('_');
    const std::string language = locale.substr(0, underscore);
    const std::string territory =
        underscore == std::string::npos ? std::string() : locale.substr(underscore + 1);
    if (!territory.empty()) {
        const std::string full = language + "_" + territory;
        for (const LanguageName& l : kLanguages) {
            if (full == l.locale) {
                return l.abbreviation;
            }
        }
    }
    // Reached without a territory or with one the table lacks: "fr_LU" has no entry of its own and
    // falls back to "fr", "FRA". A locale such as "C" matches nothing and gives an empty string.
    for (const LanguageName& l : kLanguages) {
        if (language == l.locale) {
            return l.abbreviation;
        }
    }
    return "";
}

void shellOpen(const Kest::AString& target)
{
    const std::string url = target.getString();
    auto startsWith = [&url](const char* scheme) {
        const std::size_t n = std::strlen(scheme);
        if (url.size() <= n) {
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) {
                return false;
            }
        }
        return true;
    };
    // Only web addresses are handed on: a file or a local program is never opened on the
    // say-so of a server or a page.
    if (!startsWith("http://") && !startsWith("https://")) {
        return;
    }
    // Control characters, line breaks and DEL among them, make the whole address be refused rather
    // than stripped.
    if (std::any_of(url.begin(), url.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7F;
        })) {
        return;
    }
    // An argument vector, never a shell: the address cannot become a command.
    char program[] = "xdg-open";
    // argv needs pointers to writable characters, hence the copy; it has to live until
    // posix_spawnp returns. The program is looked up on the PATH.
    std::string argument = url;
    char* argv[] = {program, &argument[0], nullptr};
    pid_t pid = 0;
    // A nonzero result means no child was created, so there is nothing to wait for.
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) {
        return;
    }
    // The opener's result is not looked at; it is only reaped so no zombie is left.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
}

Kest::AString urlDecode(const Kest::AString& text)
{
    const std::wstring& in = text.getWString();
    const wchar_t* p = in.c_str();
    std::wstring out;
    // Clearing bit 0x20 makes a to f equal to A to F, and 'A' is 65, so subtracting 55 gives 10;
    // '0' is 48.
    auto digit = [](wchar_t unit) -> long {
        const auto u = static_cast<long>(unit);
        return u >= L'A' ? (u & ~0x20L) - 55 : u - 48;
    };
    while (*p) {
        // The tests run left to right, so a percent sign near the end never causes a read past the
        // terminator: the one in "50%" is copied as it stands. "%41" gives 16 * 4 + 1 = 65, the
        // letter A.
        if (*p == L'%' && p[1] && p[2]) {
            const long value = 16 * digit(p[1]) + digit(p[2]);
            out.push_back(static_cast<wchar_t>(value & 0xFFFF));
            p += 3;
        } else if (*p == L'+') {
            out.push_back(L' ');
            ++p;
        } else {
            out.push_back(*p);
            ++p;
        }
    }
    return Kest::AString(out);
}

// 93784 seconds give 1 day with 7384 left, then 2 hours with 184 left, then 3 minutes and 4
// seconds. Zero and negative input leaves all four outputs at 0.
void splitSeconds(std::int64_t seconds, std::int32_t& days, std::int32_t& hours, std::int32_t& minutes,
                  std::int32_t& secs)
{
    days = hours = minutes = secs = 0;
    if (seconds <= 0) {
        return;
    }
    days = static_cast<std::int32_t>(seconds / 86400);
    std::int64_t rest = seconds % 86400;
    hours = static_cast<std::int32_t>(rest / 3600);
    rest %= 3600;
    minutes = static_cast<std::int32_t>(rest / 60);
    secs = static_cast<std::int32_t>(rest % 60);
}

std::vector<std::string> splitString(const std::string& text, const std::string& delimiter,
                                     unsigned maxPieces)
{
    std::vector<std::string> pieces;
    const std::size_t step = std::max<std::size_t>(1, delimiter.size());
    std::size_t start = 0;
    unsigned count = 0;
    std::size_t pos = text.find(delimiter);
    while (pos != std::string::npos) {
        ++count;
        // With a limit, the last piece keeps the rest of the text uncut: "a,b,c" with 2 gives "a"
        // and "b,c". A limit of 0 means none.
        if (maxPieces != 0 && count >= maxPieces) {
            break;
        }
        pieces.push_back(text.substr(start, pos - start));
        start = pos + step;
        pos = text.find(delimiter, start);
    }
    // An empty piece at the end is dropped while one in the middle is kept: "a,,b," gives "a", ""
    // and "b". Empty text gives no pieces.
    if (start < text.size()) {
        pieces.push_back(text.substr(start));
    }
    return pieces;
}

std::string trimSpaces(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return text;
    }
    // Only the space character counts, so tabs and line breaks stay. In "  a b " the first hit is
    // 2 and the last is 4, which gives the three characters "a b".
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

std::string removeSpaces(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != ' ') {
            out.push_back(c);
        }
    }
    return out;
}
