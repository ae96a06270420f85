#include "cli/response_file.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <optional>

#include "base/utf8.h"

namespace corvane::cli {
namespace {

// Far above any command line (Windows takes 32767 characters).
constexpr std::size_t kMaxFileBytes = 256 * 1024;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

// Wipes a text that held a response file's bytes when it goes.
class WipedText {
 public:
  WipedText() = default;
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { OPENSSL_cleanse(text_.data(), text_.size()); }
  std::string& get() { return text_; }

 private:
  std::string text_;
};

constexpr std::string_view kBlanks = " \t";

// Without its leading and trailing blanks: an indented line, or one with a
// blank left at its end by an editor, is the argument it shows.
std::string_view trimmed(std::string_view line) {
  const std::size_t first = line.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
}

// A line in double quotes is the text between them as it stands: blanks at
// its ends, a leading "#" or "@" and inner quotes included.
std::optional<std::string_view> quoted(std::string_view line) {
  if (line.size() < 2 || !line.starts_with('"') || !line.ends_with('"')) return std::nullopt;
  return line.substr(1, line.size() - 2);
}

bool isPasswordFlag(std::string_view arg) {
  return arg == "-password" || arg == "--password";
}

// The whole file, at most kMaxFileBytes, read into one buffer allocated once,
// and who else may read it.
struct ReadFile {
  WipedText bytes;
  platform::ReaderCheck readers;
};

Result<void> readResponseFile(const std::string& path, ReadFile& into) {
  auto file = platform::InputFile::open(path);
  if (!file) return std::unexpected(std::move(file).error());
  if (auto readers = file->readableByOthers()) {
    into.readers = std::move(*readers);
  } else {
    into.readers = {platform::ReaderCheck::Verdict::Unknown, readers.error().text()};
  }
  std::string& bytes = into.bytes.get();
  bytes.reserve(kMaxFileBytes + 1);
  std::array<char, 4096> chunk{};
  Result<void> done;
  while (done && bytes.size() <= kMaxFileBytes) {
    auto n = file->read(chunk);
    if (!n) {
      done = std::unexpected(std::move(n).error());
    } else if (*n == 0) {
      break;
    } else {
      bytes.append(chunk.data(), std::min(*n, kMaxFileBytes + 1 - bytes.size()));
    }
  }
  OPENSSL_cleanse(chunk.data(), chunk.size());
  if (done && bytes.size() > kMaxFileBytes) {
    return failf("{}: 응답 파일이 너무 큼 ({} KiB 초과)", path, kMaxFileBytes / 1024);
  }
  return done;
}

}  // namespace

void wipeArguments(std::vector<std::string>& args) {
  for (std::string& arg : args) OPENSSL_cleanse(arg.data(), arg.size());
  args.clear();
}

ExpandedArguments::~ExpandedArguments() {
  wipeArguments(args);
}

Result<std::vector<std::string>> responseFileArguments(std::string_view text,
                                                       std::string_view path) {
  WipedText decoded;
  const bool little = text.starts_with(kUtf16LeBom);
  if (little || text.starts_with(kUtf16BeBom)) {
    auto utf8 = utf16ToUtf8(text.substr(2), little);
    if (!utf8) return failf("{}: UTF-16{} 텍스트가 아님", path, little ? "LE" : "BE");
    decoded.get() = std::move(*utf8);
    // A short text stays in the moved-from string's own bytes.
    OPENSSL_cleanse(utf8->data(), utf8->capacity());
    text = decoded.get();
  } else if (text.starts_with(kUtf8Bom)) {
    text.remove_prefix(kUtf8Bom.size());
  }
  if (text.find('\0') != std::string_view::npos) {
    return failf("{}: 텍스트 파일이 아님 (NUL 바이트 포함)", path);
  }
  if (!isValidUtf8(text)) {
    return failf("{}: UTF-8 텍스트가 아님 (UTF-8 또는 BOM 있는 UTF-16으로 저장)", path);
  }

  // Counted first, so that the list is allocated once and no moved copy of
  // an argument is left behind.
  std::vector<std::string_view> lines;
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t number = 0;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trimmed(line);
    if (line.empty() || line.starts_with('#')) continue;
    if (auto inner = quoted(line)) {
      lines.push_back(*inner);
      continue;
    }
    if (line.starts_with("@@")) {
      line.remove_prefix(1);
    } else if (line.starts_with('@') && line.size() > 1) {
      return failf(
          "{} {}번째 줄: 응답 파일 안에서 다른 응답 파일(@)을 쓸 수 없음 (@로 시작하는 값은 @@로)",
          path, number);
    }
    lines.push_back(line);
  }
  std::vector<std::string> args;
  args.reserve(lines.size());
  for (std::string_view line : lines) args.emplace_back(line);
  return args;
}

Result<ExpandedArguments> expandResponseFiles(std::span<const std::string> args) {
  // Each response file's arguments, read before the list is put together so
  // that the list is allocated once.
  struct Piece {
    std::string path;
    std::vector<std::string> args;
    platform::ReaderCheck readers;
  };
  struct WipedPieces {
    std::vector<Piece> pieces;
    ~WipedPieces() {
      for (Piece& p : pieces) wipeArguments(p.args);
    }
  } read;
  std::size_t total = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!arg.starts_with('@') || arg.starts_with("@@") || arg.size() == 1) {
      ++total;
      continue;
    }
    const std::string path(arg.substr(1));
    ReadFile file;
    auto opened = readResponseFile(path, file);
    if (!opened) {
      // Where the password's value stands, "@..." is more likely a password
      // than a file: the error must not show it.
      if (i > 0 && isPasswordFlag(args[i - 1])) {
        return fail(
            "응답 파일 읽기 실패: -password 값이 @로 시작함 (@로 시작하는 비밀번호는 @@로 씀)");
      }
      return wrapped("응답 파일 읽기 실패", std::move(opened.error()));
    }
    auto lines = responseFileArguments(file.bytes.get(), path);
    if (!lines) return std::unexpected(std::move(lines.error()));
    total += lines->size();
    read.pieces.push_back({path, std::move(*lines), std::move(file.readers)});
  }

  ExpandedArguments out;
  out.args.reserve(total);
  auto piece = read.pieces.begin();
  for (const std::string& arg : args) {
    if (arg.starts_with("@@")) {
      out.args.emplace_back(std::string_view(arg).substr(1));
    } else if (!arg.starts_with('@') || arg.size() == 1) {
      out.args.push_back(arg);
    } else {
      out.files.push_back({piece->path, out.args.size(), piece->args.size(), piece->readers});
      out.args.insert(out.args.end(), piece->args.begin(), piece->args.end());
      ++piece;
    }
  }
  return out;
}

}  // namespace corvane::cli
