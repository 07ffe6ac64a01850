/*
 * Publishes the latest constructed context through one pointer, which only that context's own
 * destructor clears.
 */
#include "GameContext.h"

namespace {

GameContext* published = nullptr;

} // namespace

GameContext* GameContext::current()
{
    return published;
}

GameContext::GameContext()
{
    published = this;
}

GameContext::~GameContext()
{
    if (published == this) {
        published = nullptr;
    }
}
