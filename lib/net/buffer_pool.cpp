#include "lib/net/buffer_pool.hpp"

#include <array>
#include <new>
#include <vector>

namespace quorvin::net {
namespace {

constexpr std::array<std::size_t, 2> kSizes = {kReadBufferSize, kWriteBufferSize};
// Enough for the connections one thread serves at the same moment; beyond, blocks are freed.
constexpr std::size_t kKeepPerSize = 64;

struct FreeLists {
  std::array<std::vector<char*>, kSizes.size()> lists;
  // Reserved up front: giving a block back never allocates.
  FreeLists() {
    for (auto& list : lists) list.reserve(kKeepPerSize);
  }
  ~FreeLists() {
    for (auto& list : lists) {
      for (char* block : list) ::operator delete(block);
    }
  }
};

std::vector<char*>* list_for(std::size_t size) {
  thread_local FreeLists free_lists;
  for (std::size_t i = 0; i < kSizes.size(); ++i) {
    if (kSizes[i] == size) return &free_lists.lists[i];
  }
  return nullptr;
}

}  // namespace

char* take_buffer(std::size_t size) {
  if (auto* list = list_for(size); list != nullptr && !list->empty()) {
    char* block = list->back();
    list->pop_back();
    return block;
  }
  return static_cast<char*>(::operator new(size));
}

void give_buffer(char* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  auto* list = list_for(size);
  if (list == nullptr || list->size() >= kKeepPerSize) {
    ::operator delete(block);
    return;
  }
  list->push_back(block);
}

}  // namespace quorvin::net
