#include "base/ossl.h"
#include "base/ossl_memory.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace corvane::ossl {
namespace {

// Each block carries its size in front, so that the whole of it can be
// overwritten when it is freed.
constexpr std::size_t kHeader = alignof(std::max_align_t);

std::size_t blockSize(void* block) {
  std::size_t n = 0;
  std::memcpy(&n, static_cast<unsigned char*>(block) - kHeader, sizeof n);
  return n;
}

}  // namespace

void* allocateBlock(std::size_t n, const char*, int) {
  // A size near the top would wrap around to a small block that claims to be huge.
  if (n > std::numeric_limits<std::size_t>::max() - kHeader) return nullptr;
  auto* p = static_cast<unsigned char*>(std::malloc(kHeader + n));
  if (p == nullptr) return nullptr;
  std::memcpy(p, &n, sizeof n);
  return p + kHeader;
}

void freeBlock(void* block, const char*, int) {
  if (block == nullptr) return;
  OPENSSL_cleanse(block, blockSize(block));
  std::free(static_cast<unsigned char*>(block) - kHeader);
}

void* reallocateBlock(void* block, std::size_t n, const char* file, int line) {
  if (block == nullptr) return allocateBlock(n, file, line);
  if (n == 0) {
    freeBlock(block, file, line);
    return nullptr;
  }
  void* moved = allocateBlock(n, file, line);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, std::min(n, blockSize(block)));
  freeBlock(block, file, line);
  return moved;
}

bool clearMemoryOnFree() {
  return CRYPTO_set_mem_functions(allocateBlock, reallocateBlock, freeBlock) == 1;
}

std::string drainErrors() {
  std::string out;
  unsigned long code = 0;
  while ((code = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

Error error(std::string what) {
  std::string queue = drainErrors();
  if (queue.empty()) return Error(std::move(what));
  return Error(what + " (" + queue + ")");
}

}  // namespace corvane::ossl
