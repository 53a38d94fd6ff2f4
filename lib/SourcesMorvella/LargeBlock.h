// Blocks of many MiB (whole documents, cipher layers). Touching a fresh block page by page can
// cost more than the work done on it; asking for huge pages turns thousands of page faults into
// a handful. The advice is only a hint: a kernel without it gives ordinary pages.
#pragma once

#include <cstddef>

#include "ByteStream.h"

// Advises huge pages for the 2 MiB-aligned part of a block of at least 4 MiB.
void AdviseLargeBlock(void* block, std::size_t size);

// Maps the whole of a block of at least 4 MiB in one call, for a block about to be written
// whole: one pass of the kernel instead of a fault for every page. Only a hint as well.
void PopulateLargeBlock(void* block, std::size_t size);

// std::malloc with both hints; release with std::free. Null when memory runs out.
char* NewLargeBlock(std::size_t size);

// Reserves room for size bytes in bytes (which must be empty) with that advice; false when
// memory runs out.
bool ReserveLargeBlock(Bytes& bytes, std::size_t size);
