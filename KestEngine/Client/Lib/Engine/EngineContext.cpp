/*
 * Keeps the pointer current() returns: the newest context constructed takes it, and only that
 * one's destruction clears it.
 */
#include "EngineContext.h"

namespace Kest {

namespace {

EngineContext* published = nullptr;

} // namespace

EngineContext* EngineContext::current()
{
    return published;
}

EngineContext::EngineContext()
{
    published = this;
}

EngineContext::~EngineContext()
{
    if (published == this) {
        published = nullptr;
    }
}

} // namespace Kest
