/*
 * Folds the numbered binary blobs of a character message into a map of records by ID, and lays out
 * the order in which those records are shown. Each blob is decoded, checked for its ID and merged;
 * a bad one is logged while the loop goes on. The order is found by comparing IDs as text, so list
 * elements of different types can name the same record.
 */
#include "CharacterRecords.h"

#include "CharacterMessages.h"
#include "Marshaling.h"
#include "MessageFields.h"
#include "TextForm.h"

#include <stdexcept>

namespace CharacterRecords {

namespace {

const char kInvalidPrefix[] = "Invalid/";

// The blob under `key` as a bag, or why it is none.
std::string decodeBlob(const DynamicProperty& message, const std::string& key, DynamicProperty& blob)
{
    const PropertyValue& value = message.get(key);
    if (value.type() != MessageFields::String) {
        return "not a text";
    }
    try {
        blob.unmarshalingByteArray(value.data().data(), value.data().size());
    } catch (const std::exception& e) {
        return std::string("no property bag (") + e.what() + ")";
    }
    const std::string wrong = MessageFields::check(blob, {{"ID", MessageFields::Number}});
    return wrong;
}

// The order of the steps matters: clearing comes first, so the blob's own values survive it. With
// ClearInvalid and "Invalid/Ring" = 1 in one blob, old marks drop to 0 and Ring ends at 1.
void merge(DynamicProperty& record, const DynamicProperty& blob)
{
    if (blob.isExist("ClearUpdate")) {
        record = DynamicProperty();
    }
    if (blob.isExist("ClearInvalid")) {
        for (auto& [key, value] : record) {
            // sizeof counts the closing zero byte, hence 9 - 1 = 8 characters are compared.
            if (key.compare(0, sizeof kInvalidPrefix - 1, kInvalidPrefix) == 0) {
                value = PropertyValue(0.0);
            }
        }
    }
    for (const auto& [key, value] : blob) {
        record.set(key, value);
    }
}

} // namespace

std::set<double> mergeBlobs(const std::string& eventName, const DynamicProperty& message, Records& records,
                            const std::function<void(double)>& merged)
{
    std::set<double> changed;
    for (int n = 1; n <= CharacterMessages::kMaxBlobs; ++n) {
        const std::string key = std::to_string(n);
        if (!message.isExist(key)) {
            break;
        }
        DynamicProperty blob;
        const std::string wrong = decodeBlob(message, key, blob);
        if (!wrong.empty()) {
            // One broken character leaves the others of the message as they came.
            MessageFields::logDropped(eventName, message, "character blob \"" + key + "\": " + wrong);
            continue;
        }
        const double id = MessageFields::number(blob, "ID");
        // Indexing makes an empty record for an ID not met before.
        merge(records[id], blob);
        changed.insert(id);
        if (merged) {
            merged(id);
        }
    }
    return changed;
}

std::vector<PropertyValue> displayOrder(const std::string& appearanceChars, const Records& records)
{
    std::vector<PropertyValue> order;
    try {
        unmarshal(appearanceChars, order);
    } catch (const std::string& e) {
        // The parser's plain string is rethrown as a runtime_error, so callers that catch
        // std::exception get it.
        throw std::runtime_error(e);
    }
    // Fixed before anything is appended, so records are compared with the parsed elements only. A
    // list naming 12 with records 5, 12 and 30 gives 12, 5, 30.
    const std::size_t listed = order.size();
    for (const auto& entry : records) {
        const std::string text = idText(entry.first);
        bool named = false;
        for (std::size_t i = 0; i < listed && !named; ++i) {
            named = valueEqualsText(order[i], text);
        }
        if (!named) {
            order.push_back(PropertyValue(entry.first));
        }
    }
    return order;
}

std::string idText(double id)
{
    std::string text;
    TextForm::appendDouble17(text, id);
    return text;
}

bool valueEqualsText(const PropertyValue& value, const std::string& text)
{
    switch (value.type()) {
    case MessageFields::String:
        return value.getString() == text;
    case MessageFields::Int:
        return std::to_string(value.getInteger()) == text;
    case MessageFields::Float:
        return idText(value.getDouble()) == text;
    default:
        return idText(0.0) == text;
    }
}

} // namespace CharacterRecords
