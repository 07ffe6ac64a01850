#pragma once

#include "KestSingleton.h"
#include "KestString.h"
#include "LocaleLibrary.h"

#include <string>

// The texts the client shows, by id, from the language library of the chosen language:
// "<root>/Locale/<language>.so", with the language named in "<root>/Locale/default.qor"
// as the fallback. Main thread (and the crash reporter's thread after a crash).
class LanguageTable : public Kest::Singleton<LanguageTable> {
public:
    // The answer for an id that no loaded library knows.
    static const char* const kNoText; // "{ERROR_NO_TEXT}"
    // References to other texts inside a text are expanded this many levels deep; deeper
    // ones (a text that refers to itself, directly or through others) stay as written.
    static constexpr int kMaxReferenceDepth = 8;
    // An expansion stops growing a text beyond this many UTF-16 units.
    static constexpr std::size_t kMaxExpandedLength = 65536;

    // Reads the default language from "<rootFolder>/Locale/default.qor" ("ENG" when the
    // file cannot be read). The root folder defaults to the program's own folder.
    LanguageTable();
    explicit LanguageTable(const Kest::AString& rootFolder);
    ~LanguageTable();
    LanguageTable(const LanguageTable&) = delete;
    LanguageTable& operator=(const LanguageTable&) = delete;

    // Loads the language's library; when that fails, the default language's; when that
    // fails too, tells the user in the error box and goes on without texts. A language
    // code outside [A-Za-z_-]{1,16} is never used in a path and counts as missing.
    void setLanguage(const std::string& language);
    std::string getLanguage() const { return mLanguage; }
    std::string getDefaultLanguage() const { return mDefaultLanguage; }
    bool isLoaded() const { return mLookup != nullptr; }

    Kest::AString getText(const std::string& id) const;
    // Replaces every "LNG(" + id + ")" by the text of the id; unchanged when no library is
    // loaded.
    Kest::AString expandTextReferences(const Kest::AString& text) const;

    static bool isValidLanguageCode(const std::string& language);

private:
    bool load(const std::string& language);
    void unload();
    std::wstring expand(const std::wstring& text, int depth) const;

    std::string mLanguage;
    std::string mDefaultLanguage;
    Kest::AString mRootFolder;
    void* mLibrary = nullptr;
    QorLocaleLookupFunction mLookup = nullptr;
};

// The text of an id from the language table; "{ERROR_NO_TEXT}" when there is no table or
// the table has no such text.
Kest::AString getText(const std::string& id);
Kest::AString expandTextReferences(const Kest::AString& text);
