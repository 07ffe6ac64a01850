#pragma once

#include "EventManager.h"
#include "KestSingleton.h"
#include "PropertyValue.h"

#include <map>
#include <string>

// Names and pictures of the items the server describes (message 25) while the player is
// on the role selection screen, which creates the cache with its layout and deletes it
// with itself.
class ItemCache : public Kest::Singleton<ItemCache>, public SafeSubscriber {
public:
    // Field name ("ID", "Name", "ImgGirl", "ImgBoy") to value.
    typedef std::map<PropertyValue, PropertyValue> Record;

    ItemCache();
    ~ItemCache() override;

    // The record of an id; an unknown id gets an empty record.
    Record& getItem(const std::string& id);
    // One field of an item; an unknown id or field is created empty and reads empty.
    PropertyValue& getField(const std::string& id, const std::string& field);
    std::size_t size() const { return items.size(); }

    // _p_25: "1" id, "2" name, "3" picture on a female role, "4" on a male role.
    int onItemInfo(const std::string& eventName, const DynamicProperty& args);

private:
    std::map<std::string, Record> items;
};
