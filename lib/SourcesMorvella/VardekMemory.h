// Small exported helpers of the MIME unpacker: heap blocks, a forward byte copy and a logging
// hook.
#pragma once

#include <cstddef>
#include <cstdint>

// A block of the general-purpose heap (nullptr when it cannot be had); release with
// vardekfreeptr.
extern "C" void* vardeknewptr(std::int32_t size);
extern "C" void vardekfreeptr(void* block);

// Copies length bytes forward, from the first byte to the last; nothing for a length of 0 or
// less.
extern "C" void localblockmove(const void* source, void* destination, std::int32_t length);
extern "C" void vardekBlockMove(const void* source, void* destination, std::int32_t length);

// Logging hook of the unpacker; it does nothing.
extern "C" void vardlog(const char* first, const char* second);
