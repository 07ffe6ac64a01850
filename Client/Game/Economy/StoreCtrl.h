#pragma once

#include "EventManager.h"
#include "StoreUI.h"

// The registry's controller of the item store. It has no behaviour of its own: it carries
// the store dialog, made and gone with it.
class StoreCtrl : public SafeSubscriber {
public:
    static StoreCtrl* instance;

    explicit StoreCtrl(StoreNeighbours neighbours);
    ~StoreCtrl() override;
    StoreCtrl(const StoreCtrl&) = delete;
    StoreCtrl& operator=(const StoreCtrl&) = delete;

    StoreUI& ui() { return storeUI; }

private:
    StoreUI storeUI;
};
