/*
 * Rounds the range inward to whole two-megabyte pages and passes only those to madvise with
 * MADV_HUGEPAGE; a null pointer or a range holding no whole huge page is skipped.
 */
#include "hugepages.h"

#include <sys/mman.h>

#include <cstdint>

namespace hugepages {

namespace {

constexpr std::uintptr_t HugePage = std::uintptr_t{2} << 20;

}  // namespace

void advise(const void* data, std::size_t bytes) {
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + HugePage - 1) & ~(HugePage - 1);
    const std::uintptr_t end = (begin + bytes) & ~(HugePage - 1);
    if (data == nullptr || end <= first) {
        return;
    }
    ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace hugepages
