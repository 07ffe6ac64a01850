// The card setting side of the tactics card controller: the row being edited, the dialog
// shown for it and the request that sets the row's card.
#include "CardSelectCtrl.h"

#include "MessageFields.h"
#include "MessageProcessor.h"
#include "TacticsEditMessages.h"

namespace {

// A missing key and a value that isn't a string both give an empty string, so callers can't tell
// them apart.
std::string textOf(const DynamicProperty& args, const char* key)
{
    const auto it = args.find(key);
    return it != args.end() && it->second.type() == MessageFields::String ? it->second.getString()
                                                                         : std::string();
}

// Takes either numeric type and narrows it to float; a missing key or another type gives 0.
float numberOf(const DynamicProperty& args, const char* key)
{
    const auto it = args.find(key);
    if (it == args.end()) {
        return 0.0f;
    }
    if (it->second.type() == MessageFields::Float) {
        return static_cast<float>(it->second.getDouble());
    }
    if (it->second.type() == MessageFields::Int) {
        return static_cast<float>(it->second.getInteger());
    }
    return 0.0f;
}

} // namespace

int CardSelectCtrl::onTacticsClick(const std::string&, const DynamicProperty& args)
{
    mSettingDlg.setRowCard(textOf(args, "CardName"), textOf(args, "Param"));
    return 0;
}

int CardSelectCtrl::onShowCardSetting(const std::string& name, const DynamicProperty& args)
{
    // This check comes before the members are written, so a refused event leaves the edited row
    // and the dialog as they were.
    if (!MessageFields::accept(name, args,
                               {{"Index", MessageFields::Number, true}, {"CharID", MessageFields::Number, true}})) {
        return 0;
    }
    // An event without this key keeps the index from an earlier one, or the initial 0.
    if (args.isExist("Index")) {
        mIndex = MessageFields::number(args, "Index");
    }
    if (args.isExist("CharID")) {
        mCharID = MessageFields::number(args, "CharID");
    }
    mSettingDlg.show(textOf(args, "CardName"), textOf(args, "Type"), textOf(args, "Param"), numberOf(args, "X"),
                     numberOf(args, "Y"), numberOf(args, "Width"), numberOf(args, "Height"));
    return 0;
}

// The row and character come from the last accepted onShowCardSetting, not from these arguments,
// so that event has to come first.
int CardSelectCtrl::onCardSettingOK(const std::string&, const DynamicProperty& args)
{
    DynamicProperty request;
    request.set("0", PropertyValue(TacticsEditMessages::kSetCard));
    request.set("1", PropertyValue(mCharID));
    request.set("2", PropertyValue(mIndex));
    request.set("3", PropertyValue(textOf(args, "CardName")));
    // The parameters in order, up to the first one missing.
    for (int i = 1; i <= 98; ++i) {
        // A gap ends the list: with "1", "2" and "4" given, "4" is not sent.
        const auto it = args.find(std::to_string(i));
        if (it == args.end()) {
            break;
        }
        // Keys "0" to "3" are already taken, so parameter "1" goes out as "4" and "98" as "101",
        // each keeping its value type.
        request.set(std::to_string(i + 3), it->second);
    }
    // Without a connection the request is dropped.
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(request);
    }
    return 0;
}
