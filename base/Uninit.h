// Buffers that reads and decoders fill whole: growing them leaves the new elements as they are.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// An allocator that leaves the elements a vector grows by as they are, for buffers that reads
// fill at once: zeroing them first would cost as much as reading them.
template <typename T> struct UninitAllocator : std::allocator<T> {
    template <typename U> struct rebind { using other = UninitAllocator<U>; };
    UninitAllocator() = default;
    template <typename U> UninitAllocator(const UninitAllocator<U>& /*other*/) noexcept {}
    template <typename U> void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <typename T> using UninitVector = std::vector<T, UninitAllocator<T>>;
