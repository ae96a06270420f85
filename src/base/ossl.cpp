#include "base/ossl.h"

#include <openssl/err.h>

namespace corvane::ossl {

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
