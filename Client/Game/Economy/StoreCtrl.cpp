/*
 * Constructs the controller, which passes its neighbours on to the dialog.
 */
#include "StoreCtrl.h"

StoreCtrl* StoreCtrl::instance = nullptr;

StoreCtrl::StoreCtrl(StoreNeighbours neighbours) : storeUI(std::move(neighbours)) {}

StoreCtrl::~StoreCtrl() = default;
