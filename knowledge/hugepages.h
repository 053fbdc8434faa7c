#pragma once

#include <cstddef>
#include <vector>

// Arrays of many megabytes that are filled in one go (a tree read from its file) would fault
// their memory in one page of four kilobytes at a time, and on a large tree the faults cost more
// than the filling. Marked before they are first touched, they take it in huge pages of two
// megabytes where the system offers them, as it does for memory marked so.
namespace hugepages {

// Asks for huge pages for every whole huge page within the bytes. Best effort: nothing changes
// where the system has none to give or does not know the request.
void advise(const void* data, std::size_t bytes);

// The same for the room a vector has reserved.
template <typename T>
void adviseReserved(const std::vector<T>& items) {
    advise(items.data(), items.capacity() * sizeof(T));
}

}  // namespace hugepages
