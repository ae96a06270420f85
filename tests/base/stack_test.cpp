#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "base/secret.h"

namespace corvane {
namespace {

constexpr char kMarker[] = "a secret left on the stack 0123";

// A frame of a call that is over, with the marker in it every 256 bytes.
[[gnu::noinline, gnu::no_sanitize_address]] void leaveMarkers() {
  char frame[8192];
  for (std::size_t at = 0; at + sizeof kMarker <= sizeof frame; at += 256) {
    for (std::size_t i = 0; i < sizeof kMarker; ++i) frame[at + i] = kMarker[i];
  }
  asm volatile("" : : "r"(frame) : "memory");
}

// How many markers the `depth` bytes below this call's frame hold, read byte
// by byte (no library call writes over what is looked at).
[[gnu::noinline, gnu::no_sanitize_address]] int markersBelow(std::size_t depth) {
  volatile char here = 0;
  const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(&here);
  int found = 0;
  for (std::uintptr_t p = top - depth; p + sizeof kMarker <= top; ++p) {
    std::size_t i = 0;
    while (i < sizeof kMarker && reinterpret_cast<const volatile char*>(p)[i] == kMarker[i]) ++i;
    if (i == sizeof kMarker) ++found;
  }
  return found;
}

// What a finished call left below the caller's frame is gone after it.
TEST(ClearStack, OverwritesWhatEarlierCallsLeftBelow) {
  leaveMarkers();
  ASSERT_GT(markersBelow(32 * 1024), 0) << "the markers were not left where they are looked for";
  leaveMarkers();
  clearStack();
  EXPECT_EQ(markersBelow(32 * 1024), 0);
}

}  // namespace
}  // namespace corvane
