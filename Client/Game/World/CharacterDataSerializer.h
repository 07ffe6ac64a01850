#pragma once

#include "KestString.h"
#include "LuaDataProcesser.h"

#include <string>

namespace Kest {

class CharacterManagerRegistry;

// The client's one loader of character data: character-set files ("CharacterSet{...}") and
// character files ("Character{...}"). Every file is read and run at most once for the
// loader's life; its table is kept in the Lua state under the file's name and applied
// again for every later request, in any manager.
class CharacterDataSerializer : public LuaDataProcesser {
public:
    // The parent name of a character that stands alone.
    static const char* const kIndependent; // "INDEPENDENT_CHARACTER"

    explicit CharacterDataSerializer(CharacterManagerRegistry& owner);
    ~CharacterDataSerializer() override;

    // Makes sure the set that the file declares exists in the named manager; returns its
    // name. Raises an exception when the file declares no set.
    std::string loadCharacterSetFile(const std::string& group, const std::string& file,
                                     const std::string& managerName);
    // Builds a character from a character file in the named manager, standing alone
    // (kIndependent) or attached to the existing character named by parentName. A file that
    // is not found raises the rendering library's file-not-found exception.
    void loadCharacterFile(const AString& characterName, const AString& group, const AString& file,
                           const std::string& managerName, const AString& parentName);

    // The character file being loaded (read or applied from its kept table); empty between
    // loads.
    const std::string& loadingCharacterFile() const { return mCharacterFile; }

    // Whether the global holds nil (the loader's globals between loads).
    bool isGlobalNil(const std::string& name) const;
    // Whether a file's table is kept, in the character-set or the character cache.
    bool isCharacterSetCached(const std::string& file) const;
    bool isCharacterCached(const std::string& file) const;

    // The registry's keys of the two kept tables and the two handlers (internal).
    struct Refs {
        int setCache = -1;
        int characterCache = -1;
        int setHandler = -1;
        int characterHandler = -1;
    };
    const Refs& refs() const { return mRefs; }

protected:
    void registerFunctions(lua_State* state) override;

private:
    void applyCachedCharacterSet(const std::string& file);
    void applyCachedCharacter(const std::string& file);
    void applyCached(int handler, int cache, const std::string& file);
    bool isCached(int cache, const std::string& file) const;
    // Shows the boxes of load errors once the outermost load is over.
    void endLoad();

    CharacterManagerRegistry& mOwner;
    Refs mRefs;
    int mLoadDepth = 0;
    std::string mCharacterFile;
};

} // namespace Kest
