#pragma once

#include <CEGUI/SubscriberSlot.h>

#include <memory>
#include <string>
#include <vector>

namespace CEGUI {
class Window;
}

// A handle from which one click handler can be subscribed any number of times: each
// link of a formatted text gets a slot of its own bound to the same object and member.
// The caller keeps the handle.
class CopyableEventSubscriber {
public:
    class SlotFunctorBase {
    public:
        virtual ~SlotFunctorBase() = default;
        virtual CEGUI::SubscriberSlot makeSlot() const = 0;
    };

    template <typename T>
    CopyableEventSubscriber(bool (T::*function)(const CEGUI::EventArgs&), T* object)
        : functor(std::make_shared<MemberFunctionSlot<T>>(function, object))
    {
    }

    const SlotFunctorBase& getFunctor() const { return *functor; }

private:
    template <typename T> class MemberFunctionSlot : public SlotFunctorBase {
    public:
        MemberFunctionSlot(bool (T::*function)(const CEGUI::EventArgs&), T* object)
            : function(function), object(object)
        {
        }
        CEGUI::SubscriberSlot makeSlot() const override { return CEGUI::SubscriberSlot(function, object); }

    private:
        bool (T::*function)(const CEGUI::EventArgs&);
        T* object;
    };

    std::shared_ptr<SlotFunctorBase> functor;
};

// Turns the game's text markup into windows shown inline in the window's text:
//   <label>width|height|text[|tooltip]</label>   a "Skined/TinyLabel", its text formatted too
//   <select>text|command[|look[|width|height]]</select>   a "Skined/HyperLink" (or "Skined/" + look)
//   <input>command[|initial text[|width]]</input>   a "Skined/Editbox"
// The windows are children of the window, named after it: its full name + "/KestFormated/"
// + "Label/", "Select/" or "Input/" + a count from 1 per kind. Their commands are the user
// strings "SelectCommand" and "InputCommand". Windows of an earlier call on the window go.
// Returns the text to set on the window, with each element replaced by CEGUI's markup for
// the embedded window and web images rewritten. Texts come from the server: a malformed
// one makes fewer windows, never an error.
std::string buildFormattedText(CEGUI::Window* window, const std::string& text,
                               const CopyableEventSubscriber* subscriber = nullptr);

// Finds the first complete element of the tag, nested elements of the same tag balanced,
// and splits its content into fields at "|" outside nested elements.
bool findTaggedElement(const std::string& text, const std::string& tag, std::size_t& start,
                       std::size_t& length, std::vector<std::string>& fields);

// Labels inside labels are made windows this many levels deep; deeper ones stay text.
constexpr int kMaxFormattedNesting = 8;
