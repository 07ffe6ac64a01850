/*
 * Finds the client's texts by id in a shared library opened at run time, one per language. The
 * constructor only settles the root folder and the fallback code; no text can be found until
 * setLanguage has opened a library. From then on getText asks the lookup function found in it, and
 * expandTextReferences runs getText again for the references inside a text. The free functions at
 * the end pass on to the singleton table and still answer when there is none.
 */
#include "LocalizedText.h"

#include "KestUtil.h"

#include <dlfcn.h>
#include <unistd.h>

#include <fstream>

const char* const LanguageTable::kNoText = "{ERROR_NO_TEXT}";

namespace {

// The default-language file is a short code; anything longer is not one.
constexpr std::streamsize kMaxDefaultFileSize = 256;

Kest::AString programFolder()
{
    // readlink writes no terminating null, so the string below is built from the returned length.
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return Kest::AString("./");
    }
    std::string full(path, static_cast<std::size_t>(length));
    const std::size_t slash = full.rfind('/');
    return Kest::AString(slash == std::string::npos ? std::string("./") : full.substr(0, slash + 1));
}

// Copies the units one by one up to the null, so the result outlives the library the text lies in.
// The pointer must not be null.
std::wstring fromUtf16(const char16_t* text)
{
    std::wstring out;
    for (; *text; ++text) {
        out.push_back(static_cast<wchar_t>(*text));
    }
    return out;
}

} // namespace

LanguageTable::LanguageTable() : LanguageTable(programFolder()) {}

LanguageTable::LanguageTable(const Kest::AString& rootFolder)
    : mLanguage("ENG"), mDefaultLanguage("ENG"), mRootFolder(rootFolder)
{
    const Kest::AString path = Kest::joinPath(mRootFolder, Kest::AString("Locale/default.qor"));
    std::ifstream in(path.getString(), std::ios::binary);
    if (in) {
        // The whole content, untrimmed: a line break after the code makes it no code.
        std::string content(static_cast<std::size_t>(kMaxDefaultFileSize) + 1, '\0');
        in.read(&content[0], kMaxDefaultFileSize + 1);
        content.resize(static_cast<std::size_t>(in.gcount()));
        mDefaultLanguage = content;
    }
}

LanguageTable::~LanguageTable()
{
    unload();
}

bool LanguageTable::isValidLanguageCode(const std::string& language)
{
    if (language.empty() || language.size() > 16) {
        return false;
    }
    for (char c : language) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

void LanguageTable::setLanguage(const std::string& language)
{
    mLanguage = language;
    // load overwrites the handle without closing it, so the old library has to go first.
    unload();
    if (load(mLanguage)) {
        return;
    }
    mLanguage = mDefaultLanguage;
    if (load(mLanguage)) {
        return;
    }
    Kest::showErrorBox(
        Kest::AString("Not found this language, please open game options, and select another language.\n\n"
                      "找不到这种语言，请打开游戏选项，选择其他语言。"));
}

bool LanguageTable::load(const std::string& language)
{
    // The code becomes part of a file name: only plain codes, so it can never leave the
    // "Locale" folder or name some other library.
    if (!isValidLanguageCode(language)) {
        return false;
    }
    const Kest::AString path = Kest::joinPath(mRootFolder, Kest::AString("Locale/" + language + ".so"));
    // RTLD_NOW makes a library with unresolved functions fail here instead of at a later lookup.
    void* library = ::dlopen(path.getString().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        return false;
    }
    void* symbol = ::dlsym(library, QOR_LOCALE_LOOKUP_SYMBOL);
    if (!symbol) {
        ::dlclose(library);
        return false;
    }
    // Set only once both steps have succeeded, so handle and lookup are either both set or both
    // null.
    mLibrary = library;
    mLookup = reinterpret_cast<QorLocaleLookupFunction>(symbol);
    return true;
}

void LanguageTable::unload()
{
    mLookup = nullptr;
    if (mLibrary) {
        ::dlclose(mLibrary);
        mLibrary = nullptr;
    }
}

Kest::AString LanguageTable::getText(const std::string& id) const
{
    if (mLookup) {
        if (const char16_t* text = mLookup(id.c_str())) {
            return Kest::AString(fromUtf16(text));
        }
    }
    return Kest::AString(kNoText);
}

Kest::AString LanguageTable::expandTextReferences(const Kest::AString& text) const
{
    if (!mLookup) {
        return text;
    }
    return Kest::AString(expand(text.getWString(), 0));
}

// Copies the text piece by piece, putting the looked-up text in place of each reference. In "a
// LNG(x) b" start is 2 and close is 7: "a " is copied, the text of "x" follows, and pos moves to 8
// for the rest, " b". The first ")" ends the id, so an id cannot contain one.
std::wstring LanguageTable::expand(const std::wstring& text, int depth) const
{
    static const std::wstring open = L"LNG(";
    std::wstring out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = text.find(open, pos);
        if (start == std::wstring::npos) {
            break;
        }
        const std::size_t close = text.find(L')', start + open.size());
        if (close == std::wstring::npos) {
            break; // an unfinished reference: the rest stays as it is
        }
        out.append(text, pos, start - pos);
        std::string id;
        Kest::wideToAnsi(text.substr(start + open.size(), close - start - open.size()).c_str(), id);
        std::wstring inserted = getText(id).getWString();
        // Calls run at depths 0 to 7; what is inserted at depth 7 gets no further pass, which ends
        // a text that refers to itself.
        if (depth + 1 < kMaxReferenceDepth) {
            inserted = expand(inserted, depth + 1);
        }
        out += inserted;
        pos = close + 1;
        if (out.size() > kMaxExpandedLength) {
            // Texts that multiply their references: keep the rest unexpanded.
            break;
        }
    }
    if (pos < text.size()) {
        out.append(text, pos, std::wstring::npos);
    }
    // The loop tests the length only after an insertion, so the last insertion and the rest may
    // have passed the limit; this cut enforces it.
    if (out.size() > kMaxExpandedLength) {
        out.resize(kMaxExpandedLength);
    }
    return out;
}

Kest::AString getText(const std::string& id)
{
    if (LanguageTable* table = LanguageTable::getSingletonPtr()) {
        return table->getText(id);
    }
    return Kest::AString(LanguageTable::kNoText);
}

Kest::AString expandTextReferences(const Kest::AString& text)
{
    if (LanguageTable* table = LanguageTable::getSingletonPtr()) {
        return table->expandTextReferences(text);
    }
    return text;
}
