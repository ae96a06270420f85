#pragma once

#include <cstddef>

// OpenSSL's allocator, for a process that holds a private key.
namespace corvane::ossl {

// Has OpenSSL overwrite every block it allocates before giving it back. Its
// key decoders copy a private key's DER into blocks of their own and free
// them as they are; so do the TLS client's buffers with what they carried.
// Takes effect only before OpenSSL's first allocation (called first in
// main); false when it came too late, and OpenSSL keeps its own allocator.
[[nodiscard]] bool clearMemoryOnFree();

// The allocator it installs, with OpenSSL's signatures: each block carries
// its size in a header in front. nullptr when the system has no block or
// the size with its header does not fit in a size_t.
void* allocateBlock(std::size_t n, const char* file, int line);
// Always a new block: the old one is overwritten, never left to realloc.
void* reallocateBlock(void* block, std::size_t n, const char* file, int line);
void freeBlock(void* block, const char* file, int line);

}  // namespace corvane::ossl
