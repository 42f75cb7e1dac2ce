// The fractal program's allocation policy. Blocks of 4 MiB and more (the
// tile table of a large grid) go on transparent huge pages where the system
// allows, since faulting tens of megabytes in 4 KiB pages is slow. Smaller
// blocks (tiles, per-thread scratch and texts, a few hundred KB each) come
// from the allocator's heaps, not each from a mapping of its own, and freed
// memory is not handed back: unmapping them one by one when the work ends
// would delay the file's commit (docs/performance.md has the figures). Every
// block is released with free.
#include <malloc.h>
#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t huge_page = std::size_t{1} << 21;
constexpr std::size_t large_block = std::size_t{1} << 22;

void* allocate(std::size_t n) {
  if (n >= large_block) {
    const std::size_t rounded = (n + huge_page - 1) / huge_page * huge_page;
    void* p = std::aligned_alloc(huge_page, rounded);
    if (p == nullptr) throw std::bad_alloc();
    ::madvise(p, rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
    return p;
  }
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Before main: the allocator's thresholds, as described above (4 MiB, the
// large-block size, and 256 MiB kept rather than trimmed).
const bool heap_policy = [] {
  return mallopt(M_MMAP_THRESHOLD, static_cast<int>(large_block)) == 1 &&
         mallopt(M_TRIM_THRESHOLD, 256 << 20) == 1;
}();

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t /*size*/) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t /*size*/) noexcept { std::free(p); }
