#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The bytes of a secret in memory: the certificate password, a decrypted key.
namespace corvane {

// Owns a secret's bytes and overwrites them (OPENSSL_cleanse) before the
// memory goes back to the allocator: when it is destroyed or cleared, and
// when it grows into a larger block. It is never copied; a move hands the
// block over and leaves the source empty, with no byte of it behind.
class Secret {
 public:
  Secret() noexcept = default;
  // A copy of `bytes`; the source is the caller's to wipe.
  explicit Secret(std::string_view bytes);
  explicit Secret(std::span<const std::uint8_t> bytes);
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  [[nodiscard]] std::string_view view() const noexcept { return {data_, size_}; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept {
    return {reinterpret_cast<const std::uint8_t*>(data_), size_};
  }
  [[nodiscard]] const char* data() const noexcept { return data_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }

  void append(std::string_view bytes);
  void push_back(char c) { append(std::string_view(&c, 1)); }
  // Drops the bytes from `n` on, overwriting them; the block stays.
  void truncate(std::size_t n) noexcept;
  // Overwrites every byte and gives the block back.
  void clear() noexcept;

  // For a reader that fills the secret straight from the system (read,
  // ReadFile, a console): room for at least `n` more bytes, spare() to write
  // into, then commit() of what was written.
  void reserve(std::size_t n);
  [[nodiscard]] std::span<char> spare() noexcept { return {data_ + size_, capacity_ - size_}; }
  void commit(std::size_t n) noexcept;

  // Equal bytes, compared in a time that does not depend on where they differ.
  friend bool operator==(const Secret& a, const Secret& b) noexcept;

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Overwrites the bytes of a buffer that held a secret and that Secret does
// not own (an argument, a system's answer), before it is freed or reused:
// all of its capacity, then it is left empty.
void wipe(std::string& s) noexcept;
void wipe(std::wstring& s) noexcept;
void wipe(std::vector<std::uint8_t>& bytes) noexcept;
void wipe(std::span<char> bytes) noexcept;

// Overwrites the stack below the caller's frame, deeper than any call the
// program makes goes: what a secret passed through there stays until
// something else is written over it. Wiping the buffers a secret was kept in
// does not reach the copies made on the way: registers that held it, saved by
// the dynamic linker's resolver on a lazily bound call, and the frames of the
// library code that read it. Called once such a stretch of work is over.
void clearStack() noexcept;

}  // namespace corvane
