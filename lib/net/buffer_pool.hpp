#pragma once
// Connection buffers drawn from a small per-thread free list: a connection takes a buffer only
// while it has bytes to hold and gives it back between requests, so an idle connection holds no
// buffer and a busy thread reuses memory whose pages are already resident.
#include <cstddef>

namespace quorvin::net {

// What a connection asks for per read, and its response buffer.
inline constexpr std::size_t kReadBufferSize = 64 * 1024;
inline constexpr std::size_t kWriteBufferSize = 16 * 1024;
// What a connection keeps between messages for heads and their fields: the storage a longer
// head needed is given back once its message is over, so that idle connections stay small.
inline constexpr std::size_t kKeptHeadStorage = 16 * 1024;

// Blocks of the pooled sizes come from (and go back to) the calling thread's free list; other
// sizes are plain allocations. A block may be given back on another thread than it was taken.
char* take_buffer(std::size_t size);
void give_buffer(char* block, std::size_t size) noexcept;

// An allocator over take_buffer/give_buffer, for Beast's dynamic buffers.
template <class T>
struct PooledAllocator {
  using value_type = T;
  PooledAllocator() = default;
  template <class U>
  PooledAllocator(const PooledAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return reinterpret_cast<T*>(take_buffer(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    give_buffer(reinterpret_cast<char*>(p), n * sizeof(T));
  }
  template <class U>
  bool operator==(const PooledAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace quorvin::net
