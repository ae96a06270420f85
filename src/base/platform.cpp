// The parts of the platform seam that are the same on every system.
#include "base/platform.h"

#include <algorithm>
#include <utility>

namespace corvane::platform {

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

InputFile::~InputFile() {
  close();
}

Result<std::string> readFile(std::string_view path_utf8, std::size_t limit) {
  auto file = InputFile::open(path_utf8);
  if (!file) return std::unexpected(std::move(file).error());
  std::string out;
  char buf[8192];
  while (out.size() < limit) {
    const std::size_t want = std::min(sizeof buf, limit - out.size());
    auto n = file->read(std::span<char>(buf, want));
    if (!n) return std::unexpected(std::move(n).error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

}  // namespace corvane::platform
