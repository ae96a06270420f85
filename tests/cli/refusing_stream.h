#pragma once

#include <streambuf>

namespace corvane::cli {

// A stream buffer whose device refuses every byte, like a full disk.
class RefusingBuf : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

}  // namespace corvane::cli
