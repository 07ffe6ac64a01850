#include "ItemCache.h"

#include "DynamicProperty.h"

namespace {

// Reads a "str" field; false when it is missing or of another type.
bool readText(const DynamicProperty& args, const char* key, std::string& out)
{
    if (!args.isExist(key)) {
        return false;
    }
    const PropertyValue& value = args.get(key);
    if (value.type() != 3) {
        return false;
    }
    out = value.getString();
    return true;
}

} // namespace

ItemCache::ItemCache()
{
    subscribeEvent("_p_25", &ItemCache::onItemInfo);
}

ItemCache::~ItemCache() = default;

ItemCache::Record& ItemCache::getItem(const std::string& id)
{
    return items[id];
}

PropertyValue& ItemCache::getField(const std::string& id, const std::string& field)
{
    return items[id][PropertyValue(field)];
}

int ItemCache::onItemInfo(const std::string&, const DynamicProperty& args)
{
    std::string id;
    std::string name;
    std::string girl;
    std::string boy;
    // A message that lacks a field or carries one of another type stores nothing.
    if (!readText(args, "1", id) || !readText(args, "2", name) || !readText(args, "3", girl) ||
        !readText(args, "4", boy)) {
        return 0;
    }
    Record& record = items[id];
    record[PropertyValue("ID")] = PropertyValue(id);
    record[PropertyValue("Name")] = PropertyValue(name);
    record[PropertyValue("ImgGirl")] = PropertyValue(girl);
    record[PropertyValue("ImgBoy")] = PropertyValue(boy);
    return 0;
}
