#include "cli/password.h"

#include "base/log.h"
#include "base/platform.h"
#include "base/utf8.h"

namespace corvane::cli {
namespace {

// A password is short; a first line this long is not one (or not a file
// meant for this, /dev/zero say).
constexpr std::size_t kMaxLine = 64 * 1024;
// Enough bytes for the longest line taken, also in UTF-16, and its line end.
constexpr std::size_t kMaxRead = 2 * kMaxLine + 4;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

char16_t unitAt(std::string_view bytes, std::size_t i, bool little_endian) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
  return static_cast<char16_t>(little_endian ? b0 | (b1 << 8) : (b0 << 8) | b1);
}

// Where the first line of UTF-16 `units` (after the byte order mark) ends:
// the offset of its line feed, or npos.
std::size_t utf16LineFeed(std::string_view units, bool little_endian) {
  for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
    if (unitAt(units, i, little_endian) == u'\n') return i;
  }
  return std::string_view::npos;
}

// The first line of UTF-16 `units` (after the byte order mark) as UTF-8, with
// its line feed left out; nullopt when it is not text in UTF-16.
std::optional<Secret> utf16FirstLine(std::string_view units, bool little_endian) {
  const std::size_t end = std::min(utf16LineFeed(units, little_endian), units.size());
  if (end % 2 != 0) return std::nullopt;  // an odd byte at the end of the file
  Secret out;
  out.reserve(end);
  for (std::size_t i = 0; i < end; i += 2) {
    const char16_t unit = unitAt(units, i, little_endian);
    if (unit == 0) return std::nullopt;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 2 >= end) return std::nullopt;
      const char16_t low = unitAt(units, i + 2, little_endian);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      appendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
      continue;
    }
    appendUtf8(out, unit);
  }
  return out;
}

// Whether `text` (as read so far) holds the whole first line.
bool holdsFirstLine(std::string_view text) {
  if (text.starts_with(kUtf16LeBom)) return utf16LineFeed(text.substr(2), true) != text.npos;
  if (text.starts_with(kUtf16BeBom)) return utf16LineFeed(text.substr(2), false) != text.npos;
  return text.find('\n') != std::string_view::npos;
}

}  // namespace

Result<Secret> passwordFromText(std::string_view text, std::string_view source) {
  Secret decoded;
  std::string_view line;
  const bool little = text.starts_with(kUtf16LeBom);
  const bool utf16 = little || text.starts_with(kUtf16BeBom);
  if (utf16) {
    auto first = utf16FirstLine(text.substr(2), little);
    if (!first) {
      return failf("{}: 텍스트 파일이 아님 (잘못된 UTF-16{})", source, little ? "LE" : "BE");
    }
    decoded = std::move(*first);
    line = decoded.view();
  } else {
    if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    // UTF-16 without a byte order mark, or no text at all (a key file, say).
    if (text.find('\0') != std::string_view::npos) {
      return failf("{}: 텍스트 파일이 아님 (NUL 바이트 포함)", source);
    }
    line = text.substr(0, text.find('\n'));
  }
  if (line.size() > kMaxLine) return failf("{}: 첫 줄이 너무 김", source);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (utf16) {
    decoded.truncate(line.size());
    return decoded;
  }
  return Secret(line);
}

void warnAboutReaders(std::string_view path, const platform::ReaderCheck& check) {
  using Verdict = platform::ReaderCheck::Verdict;
  if (check.verdict == Verdict::OwnerOnly) return;
  const char* what = check.verdict == Verdict::Others
                         ? "그룹 또는 다른 사용자가 읽을 수 있음"
                         : "다른 사용자가 읽을 수 있는지 확인할 수 없음";
  log::warn("⚠️ 비밀번호 파일을 {}: {} ({})", what, path, check.detail);
}

bool endsInBlank(std::string_view password) {
  return password.ends_with(' ') || password.ends_with('\t');
}

Result<Secret> readPasswordFile(const std::string& path) {
  auto file = platform::InputFile::open(path);
  if (!file) return std::unexpected(std::move(file).error());
  // Judged on the open file, so that what is read is what was judged.
  auto access = file->readableByOthers();
  if (!access) return std::unexpected(std::move(access).error());
  warnAboutReaders(path, *access);

  // Up to the end of the first line, or a little past the longest line
  // taken, read into the secret's own block.
  Secret text;
  while (text.size() <= kMaxRead && !holdsFirstLine(text.view())) {
    text.reserve(4096);
    auto n = file->read(text.spare());
    if (!n) return std::unexpected(std::move(n).error());
    if (*n == 0) break;
    text.commit(*n);
  }
  return passwordFromText(text.view(), path);
}

Result<OtherPassword> passwordFromFileOrEnv(const std::string& password_file) {
  if (!password_file.empty()) {
    auto from_file = readPasswordFile(password_file);
    if (!from_file) return wrapped("비밀번호 파일 읽기 실패", std::move(from_file.error()));
    if (!from_file->empty()) return OtherPassword{std::move(*from_file), true};
  }
  std::optional<Secret> env = platform::secretEnvironment(kPasswordEnv);
  return OtherPassword{env ? std::move(*env) : Secret(), false};
}

}  // namespace corvane::cli
