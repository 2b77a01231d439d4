// The test binary's own operator new, which fails while allocationsFail is set.

#include "failing_allocator.hpp"

#include <cerrno>
#include <cstdlib>
#include <new>

namespace hello::test {
std::atomic<bool> allocationsFail{false};
}  // namespace hello::test

// The replaceable global allocation functions, on malloc and free. GCC takes
// the free of memory from operator new for a mismatch; here it is the pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// NOLINTBEGIN(cppcoreguidelines-no-malloc): this is the allocator itself.

void* operator new(std::size_t size) {
    if (hello::test::allocationsFail) {
        // As malloc leaves it when the heap has run out.
        errno = ENOMEM;
        throw std::bad_alloc{};
    }
    void* const memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) {
        throw std::bad_alloc{};
    }
    return memory;
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t /*size*/) noexcept {
    std::free(memory);
}

// NOLINTEND(cppcoreguidelines-no-malloc)
#pragma GCC diagnostic pop
