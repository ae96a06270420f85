#include "base/utf8.h"

namespace corvane {

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = validUtf8Length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace corvane
