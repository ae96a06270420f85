/*
 * Records one run into a new or empty folder, so that it can be read outside the institution and
 * replayed against the simulator. Capture::open checks the folder, builds the Capture and writes
 * the README. The constructor enters every value it knows to be personal into one npbs::Pseudonyms
 * table before anything is sent. Each record() call writes one numbered exchange file and redacts
 * it through that table, so a value gets the same pseudonym everywhere. logThrough() and
 * documentThrough() wrap the log and result streams in CopyingStreams, and finish() redacts their
 * copies into log.txt and result.json and then writes manifest.json.
 */
#include "cli/capture.h"

#include <fmt/format.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <ostream>

#include "base/json_writer.h"
#include "base/log.h"
#include "base/ossl.h"
#include "base/platform.h"
#include "base/settings.h"
#include "build_info.h"
#include "npbs/auth.h"
#include "npki/certificate.h"

namespace corvane::cli {
namespace {

// Matched as a prefix of the request path. It selects the field-by-field handling of the login
// form in record().
constexpr std::string_view kLoginPath = "/npbs/auth/login/byCert.web";
// The login form's fields that prove the certificate: only their sizes are written.
constexpr std::array<std::string_view, 2> kProofFields{"aSignedMsg", "aVidMsg"};
// The login form's fields that carry the institution code.
constexpr std::array<std::string_view, 3> kInstitutionFields{"custNo", "userId", "userNo"};
// The headers worth keeping; cookies are named, never their values.
constexpr std::array<std::string_view, 3> kKeptHeaders{"Content-Type", "Content-Encoding",
                                                       "Location"};
// Flags whose values name a person or the institution.
constexpr std::array<std::string_view, 5> kPersonalFlags{"user-no", "ltc-mgmt-no", "receipt-no",
                                                         "plan-id", "recipient-id"};
// Flags that name a file or folder: only that they were given is written.
constexpr std::array<std::string_view, 7> kPathFlags{"cert-dir", "password-file", "o",       "log",
                                                     "capture",  "cert-root",     "password"};
// Flags a replay needs to take the same path: the query's and the ones that
// change how failures are met.
constexpr std::array<std::string_view, 18> kReplayedFlags{
    "ltc-mgmt-no",   "receipt-no", "month", "plan-id",    "recipient-id", "active",
    "status",        "from",       "to",    "year",       "year-month",   "detail",
    "schedule-type", "strict",     "retry", "retry-wait", "timeout",      "user-no"};

// open() writes this as README.txt before any exchange, and it becomes the first entry of files_.
constexpr std::string_view kReadme =
    "corvane capture\n"
    "===============\n"
    "\n"
    "What this folder is: a record of one corvane run against the long-term-care\n"
    "provider portal, made with -capture, so that someone outside the institution\n"
    "(its IT, the software vendor) can see what the portal sent and test a fix\n"
    "against it.\n"
    "\n"
    "What it holds:\n"
    "  NNNN-<name>.txt  one file per exchange with the portal, in order: method,\n"
    "                   path, status, the content type, encoding and location\n"
    "                   headers, the request document and the answer\n"
    "  result.json      the run's result document\n"
    "  log.txt          the run's progress log\n"
    "  manifest.json    corvane's version, the modes and flags, start time,\n"
    "                   outcome, drift alarms, the files, and how to replay\n"
    "\n"
    "What was replaced: every value the portal sent in a data answer (names,\n"
    "long-term-care numbers, dates of birth, addresses, telephone numbers, every\n"
    "other cell and parameter), every such value corvane sent back, the\n"
    "institution code, names of the installation, and the session values, by a\n"
    "pseudonym of the same shape (same length, digits for digits, Hangul for\n"
    "Hangul, letters for letters, dates stay valid dates). The same value has the\n"
    "same pseudonym in every file. The key that made them was random, used for\n"
    "this capture only and never written; the pseudonyms cannot be turned back.\n"
    "In free text (error messages, HTML pages, the log) every known value and\n"
    "every run of more than six digits is replaced.\n"
    "Kept as sent: column ids, types and sizes, dataset ids, the structure of\n"
    "answers and pages, row counts, error codes and status codes; amounts,\n"
    "counts and rates; months and years; short codes and Y/N flags.\n"
    "\n"
    "Never written, not even replaced: the password, the login's signed proofs,\n"
    "the certificate, its serial number, the random number, cookie values. The\n"
    "exchange files say that they were sent and how many bytes they had.\n"
    "\n"
    "How to replay: start the simulator on this folder, with a certificate\n"
    "folder of your own,\n"
    "  corvane-portal-sim --replay DIR --institution CERTDIR:ANY --ca-out ca.pem ...\n"
    "then run corvane against it with the certificate and its password, followed\n"
    "by the arguments in manifest.json's replay_args, and with the environment\n"
    "settings in replay_env:\n"
    "  corvane -cert-dir CERTDIR -password-file FILE <replay_args...>\n"
    "It writes the same document as result.json (but for extracted_at).\n";

// Exact, case-sensitive match against a fixed list of names.
bool contains(std::span<const std::string_view> list, std::string_view name) {
  return std::ranges::find(list, name) != list.end();
}

std::string pathOf(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  auto slash = url.find('/');
  return slash == std::string_view::npos ? std::string("/") : std::string(url.substr(slash));
}

// The file name of an exchange: its order and the last piece of its path.
std::string exchangeName(int sequence, std::string_view path) {
  // Removes the query, then everything up to the last '/'. When there is no '/', rfind's npos plus
  // one wraps to 0, so the whole text is kept.
  std::string_view bare = path.substr(0, path.find('?'));
  bare = bare.substr(bare.rfind('/') + 1);
  std::string name;
  for (char c : bare) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    // Any other byte, including each byte of a multibyte UTF-8 character, becomes '_', so the file
    // name holds only these characters.
    name.push_back(plain ? c : '_');
  }
  // The four-digit zero-padded sequence keeps the files in exchange order when sorted by name.
  // Exchange 7 to "/x/list.web" gives "0007-list.web.txt", and an empty last piece gives "root".
  return fmt::format("{:04}-{}.txt", sequence, name.empty() ? "root" : name);
}

// Returns -1 for a character that is not a hex digit; every caller tests for it before using the
// value.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a form-urlencoded value: '+' becomes a space and "%XX" becomes one byte. A '%' without
// two hex digits after it is kept as it is, so "a%2Bb+c%zz" gives "a+b c%zz".
std::string formDecode(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '+') {
      out.push_back(' ');
    } else if (v[i] == '%' && i + 2 < v.size() + 0 && hexValue(v[i + 1]) >= 0 &&
               hexValue(v[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(v[i + 1]) * 16 + hexValue(v[i + 2])));
      i += 2;
    } else {
      out.push_back(v[i]);
    }
  }
  return out;
}

