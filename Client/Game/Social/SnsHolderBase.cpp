/*
 * Files callbacks in a two-level map, first by data type and then by subscriber name, and passes a
 * notification bag to the callbacks under its type.
 */
#include "SnsHolderBase.h"

#include "AssertionFailure.h"
#include "MessageFields.h"

SnsHolderBase::~SnsHolderBase()
{
    mSubscibed.clear();
}

void SnsHolderBase::subscribe(const std::string& name, const std::string& dataType, Callback callback)
{
    KEST_CHECK_AS(mSubscibed[dataType].count(name) == 0,
                  mSubscibed[data_type].count(name) == 0 && "subscribe name is already exists.");
    mSubscibed[dataType][name] = std::move(callback);
}

void SnsHolderBase::unsubscribe(const std::string& name)
{
    for (auto& type : mSubscibed) {
        type.second.erase(name);
    }
}

void SnsHolderBase::notify(const DynamicProperty& notification) const
{
    // A bag without a "data_type" that is text is dropped in silence.
    if (!notification.isExist("data_type") || notification.get("data_type").type() != MessageFields::String) {
        return;
    }
    const auto type = mSubscibed.find(notification.get("data_type").getString());
    if (type == mSubscibed.end()) {
        return;
    }
    // A copy: a subscriber may unsubscribe while it is called.
    const std::map<std::string, Callback> subscribers = type->second;
    // A subscriber that an earlier one removes during this loop is still called this time, from
    // the copy.
    for (const auto& subscriber : subscribers) {
        subscriber.second(notification);
    }
}
