#pragma once

#include "PropertyValue.h"

// The numbers that stand for objects the game keeps (a mail, a battle report, an item
// window, a talent star) in the events that name them. A handler asks the object's keeper,
// which answers only for an object it holds. An event's bag is data that anyone may fill, so
// it never carries an address: a number is given out for an object the first time it is
// asked for, and stays its number while the object lives where it is. Main thread only.
namespace ObjectHandles {

Integer of(const void* object);

} // namespace ObjectHandles
