// The task allocator: memory handed across component boundaries, freed by
// whoever receives it with CoTaskMemFree.
#include <cstdlib>

#include "com/coapi.h"

extern "C" {

ZARVO_EXPORT LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size == 0 ? 1 : size); }

ZARVO_EXPORT LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size) {
  if (block != nullptr && size == 0) {
    // The platform frees the block and answers null; realloc(p, 0) is
    // implementation-defined, so do it explicitly.
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, size == 0 ? 1 : size);
}

ZARVO_EXPORT void CoTaskMemFree(LPVOID block) { std::free(block); }

}  // extern "C"
