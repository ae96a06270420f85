#pragma once

// OpenSSL's allocator, for a process that holds a private key.
namespace corvane::ossl {

// Has OpenSSL overwrite every block it allocates before giving it back. Its
// key decoders copy a private key's DER into blocks of their own and free
// them as they are; so do the TLS client's buffers with what they carried.
// Takes effect only before OpenSSL's first allocation (called first in
// main); false when it came too late.
bool clearMemoryOnFree();

}  // namespace corvane::ossl
