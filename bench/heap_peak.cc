// An allocator hook for the benchmarks, loaded with LD_PRELOAD: it counts the bytes
// a process holds on the heap and, at its end, writes "pid peak-bytes" to the file
// named by ZANDREL_HEAP_PEAK_FILE. Blocks count with their usable size, so the peak
// is a little above what was asked for, never below.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<long> held{0};
std::atomic<long> peak{0};

void* Counted(void* p) {
  if (p == nullptr) return p;
  const long now = held += static_cast<long>(malloc_usable_size(p));
  for (long seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
  }
  return p;
}

void Uncount(void* p) {
  if (p != nullptr) held -= static_cast<long>(malloc_usable_size(p));
}

// Only the process it was loaded into is measured: the programs it starts run
// without the hook.
__attribute__((constructor)) void LeaveChildrenAlone() { unsetenv("LD_PRELOAD"); }

__attribute__((destructor)) void WritePeak() {
  const char* path = std::getenv("ZANDREL_HEAP_PEAK_FILE");
  if (path == nullptr) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  char line[64];
  const int n = std::snprintf(line, sizeof line, "%d %ld\n", getpid(), peak.load());
  if (n > 0 && write(fd, line, static_cast<size_t>(n)) < 0) {
  }
  close(fd);
}

}  // namespace

extern "C" {

void* malloc(size_t size) { return Counted(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) { return Counted(__libc_calloc(count, size)); }
void free(void* p) {
  Uncount(p);
  __libc_free(p);
}
void* realloc(void* p, size_t size) {
  const long old = p != nullptr ? static_cast<long>(malloc_usable_size(p)) : 0;
  void* moved = __libc_realloc(p, size);
  // A failed realloc keeps the old block; one to size 0 frees it.
  if (moved != nullptr || size == 0) held -= old;
  return Counted(moved);
}
void* memalign(size_t alignment, size_t size) {
  return Counted(__libc_memalign(alignment, size));
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"
