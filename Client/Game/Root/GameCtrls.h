#pragma once

#include <array>
#include <cstddef>

// How the registry makes, finds and deletes the controller of one row.
struct ControllerType {
    // Constructs the controller and publishes it in its instance pointer (a self-publishing
    // controller does that itself).
    void (*create)();
    // Deletes the published controller when there is one, through its virtual destructor,
    // and clears the pointer when the registry published it.
    void (*destroy)();
    bool (*exists)();
};

// A controller published in a process-wide pointer of its class, which the registry sets:
// the row's type is &PublishedController<InventoryUI, &InventoryUI::instance>::type.
template <class T, T** Instance> struct PublishedController {
    static void create() { *Instance = new T(); }
    static void destroy()
    {
        if (T* controller = *Instance) {
            delete controller;
            *Instance = nullptr;
        }
    }
    static bool exists() { return *Instance != nullptr; }
    static constexpr ControllerType type = {&create, &destroy, &exists};
};

// A controller that is a Kest::Singleton: it publishes and clears its pointer itself.
template <class T> struct SelfPublishedController {
    static void create() { new T(); }
    static void destroy() { delete T::getSingletonPtr(); }
    static bool exists() { return T::getSingletonPtr() != nullptr; }
    static constexpr ControllerType type = {&create, &destroy, &exists};
};

// One row of the registry: the controller's class name, its place in the deletion order
// (1 is deleted first) and its type, null until the controller is part of the game.
struct ControllerRow {
    const char* name;
    int deletionPosition;
    const ControllerType* type;
};

// The feature controllers and views that live while the player is in the game world,
// created in the order of the rows (before the game subscribes its own handlers, so every
// controller's subscriptions are in place before the first scene) and deleted in the
// table's deletion order. Rows without a controller are skipped; the constructor names
// them in one log line. Main thread only.
class GameCtrls {
public:
    static constexpr std::size_t kRows = 26;
    typedef std::array<ControllerRow, kRows> Table;

    // The game's table.
    static const Table& gameTable();

    GameCtrls();
    // Plays a table of the caller's (which outlives the registry).
    explicit GameCtrls(const Table& table);
    virtual ~GameCtrls();
    GameCtrls(const GameCtrls&) = delete;
    GameCtrls& operator=(const GameCtrls&) = delete;

private:
    // Deletes the controllers of the first `created` rows, in the deletion order.
    void destroyControllers(std::size_t created);

    const Table& table;
};
