#include "base/secret.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace corvane {
namespace {

// Blocks are never smaller: a password typed key by key or read in pieces
// does not move for every byte.
constexpr std::size_t kMinCapacity = 64;

void release(char* data, std::size_t capacity) noexcept {
  if (data == nullptr) return;
  OPENSSL_cleanse(data, capacity);
  ::operator delete(data, capacity);
}

}  // namespace

Secret::Secret(std::string_view bytes) {
  append(bytes);
}

Secret::Secret(std::span<const std::uint8_t> bytes)
    : Secret(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) {}

Secret::Secret(Secret&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

Secret::~Secret() {
  clear();
}

void Secret::reserve(std::size_t n) {
  if (capacity_ - size_ >= n) return;
  const std::size_t capacity = std::max({kMinCapacity, size_ + n, capacity_ * 2});
  auto* block = static_cast<char*>(::operator new(capacity));
  if (size_ > 0) std::memcpy(block, data_, size_);
  release(data_, capacity_);
  data_ = block;
  capacity_ = capacity;
}

void Secret::commit(std::size_t n) noexcept {
  size_ += std::min(n, capacity_ - size_);
}

void Secret::append(std::string_view bytes) {
  if (bytes.empty()) return;
  reserve(bytes.size());
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void Secret::truncate(std::size_t n) noexcept {
  if (n >= size_) return;
  OPENSSL_cleanse(data_ + n, size_ - n);
  size_ = n;
}

void Secret::clear() noexcept {
  release(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

bool operator==(const Secret& a, const Secret& b) noexcept {
  return a.size_ == b.size_ && (a.size_ == 0 || CRYPTO_memcmp(a.data_, b.data_, a.size_) == 0);
}

void wipe(std::string& s) noexcept {
  s.resize(s.capacity());  // within the block: no new one
  OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

void wipe(std::wstring& s) noexcept {
  s.resize(s.capacity());
  OPENSSL_cleanse(s.data(), s.size() * sizeof(wchar_t));
  s.clear();
}

void wipe(std::vector<std::uint8_t>& bytes) noexcept {
  bytes.resize(bytes.capacity());
  OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

void wipe(std::span<char> bytes) noexcept {
  OPENSSL_cleanse(bytes.data(), bytes.size());
}

// Never inlined, so that its frame lies below the caller's; not instrumented
// by the address sanitizer, which would move the array off the stack. The
// size is far above the deepest path a secret takes (the key's decryption,
// a console read, a credential's conversion): a few KiB. The main thread's
// stack is 8 MiB on Linux and at least 1 MiB on Windows.
[[gnu::noinline, gnu::no_sanitize_address]] void clearStack() noexcept {
  constexpr std::size_t kDepth = 256 * 1024;
  char frame[kDepth];
  // An outside call on the array: no optimiser may drop the writes.
  OPENSSL_cleanse(frame, sizeof frame);
  asm volatile("" : : "r"(frame) : "memory");
}

}  // namespace corvane
