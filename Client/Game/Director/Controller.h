#pragma once

#include "DynamicProperty.h"
#include "EventManager.h"
#include "View.h"

#include <map>
#include <memory>
#include <string>

namespace CEGUI {
class Window;
}

// A controller of the director's stack: the main screen, or the scene the player is in.
// It owns the views it keeps by name; they go, in key order, before its subscriptions.
class Controller : public SafeSubscriber {
public:
    Controller() = default;
    ~Controller() override;

    // Builds the controller's scene or views from the switch's argument table.
    virtual void init(const DynamicProperty& args) = 0;
    // The window the loading screen hands the GUI sheet back to; null for scenes.
    virtual CEGUI::Window* getRootWindow() { return nullptr; }
    virtual std::string getName() const = 0;

    View* getView(const std::string& name) const;
    const std::map<std::string, std::unique_ptr<View>>& getViews() const { return views; }

protected:
    // Keeps the view under the name; a view of that name already kept goes first.
    void addView(const std::string& name, std::unique_ptr<View> view);
    // Sends a request: the number goes in "0"; without a connection it is lost.
    static void send(int number, DynamicProperty request);
    // Fires the event at once.
    static void fire(const std::string& eventName, const DynamicProperty& args);
    // Runs a handler's body; a failure costs the message, logged, never the client.
    template <typename Body>
    static int guarded(const std::string& eventName, const DynamicProperty& args, Body body)
    {
        try {
            body();
        } catch (const std::exception& e) {
            logDropped(eventName, args, e.what());
        }
        return 0;
    }
    // A number as text: whole numbers without a fraction ("12345"), others with every digit
    // needed to read them back alike.
    static std::string numberText(double value);
    // The text of a string field, or of a number field written as numberText.
    static std::string fieldText(const PropertyValue& value);
    static void logDropped(const std::string& eventName, const DynamicProperty& args,
                           const std::string& reason);

private:
    std::map<std::string, std::unique_ptr<View>> views;
};
