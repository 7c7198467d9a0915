// Heap allocations made through operator new since the program started.
// Linking allocation_count.cpp replaces the global operator new to count them.
#pragma once

#include <cstddef>

namespace sorrelvane::bench {

std::size_t allocation_count();

}  // namespace sorrelvane::bench