// Formats the local time as an ISO 8601 timestamp with its UTC offset. The offset's absolute value
// gives the hours and minutes, so -34200 seconds gives "-09:30".
std::string nowText(const platform::LocalTime& t) {
  const long off = t.utcOffsetSeconds;
  const long a = off < 0 ? -off : off;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", t.year, t.month, t.day,
                     t.hour, t.minute, t.second, off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
}

// A JSON string at `i` (on its opening quote): its decoded text; `i` moves
// past the closing quote.
std::string readJsonString(std::string_view json, std::size_t& i) {
  std::string out;
  // Steps over the opening quote the caller is on.
  ++i;
  while (i < json.size() && json[i] != '"') {
    // A plain character, or a backslash that is the last character of the text, is copied as it
    // is.
    if (json[i] != '\\' || i + 1 >= json.size()) {
      out.push_back(json[i++]);
      continue;
    }
    const char e = json[i + 1];
    i += 2;
    switch (e) {
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'u': {
        auto hex4 = [&](std::size_t at) -> long {
          if (at + 4 > json.size()) return -1;
          long v = 0;
          for (std::size_t k = at; k < at + 4; ++k) {
            const int h = hexValue(json[k]);
            if (h < 0) return -1;
            v = v * 16 + h;
          }
          return v;
        };
        long cp = hex4(i);
        if (cp < 0) break;
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00 && i + 6 <= json.size() && json[i] == '\\' &&
            json[i + 1] == 'u') {
          const long low = hex4(i + 2);
          if (low >= 0xDC00 && low < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
        }
        // Uses the same byte layout as appendUtf8 in base/utf8.h.
        if (cp < 0x80) {
          out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
          out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
          out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
          out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
          out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
          out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
          out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
        break;
      }
      default:
        // Any other escaped character is also copied without its backslash.
        out.push_back(e);  // \" \\ \/
    }
  }
  // Steps over the closing quote, or one past the end when the string was never closed; the
  // caller's loop ends in both cases.
  ++i;
  return out;
}

// True for any non-empty run of digits and '-', so plain numbers such as "120" count as date-like
// too and are kept outside data.
bool dateLike(std::string_view v) {
  return !v.empty() &&
         std::ranges::all_of(v, [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace

// ---- CopyingStream

CopyingStream::CopyingStream(std::ostream& target) : std::ostream(nullptr), buf_(target) {
  // The base is constructed with no buffer because buf_ is constructed after it; the buffer is
  // attached here, once it exists.
  rdbuf(&buf_);
}

CopyingStream::Buf::int_type CopyingStream::Buf::overflow(int_type c) {
  // EOF is not a character, so it reports success and copies nothing.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  copy.push_back(ch);
  // Each byte goes into `copy` before the target is tested, so the copy holds all the text even
  // after the target stream fails.
  target.put(ch);
  // A failed target makes this put fail as well, which sets the CopyingStream's badbit.
  return target ? c : traits_type::eof();
}

std::streamsize CopyingStream::Buf::xsputn(const char* s, std::streamsize n) {
  copy.append(s, static_cast<std::size_t>(n));
  target.write(s, n);
  // Returning 0 for a failed target makes ostream::write set badbit; the bytes are still in
  // `copy`.
  return target ? n : 0;
}

// Lets a flush of the CopyingStream reach the target and report its state.
int CopyingStream::Buf::sync() {
  target.flush();
  return target ? 0 : -1;
}

// ---- the document

std::string redactDocument(std::string_view json, npbs::Pseudonyms& names) {
  // Walks the JSON text one token at a time without a full parse. Numbers, literals and whitespace
  // are copied byte for byte; only string values may be replaced.
  std::string out;
  out.reserve(json.size());
  // One entry per open object or array: whether it is an object, whether the next string is a key,
  // whether it lies inside "data", and the last key read.
  struct Level {
    bool object;
    bool expectKey;
    bool inData;
    std::string key;
  };
  std::vector<Level> stack;
  std::size_t i = 0;
  while (i < json.size()) {
    const char c = json[i];
    if (c == '{' || c == '[') {
      // A container opened as the value of key "data", or anywhere inside one, is data, and every
      // string in it goes through the pseudonyms, even a date-like one.
      const bool in_data = !stack.empty() && (stack.back().inData || stack.back().key == "data");
      // An array never expects keys; an object expects one right after its '{'.
      stack.push_back({c == '{', c == '{', in_data, {}});
      out.push_back(c);
      ++i;
    } else if (c == '}' || c == ']') {
      if (!stack.empty()) stack.pop_back();
      out.push_back(c);
      ++i;
    } else if (c == ',') {
      // In an object a comma means a key comes next; in an array it changes nothing.
      if (!stack.empty() && stack.back().object) stack.back().expectKey = true;
      out.push_back(c);
      ++i;
    } else if (c == '"') {
      const std::size_t start = i;
      std::string value = readJsonString(json, i);
      const std::string_view original = json.substr(start, i - start);
      // A key is copied unchanged and remembered for the value that follows it.
      if (!stack.empty() && stack.back().object && stack.back().expectKey) {
        stack.back().key = value;
        stack.back().expectKey = false;
        out.append(original);
        continue;
      }
      // In an array the level's key stays empty, so only the inherited inData flag marks its
      // strings as data.
      const std::string key = stack.empty() ? std::string() : stack.back().key;
      const bool in_data = !stack.empty() && (stack.back().inData || key == "data");
      std::string replaced;
      // extracted_at is kept exactly as written.
      if (key == "extracted_at") {
        replaced = value;
      } else if (stack.size() == 1 && key == "error") {
        replaced = names.inText(value);
      } else if (in_data || !dateLike(value)) {
        replaced = names.knownOr(value);
      } else {
        replaced = value;
      }
      // An unchanged value keeps its original escaped form, so the output differs from the input
      // only where a pseudonym went in.
      if (replaced == value) {
        out.append(original);
      } else {
        appendJsonString(out, replaced);
      }
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// ---- Capture

Capture::Capture(std::string dir, const Options& opts, std::vector<std::string> given)
    : dir_(std::move(dir)), names_(npbs::Pseudonyms::withRandomKey()), given_(std::move(given)) {
  // The time is read once, so started_at and local_date in the manifest agree.
  const platform::LocalTime now = platform::localTime(std::time(nullptr));
  startedAt_ = nowText(now);
  localDate_ = fmt::format("{:04}-{:02}-{:02}", now.year, now.month, now.day);

  // Known as personal before anything is sent: the institution and the
  // people the flags name, and the installation's user-info values.
  institution_ = names_.of(opts.userNo);
  // These are called only to enter the values into the table, so that a later answer repeating
  // them gets the same pseudonym; the pseudonyms they return are not needed here.
  for (const std::string* v : {&opts.ltcMgmtNo, &opts.receiptNo, &opts.planId, &opts.recipientId}) {
    (void)names_.of(*v);
  }
  // The certificate's name (a person's or the institution's) appears in the
  // warnings and errors about its validity.
  if (auto der = platform::readFile(
          platform::utf8Path(platform::fsPath(opts.certDir) / "signCert.der"), 1 << 20)) {
    // d2i_X509 advances the pointer it is given, so it gets a copy. A certificate that is missing
    // or does not parse is left out.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der->data());
    ossl::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der->size())));
    if (cert) (void)names_.of(npki::certificateName(cert.get()));
  }
  const settings::UserInfo user = settings::userInfo();
  // Six of the seven user-info values; CRTF_SERIAL is not among them.
  const std::pair<std::string_view, const std::string*> installation[] = {
      {"CORVANE_BRCH_CD", &user.BRCH_CD}, {"CORVANE_SERVER_NAME", &user.SERVER_NAME},
      {"CORVANE_USER_NM", &user.USER_NM}, {"CORVANE_USER_ID", &user.USER_ID},
      {"CORVANE_BRCH_NM", &user.BRCH_NM}, {"CORVANE_USER_IP", &user.USER_IP}};
  for (const auto& [env, value] : installation) {
    const std::string pseudonym = names_.of(*value);
    // Every value is entered into the table. Only the variables set in the environment go into
    // replay_env, each as its pseudonym, so a replay sees the same values that the redacted files
    // show.
    if (platform::environment(env)) replayEnv_.emplace_back(env, pseudonym);
  }
  if (auto ns = platform::environment("CORVANE_DATASET_NS")) {
    // The dataset namespace is passed on as it is, not as a pseudonym.
    replayEnv_.emplace_back("CORVANE_DATASET_NS", *ns);
  }

  // Maps a flag name to its option's value as text. A flag it does not know, including every path
  // flag, gives an empty string.
  auto value_of = [&opts](std::string_view flag) -> std::string {
    const std::pair<std::string_view, const std::string*> texts[] = {
        {"user-no", &opts.userNo},
        {"mode", &opts.mode},
        {"ltc-mgmt-no", &opts.ltcMgmtNo},
        {"receipt-no", &opts.receiptNo},
        {"month", &opts.month},
        {"plan-id", &opts.planId},
        {"recipient-id", &opts.recipientId},
        {"active", &opts.active},
        {"status", &opts.status},
        {"from", &opts.from},
        {"to", &opts.to},
        {"year", &opts.year},
        {"year-month", &opts.yearMonth},
        {"schedule-type", &opts.scheduleType}};
    for (const auto& [name, v] : texts) {
      if (name == flag) return *v;
    }
    // Numbers and booleans are turned into text, for the manifest and for the replay arguments
    // alike.
    if (flag == "timeout") return std::to_string(opts.timeout);
    if (flag == "retry") return std::to_string(opts.retry);
    if (flag == "retry-wait") return std::to_string(opts.retryWait);
    if (flag == "strict") return opts.strict ? "true" : "false";
    if (flag == "detail") return opts.detail ? "true" : "false";
    if (flag == "quiet") return opts.quiet ? "true" : "false";
    return {};
  };
  mode_ = opts.mode;
  // -mode always comes first in the replay arguments, whether or not it was given.
  replayArgs_ = {"-mode", opts.mode};
  for (const std::string& flag : given_) {
    // A flag given twice is recorded only once.
    if (std::ranges::any_of(flagValues_, [&](const auto& kv) { return kv.first == flag; })) {
      continue;
    }
    if (contains(kPathFlags, flag)) {
      flagValues_.emplace_back(flag, "");  // given; its value is not written
      continue;
    }
    std::string value = value_of(flag);
    // Personal values go through knownOr, the same table that of() filled above.
    if (contains(kPersonalFlags, flag)) value = names_.knownOr(value);
    flagValues_.emplace_back(flag, value);
    // One argument per flag: a boolean takes its value only after "=", and a
    // value that starts with "-" is never read as a flag.
    if (contains(kReplayedFlags, flag)) replayArgs_.push_back(fmt::format("-{}={}", flag, value));
  }
  // When -user-no was not given, the replay still gets the institution, as its pseudonym, in two
  // separate arguments.
  if (std::ranges::find(given_, "user-no") == given_.end()) {
    replayArgs_.push_back("-user-no");
    replayArgs_.push_back(institution_);
  }
}

Result<std::unique_ptr<Capture>> Capture::open(const std::string& dir, const Options& opts,
                                               std::vector<std::string> given) {
  const std::filesystem::path path = platform::fsPath(dir);
  std::error_code ec;
  // symlink_status does not follow a link, so a link, even one to a folder, is refused as not
  // being a folder.
  const auto status = std::filesystem::symlink_status(path, ec);
  // An error from symlink_status, a missing path included, leads to creating the folder, and that
  // step reports its own failure.
  if (!ec && std::filesystem::exists(status)) {
    if (!std::filesystem::is_directory(status)) {
      return failf("{}: 폴더가 아님 (새 폴더나 빈 폴더를 지정)", dir);
    }
    // On error the iterator equals the end iterator, so the ec test that follows catches a folder
    // that cannot be read.
    if (std::filesystem::directory_iterator(path, ec) != std::filesystem::directory_iterator()) {
      return failf("{}: 비어 있지 않은 폴더 (덮어쓰거나 합치지 않음; 새 폴더를 지정)", dir);
    }
    if (ec) return failf("{}: 폴더를 읽을 수 없음: {}", dir, ec.message());
  } else if (auto made = platform::createOwnerOnlyDirectory(dir); !made) {
    return failf("폴더를 만들 수 없음: {}", made.error());
  }
  // The constructor reads the certificate and the environment; it runs only after the folder
  // checks have passed.
  std::unique_ptr<Capture> capture(new Capture(dir, opts, std::move(given)));
  const std::string readme = platform::utf8Path(path / "README.txt");
  if (auto written = platform::writeOwnerOnlyFile(readme, kReadme); !written) {
    return failf("폴더에 쓸 수 없음: {}", written.error());
  }
  // Puts README.txt first in the manifest's files.
  capture->files_.push_back("README.txt");
  return capture;
}

std::ostream& Capture::logThrough(std::ostream& log) {
  // Every line written through the returned stream also reaches `log`. A second call replaces the
  // earlier CopyingStream, and its copy with it.
  log_ = std::make_unique<CopyingStream>(log);
  return *log_;
}

std::ostream& Capture::documentThrough(std::ostream& out) {
  // The result document is copied in the same way, and finish() redacts the copy into result.json.
  document_ = std::make_unique<CopyingStream>(out);
  return *document_;
}

// A failed write is warned about only at the first failure. The name is then listed under
// files_not_written instead of files.
void Capture::write(const std::string& name, std::string_view bytes) {
  const std::string path = platform::utf8Path(platform::fsPath(dir_) / name);
  if (auto written = platform::writeOwnerOnlyFile(path, bytes); !written) {
    if (unwritten_.empty()) log::warn("⚠️ 캡처 파일을 쓰지 못함: {}", written.error());
    unwritten_.push_back(name);
    return;
  }
  files_.push_back(name);
}

void Capture::record(const npbs::HttpRequest& request,
                     const std::expected<npbs::HttpResponse, npbs::HttpError>& outcome) {
  // Counted even when the file cannot be written, so file numbers follow the order of exchanges
  // and match the manifest's exchanges count.
  ++sequence_;
  const std::string path = pathOf(request.url);
  const bool login = path.starts_with(kLoginPath);
  // A Read-stage failure still carries a partial answer, which is recorded like a full one; Build
  // and Send failures record no answer.
  const npbs::HttpResponse* answer = nullptr;
  if (outcome) {
    answer = &*outcome;
  } else if (outcome.error().stage == npbs::HttpStage::Read) {
    answer = &outcome.error().partial;
  }

  // Session values first: a page after them may repeat them.
  if (answer != nullptr) {
    // Each cookie value enters the table before any text is written, so a header or page that
    // repeats it is replaced by inText.
    for (const std::string& line : answer->headerValues("Set-Cookie")) {
      // Of "name=value; attributes", only the part before the first ';' is the pair.
      const std::string_view pair = std::string_view(line).substr(0, line.find(';'));
      const auto eq = pair.find('=');
      if (eq != std::string_view::npos) (void)names_.of(pair.substr(eq + 1));
    }
    const std::string location = answer->header("Location");
    for (std::string_view text : {std::string_view(location), std::string_view(answer->body)}) {
      // A session id found after the marker in the Location header or in the body is registered
      // too; an empty one is skipped.
      if (auto id = npbs::sessionIdAfterMarker(text); id && !id->empty()) (void)names_.of(*id);
    }
  }

  std::string head = "corvane capture exchange\n";
  head += fmt::format("sequence: {}\nmethod: {}\npath: {}\n", sequence_, request.method,
                      names_.inText(path));
  std::string request_body;
  if (login) {
    // The form: proofs by size only, the institution code's pseudonym.
    std::string_view form = request.body;
    // Splits the form on '&' and then on the first '='; a field with no '=' has an empty value.
    while (!form.empty()) {
      const std::size_t amp = form.find('&');
      const std::string_view field = form.substr(0, amp);
      form = amp == std::string_view::npos ? std::string_view{} : form.substr(amp + 1);
      const std::size_t eq = field.find('=');
      const std::string_view name = field.substr(0, eq);
      const std::string_view value =
          eq == std::string_view::npos ? std::string_view{} : field.substr(eq + 1);
      if (contains(kProofFields, name)) {
        // Proof fields are only measured: their name and byte size go into the header, and neither
        // their value nor the field reaches the request body.
        head += fmt::format("sent-not-written: {} {} bytes\n", name, value.size());
        continue;
      }
      // Decoded, so that the table sees the value as it was sent rather than its percent-encoding;
      // the rebuilt body is written decoded.
      std::string shown = formDecode(value);
      // Institution fields always enter the table through of(); other fields go through knownOr.
      shown = contains(kInstitutionFields, name) ? names_.of(shown) : names_.knownOr(shown);
      if (!request_body.empty()) request_body.push_back('&');
      request_body += fmt::format("{}={}", name, shown);
    }
  } else {
    request_body = npbs::redactRequest(request.body, names_);
  }
  for (const auto& [name, value] : request.headers) {
    // Content-Type is the only request header that is written.
    if (name == "Content-Type") head += fmt::format("request-content-type: {}\n", value);
  }

  std::string answer_body;
  if (answer != nullptr) {
    head += fmt::format("status: {}\n", answer->status);
    for (std::string_view kept : kKeptHeaders) {
      const std::string v = answer->header(kept);
      // A kept header is written only when it is present, with known values replaced.
      if (!v.empty()) head += fmt::format("{}: {}\n", kept, names_.inText(v));
    }
    for (const std::string& line : answer->headerValues("Set-Cookie")) {
      const std::string_view pair = std::string_view(line).substr(0, line.find(';'));
      // Only the cookie's name is written.
      head += fmt::format("set-cookie: {} (value not written)\n", pair.substr(0, pair.find('=')));
    }
    answer_body = npbs::redactAnswer(answer->body, names_);
  }
  if (!outcome) {
    const npbs::HttpError& e = outcome.error();
    // Any stage other than Build and Send is reported as "read".
    const char* stage = e.stage == npbs::HttpStage::Build  ? "build"
                        : e.stage == npbs::HttpStage::Send ? "send"
                                                           : "read";
    head += fmt::format("error: {} {}\n", stage, names_.inText(e.cause.text()));
  }
  // These are the sizes of the redacted texts, not of the bytes that were sent.
  head += fmt::format("request-bytes: {}\nanswer-bytes: {}\n\n", request_body.size(),
                      answer_body.size());
  // The request body and the answer body follow the header's blank line directly, with nothing
  // between them.
  write(exchangeName(sequence_, path), head + request_body + answer_body);
}

void Capture::finish(int exit_status) {
  // Without documentThrough(), result.json is still written, but empty.
  const std::string document = document_ ? redactDocument(document_->copy(), names_) : "";
  write("result.json", document);

  std::string log_text;
  std::vector<std::string> drift;
  if (log_) {
    // The log is redacted line by line, so that each line's time stamp can be kept.
    std::string_view rest = log_->copy();
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      // The log's own time stamp ("YYYY/MM/DD HH:MM:SS ") is the run's, not a value.
      std::string_view raw = rest.substr(0, nl);
      // A 20-character stamp is recognised by the '/' at index 4 and the space at index 19. A line
      // without it is redacted whole.
      const std::size_t stamp = raw.size() >= 20 && raw[4] == '/' && raw[19] == ' ' ? 20 : 0;
      const std::string line = std::string(raw.substr(0, stamp)) + names_.inText(raw.substr(stamp));
      log_text += line;
      log_text.push_back('\n');
      // Lines carrying the format-change warning become drift alarms, in their redacted form.
      if (line.find("포털 응답 형식 변경") != std::string::npos) drift.push_back(line);
      // A last line without '\n' is still written, with a newline added.
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    }
  }
  write("log.txt", log_text);

  std::string outcome = "failure";
  std::string error_code;
  // Found by a plain text search of the redacted document, which relies on the writer's ": "
  // spacing; anything other than a success counts as failure.
  if (document.find("\"success\": true") != std::string::npos) outcome = "success";
  if (const auto at = document.find("\"errorCode\": \""); at != std::string::npos) {
    const auto from = at + std::string_view("\"errorCode\": \"").size();
    error_code = document.substr(from, document.find('"', from) - from);
  }

  std::string json;
  JsonWriter w(json);
  w.beginObject();
  w.key("corvane_version");
  w.string(build::kVersionText);
  w.key("platform");
  w.string(platform::platformName());
  w.key("started_at");
  w.string(startedAt_);
  w.key("local_date");
  w.string(localDate_);
  w.key("modes");
  w.beginArray();
  // modes is mode_ split on commas; an empty mode gives an empty array.
  std::string_view list = mode_;
  while (!list.empty()) {
    const auto comma = list.find(',');
    w.string(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  w.endArray();
  w.key("flags_given");
  w.beginArray();
  for (const std::string& flag : given_) w.string(flag);
  w.endArray();
  w.key("flag_values");
  w.beginObject();
  // Path flags appear in flags_given but are left out of flag_values.
  for (const auto& [flag, value] : flagValues_) {
    if (contains(kPathFlags, flag)) continue;
    w.key(flag);
    w.string(value);
  }
  w.endObject();
  w.key("institution_code");
  w.string(institution_);
  w.key("outcome");
  w.string(outcome);
  w.key("error_code");
  w.string(error_code);
  w.key("exit_status");
  w.integer(exit_status);
  w.key("drift_alarms");
  w.beginArray();
  for (const std::string& line : drift) w.string(line);
  w.endArray();
  w.key("exchanges");
  // The number of record() calls.
  w.integer(sequence_);
  w.key("files");
  w.beginArray();
  for (const std::string& f : files_) w.string(f);
  // manifest.json lists itself, because it is the file being written.
  w.string("manifest.json");
  w.endArray();
  // Present only when at least one earlier write failed.
  if (!unwritten_.empty()) {
    w.key("files_not_written");
    w.beginArray();
    for (const std::string& f : unwritten_) w.string(f);
    w.endArray();
  }
  w.key("replay_args");
  w.beginArray();
  for (const std::string& a : replayArgs_) w.string(a);
  w.endArray();
  w.key("replay_env");
  w.beginObject();
  for (const auto& [name, value] : replayEnv_) {
    w.key(name);
    w.string(value);
  }
  w.endObject();
  w.endObject();
  w.finish();
  json.push_back('\n');
  // Written last, so it can list every file and failure before it.
  write("manifest.json", json);
}

}  // namespace corvane::cli
