// Secret: a move leaves nothing behind, and no block it gives back to the
// allocator still holds its bytes. The program's own operator new and delete
// (below) look into every block as it is freed.
#include "base/secret.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace {

// While set, every block freed is searched for these bytes.
const char* g_watched = nullptr;
std::size_t g_watched_size = 0;
int g_freed_holding = 0;

void* allocate(std::size_t n) {
  // The size goes in front, so that an unsized delete knows how much to look at.
  auto* p = static_cast<std::size_t*>(std::malloc(sizeof(std::max_align_t) + n));
  if (p == nullptr) throw std::bad_alloc();
  *p = n;
  return reinterpret_cast<char*>(p) + sizeof(std::max_align_t);
}

void deallocate(void* block) noexcept {
  if (block == nullptr) return;
  char* base = static_cast<char*>(block) - sizeof(std::max_align_t);
  const std::size_t n = *reinterpret_cast<std::size_t*>(base);
  if (g_watched != nullptr && n >= g_watched_size) {
    const std::string_view bytes(static_cast<const char*>(block), n);
    if (bytes.find(std::string_view(g_watched, g_watched_size)) != std::string_view::npos) {
      ++g_freed_holding;
    }
  }
  std::free(base);
}

}  // namespace

void* operator new(std::size_t n) {
  return allocate(n);
}
void* operator new[](std::size_t n) {
  return allocate(n);
}
void operator delete(void* p) noexcept {
  deallocate(p);
}
void operator delete[](void* p) noexcept {
  deallocate(p);
}
void operator delete(void* p, std::size_t) noexcept {
  deallocate(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  deallocate(p);
}

namespace corvane {
namespace {

static_assert(!std::is_copy_constructible_v<Secret>, "a secret is never copied");
static_assert(!std::is_copy_assignable_v<Secret>, "a secret is never copied");
static_assert(std::is_nothrow_move_constructible_v<Secret>);
static_assert(std::is_nothrow_move_assignable_v<Secret>);

// The text looked for, built at run time so that no literal of it sits in the
// program's data.
std::string marker() {
  std::string m = "pw-";
  for (int i = 0; i < 40; ++i) m.push_back(static_cast<char>('a' + i % 26));
  return m;
}

class SecretTest : public ::testing::Test {
 protected:
  void SetUp() override {
    text_ = marker();
    g_freed_holding = 0;
  }
  // Counts the freed blocks that still hold the marker from here on.
  void watch() {
    g_watched = text_.data();
    g_watched_size = text_.size();
  }
  void TearDown() override { g_watched = nullptr; }
  std::string text_;
};

TEST_F(SecretTest, HoldsWhatWasPutIn) {
  Secret s(text_);
  EXPECT_EQ(s.view(), text_);
  s.append("!");
  s.push_back('?');
  EXPECT_EQ(s.view(), text_ + "!?");
  s.truncate(3);
  EXPECT_EQ(s.view(), "pw-");
  EXPECT_TRUE(Secret() == Secret(std::string_view()));
  EXPECT_TRUE(Secret(text_) == Secret(text_));
  EXPECT_FALSE(Secret(text_) == Secret(text_ + "x"));
  EXPECT_FALSE(Secret("abc") == Secret("abd"));
}

TEST_F(SecretTest, MovesLeaveNothingInTheSource) {
  Secret a(text_);
  const char* block = a.data();
  Secret b(std::move(a));
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.data(), nullptr);  // the block went along, no copy was made
  EXPECT_EQ(b.data(), block);
  EXPECT_EQ(b.view(), text_);

  Secret c("other");
  c = std::move(b);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(c.view(), text_);
}

TEST_F(SecretTest, NoBlockIsFreedHoldingTheBytes) {
  watch();
  { Secret destroyed(text_); }
  Secret cleared(text_);
  cleared.clear();
  EXPECT_TRUE(cleared.empty());
  // Growing byte by byte moves the bytes into larger blocks.
  Secret grown;
  for (const char c : text_) grown.push_back(c);
  for (int i = 0; i < 200; ++i) grown.push_back('-');
  // Replaced by a move: the old block goes.
  Secret replaced(text_);
  replaced = Secret("short");
  // Filled as a reader does, straight into its block.
  Secret read;
  read.reserve(text_.size());
  std::memcpy(read.spare().data(), text_.data(), text_.size());
  read.commit(text_.size());
  read.truncate(0);
  EXPECT_EQ(g_freed_holding, 0);
  // The checker itself: a std::string is freed as it is.
  { std::string plain(text_); }
  EXPECT_EQ(g_freed_holding, 1);
}

TEST_F(SecretTest, WipeOverwritesAForeignBuffer) {
  std::string s = text_;
  s.resize(3);  // the rest is still in the block
  watch();
  wipe(s);
  EXPECT_TRUE(s.empty());
  s.shrink_to_fit();
  std::vector<std::uint8_t> v(text_.begin(), text_.end());
  wipe(v);
  v.shrink_to_fit();
  EXPECT_EQ(g_freed_holding, 0);
}

}  // namespace
}  // namespace corvane
