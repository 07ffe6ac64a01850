#include "ObjectHandles.h"

#include <unordered_map>

namespace ObjectHandles {

namespace {

// Past this many, the numbers start again: a keeper compares an event's number with those of
// the objects it holds now, so an event from before answers nothing, as a stale one should.
constexpr std::size_t kMostHandles = 1u << 16;

} // namespace

Integer of(const void* object)
{
    static std::unordered_map<const void*, Integer> numbers;
    static Integer next = 0;
    const auto found = numbers.find(object);
    if (found != numbers.end()) {
        return found->second;
    }
    if (numbers.size() >= kMostHandles) {
        numbers.clear();
    }
    return numbers.emplace(object, ++next).first->second;
}

} // namespace ObjectHandles
