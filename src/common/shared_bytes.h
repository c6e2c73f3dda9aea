#pragma once
// Immutable, reference-counted byte storage. The header and the bytes live in one allocation, so
// a handle is one pointer and copying it is one atomic increment. Used for string and byte values
// and for property keys.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

namespace tessarn {

class SharedBytes {
 public:
  SharedBytes() noexcept = default;
  explicit SharedBytes(std::string_view bytes) : block_(Block::make(bytes)) {}
  SharedBytes(const SharedBytes& other) noexcept : block_(other.block_) { retain(); }
  SharedBytes(SharedBytes&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  SharedBytes& operator=(const SharedBytes& other) noexcept {
    SharedBytes copy(other);
    std::swap(block_, copy.block_);
    return *this;
  }
  SharedBytes& operator=(SharedBytes&& other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~SharedBytes() { release(); }

  std::string_view view() const noexcept {
    return block_ ? std::string_view(block_->data(), block_->size) : std::string_view();
  }
  size_t size() const noexcept { return block_ ? block_->size : 0; }
  // Identity of the storage; two handles share storage when this matches.
  const void* identity() const noexcept { return block_; }

  // For Value's compact layout: hand over / take back ownership of the raw block.
  void* release_raw() noexcept {
    void* p = block_;
    block_ = nullptr;
    return p;
  }
  static SharedBytes adopt_raw(void* p) noexcept {
    SharedBytes s;
    s.block_ = static_cast<Block*>(p);
    return s;
  }
  static void retain_raw(void* p) noexcept {
    if (p) static_cast<Block*>(p)->refs.fetch_add(1, std::memory_order_relaxed);
  }
  static void release_raw(void* p) noexcept { adopt_raw(p); }
  static std::string_view view_raw(const void* p) noexcept {
    auto* b = static_cast<const Block*>(p);
    return b ? std::string_view(b->data(), b->size) : std::string_view();
  }

 private:
  struct Block {
    std::atomic<uint32_t> refs;
    uint64_t size;
    char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
    const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    static Block* make(std::string_view bytes) {
      void* mem = ::operator new(sizeof(Block) + bytes.size());
      auto* b = new (mem) Block{{1}, bytes.size()};
      if (!bytes.empty()) std::memcpy(b->data(), bytes.data(), bytes.size());
      return b;
    }
  };

  void retain() noexcept {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      block_->~Block();
      ::operator delete(block_);
    }
    block_ = nullptr;
  }

  Block* block_ = nullptr;
};

}  // namespace tessarn
