/*
 * Turns the command line into Options through one table of flag declarations. Each entry ties a
 * name to a pointer to an Options member, and that member's type decides how the value is read:
 * bool, string, 64-bit integer or Secret. parseFlags walks the arguments left to right and refuses
 * anything that is not a declared flag or a flag's value. A Secret value is copied into its Secret
 * and then overwritten, both in the process's command line and in `args`. forEachFlagGiven replays
 * the same syntax without reading values, for flagPositions and flagNamesGiven, and usage lists
 * the same table sorted by name with defaults taken from a default-constructed Options.
 */
#include "cli/flags.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <variant>
#include <vector>

#include "base/platform.h"

namespace corvane::cli {
namespace {

using Member = std::variant<bool Options::*, std::string Options::*, std::int64_t Options::*,
                            Secret Options::*>;

// `name` is written without dashes, and the alternative held in `member` decides whether the flag
// takes a value and how that value is parsed; `help` is used only by usage.
struct FlagDecl {
  std::string_view name;
  Member member;
  std::string_view help;
};

// In declaration order; the usage listing sorts them.
const std::array kFlags{
    FlagDecl{"version", &Options::version, "버전 출력 후 종료"},
    FlagDecl{"schema", &Options::schema, "결과 JSON 문서의 JSON Schema 출력 후 종료"},
    FlagDecl{"list-certs", &Options::listCerts,
             "찾은 NPKI 인증서 목록을 JSON으로 출력 후 종료 (비밀번호, 네트워크 불필요)"},
    FlagDecl{"cert-root", &Options::certRoot,
             "-list-certs가 찾아볼 NPKI 폴더 목록 (Linux는 ':', Windows는 ';'로 구분; 기본: "
             "Linux $HOME/NPKI, Windows %USERPROFILE%\\AppData\\LocalLow\\NPKI와 각 드라이브의 "
             "\\NPKI)"},
    FlagDecl{"cert-dir", &Options::certDir,
             "공동인증서 디렉토리 경로 (signCert.der, signPri.key 포함)"},
    FlagDecl{"password", &Options::password, "인증서 비밀번호"},
    FlagDecl{"password-file", &Options::passwordFile,
             "인증서 비밀번호 파일 (첫 줄; --password가 비어 있을 때, 다음은 환경 변수 "
             "CORVANE_PASSWORD)"},
    FlagDecl{"user-no", &Options::userNo, "기관기호 (사업자번호)"},
    FlagDecl{"mode", &Options::mode,
             "실행 모드: auth-only, beneficiaries, contracts, all, full, beneficiary-detail, "
             "schedule, attendance, billing, claim-summary, claim-detail, rfid-unapproved, "
             "staff-work, care-plan-consent, tag-apply-status, usage-plan, rfid-recipient-list, "
             "rfid-recipient-detail, care-plan-list, care-plan-basic, care-plan-detail, "
             "limit-check, payment-cost, treatimp-pay, treatimp-exm, revenue, account, debt, "
             "refund, evaluation-self, evaluation-result, evaluation-bonus, evaluation-schedule. "
             "쉼표로 여러 모드를 나열하면 한 번의 로그인으로 차례로 실행 (예: "
             "beneficiaries,limit-check,staff-work)"},
    FlagDecl{"timeout", &Options::timeout, "타임아웃 (초, 1 이상)"},
    FlagDecl{"ltc-mgmt-no", &Options::ltcMgmtNo,
             "장기요양인정번호 (claim-summary 필수, claim-detail 선택)"},
    FlagDecl{"receipt-no", &Options::receiptNo, "영수증번호 (claim-detail 필수)"},
    FlagDecl{"month", &Options::month,
             "조회 월 YYYY-MM 또는 YYYYMM (claim-summary 필수, "
             "claim-detail/rfid-unapproved/staff-work 선택)"},
    FlagDecl{"plan-id", &Options::planId,
             "급여제공계획서 관리번호 (care-plan-consent / care-plan-detail. PRD §4-1-2)"},
    FlagDecl{"recipient-id", &Options::recipientId,
             "RFID 통보대상 ID (rfid-recipient-detail 필수)"},
    FlagDecl{"active", &Options::active, "활성 여부 true/false 또는 Y/N (care-plan-list 선택)"},
    FlagDecl{"status", &Options::status, "통보 상태 코드 (rfid-recipient-list 선택)"},
    FlagDecl{"from", &Options::from,
             "조회 시작 연월 YYYYMM (payment-cost, treatimp-pay, treatimp-exm 필수)"},
    FlagDecl{"to", &Options::to, "조회 종료 연월 YYYYMM"},
    FlagDecl{"year", &Options::year,
             "조회 연도 YYYY (revenue: 회계연도, evaluation-self/evaluation-result/"
             "evaluation-bonus/evaluation-schedule: 평가연도; 비우면 올해)"},
    FlagDecl{"year-month", &Options::yearMonth,
             "조회 연월 YYYY-MM 또는 YYYYMM (debt, refund 전용)"},
    FlagDecl{"detail", &Options::detail, "자체평가 상세 응답 모드 (evaluation-self 전용)"},
    FlagDecl{"schedule-type", &Options::scheduleType,
             "평가일정 유형: regular|anytime|all (evaluation-schedule 전용)"},
    FlagDecl{"strict", &Options::strict,
             "포털 응답에 읽을 컬럼이 없거나 반복 조회(수급자 상세, 청구 수집)에서 건너뛸 요청이 "
             "생기면 경고에 그치지 않고 해당 조회를 실패로 처리"},
    // Unattended runs.
    FlagDecl{"retry", &Options::retry,
             "일시적 장애(접속대기, 연결 실패, 응답 끊김, HTTP 5xx, 데이터가 아닌 응답, 세션 종료) "
             "시 요청당 재시도 횟수, 로그인 포함 (0: 재시도 없음)"},
    FlagDecl{"retry-wait", &Options::retryWait,
             "접속대기 안내 후 재시도까지 대기 (초, 1 이상); 그 밖의 장애는 1초, 2초, 4초... 이 "
             "값까지"},
    FlagDecl{"o", &Options::output,
             "결과 JSON을 표준 출력 대신 이 파일에 기록 (임시 파일에 쓴 뒤 교체, 소유자만 읽기)"},
    FlagDecl{"log", &Options::logFile, "진행 로그를 표준 에러 대신 이 파일 끝에 추가 (UTF-8)"},
    FlagDecl{"save-password", &Options::savePassword,
             "--cert-dir 인증서의 비밀번호를 확인 후 Windows 자격 증명 관리자에 저장하고 종료 "
             "(콘솔에서 두 번 입력, 아니면 표준 입력의 첫 줄)"},
    FlagDecl{"forget-password", &Options::forgetPassword,
             "--cert-dir 인증서의 저장된 비밀번호를 Windows 자격 증명 관리자에서 삭제하고 종료"},
    FlagDecl{
        "quiet", &Options::quiet,
        "진행 로그를 쓰지 않음 (결과에 관한 경고만 표준 에러로: 응답 형식 변경 의심, 인증서 "
        "만료 임박, 조회 실패로 생략된 섹션, 건너뛴 요청(상세를 읽지 못한 수급자 포함), 다른 "
        "사용자가 읽을 수 있는 비밀번호 파일, 옮기지 못한 결과 문서, 실패한 실행의 마지막 줄)"},
    FlagDecl{
        "capture", &Options::capture,
        "실행 기록을 이 폴더(새 폴더나 빈 폴더)에 남김: 포털과 주고받은 요청과 응답, 결과 문서, "
        "진행 로그. 개인정보는 같은 모양의 가명으로 바꾸고 비밀번호, 인증서, 쿠키는 쓰지 않음; "
        "공급업체에 보내 재현(corvane-portal-sim --replay)할 수 있음"},
};

// A linear, exact, case-sensitive search, so "-Mode" is not found. The pointer points into the
// static table and stays valid for the whole program.
const FlagDecl* findFlag(std::string_view name) {
  for (const FlagDecl& f : kFlags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Only these twelve spellings are accepted, so "yes", "Y" or "on" after a boolean flag's "=" are
// refused.
std::expected<bool, std::string> parseBool(std::string_view s) {
  static constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::array<std::string_view, 6> kFalse{"0", "f", "F", "false", "FALSE", "False"};
  if (std::ranges::find(kTrue, s) != kTrue.end()) return true;
  if (std::ranges::find(kFalse, s) != kFalse.end()) return false;
  return std::unexpected("parse error");
}

// The leading '+' is stripped here because from_chars accepts only a '-'. "+-5" is refused, since
// from_chars would otherwise read the '-'. Worked cases: "+30" gives 30, "12s" is a parse error
// because `end` stops short, "" is a parse error, and "99999999999999999999" is out of range.
std::expected<std::int64_t, std::string> parseInt(std::string_view s) {
  std::string_view digits = s;
  bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  if (plus && !digits.empty() && digits.front() == '-') return std::unexpected("parse error");
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec == std::errc::result_out_of_range) return std::unexpected("value out of range");
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::unexpected("parse error");
  }
  return v;
}

// A refusal, as opposed to a help request.
FlagError refused(std::string message) {
  return FlagError{false, std::move(message)};
}

}  // namespace

// A flag given twice keeps its last value, since each occurrence simply assigns the member.
std::expected<Options, FlagError> parseFlags(std::span<std::string> args) {
  Options opts;
  // The last flag read, for saying where a stray argument stands without
  // showing it: it may be a password that lost its flag.
  std::string_view last_flag;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // "--" is accepted only as the last argument. The reported position is 1-based and points at
    // the argument after it: {"--","x"} gives "argument 2".
    if (arg == "--") {
      if (i + 1 == args.size()) break;  // it may close the list; nothing may follow it
      return std::unexpected(refused(fmt::format("argument {} is not a flag (after --)", i + 2)));
    }
    // A bare word or a lone "-" is refused. The message gives only the position and the previous
    // flag, never the argument itself.
    if (arg.size() < 2 || arg[0] != '-') {
      return std::unexpected(
          refused(last_flag.empty()
                      ? fmt::format("argument {} is not a flag", i + 1)
                      : fmt::format("argument {} is not a flag (after -{})", i + 1, last_flag)));
    }
    // "-mode" and "--mode" are read alike.
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    std::string_view name = arg.substr(dashes);
    // Catches forms such as "---mode" or "-=x"; cutting at the first '=' turns "---password=abc"
    // into "---password" in the message.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      // Without what follows "=": a password typed after a misspelt flag.
      return std::unexpected(
          refused(fmt::format("bad flag syntax: {}", arg.substr(0, arg.find('=')))));
    }
    std::string_view value;
    bool has_value = false;
    // The split is at the first '=', so the value may itself contain '='. "-mode=" counts as
    // having an empty value, and the next argument is not taken.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const FlagDecl* flag = findFlag(name);
    if (flag == nullptr) {
      // Help is recognised only when the name is undeclared, and the name is already cut at '=',
      // so "-h=x" also asks for help.
      if (name == "h" || name == "help") return std::unexpected(FlagError{true, ""});
      return std::unexpected(refused(fmt::format("flag provided but not defined: -{}", name)));
    }
    // The declared name is stored, not the dashes or value as typed.
    last_flag = flag->name;
    // A bare boolean never takes the next argument, so in "-strict false" the "false" becomes a
    // stray argument and is refused.
    if (const auto* member = std::get_if<bool Options::*>(&flag->member)) {
      if (!has_value) {
        opts.*(*member) = true;
        continue;
      }
      auto b = parseBool(value);
      if (!b) {
        // Without the value: a password typed after "-save-password=" would
        // be shown on the console and kept in a log.
        return std::unexpected(
            refused(fmt::format("invalid boolean value for -{}: {}", name, b.error())));
      }
      opts.*(*member) = *b;
      continue;
    }
    // The next argument is taken whatever it looks like, so in "-password -x" the "-x" becomes the
    // password. `i` is advanced so the loop does not read the value as a flag.
    if (!has_value) {
      if (i + 1 >= args.size()) {
        return std::unexpected(refused(fmt::format("flag needs an argument: -{}", name)));
      }
      value = args[++i];
    }
    // `value` views bytes inside args[i], either after '=' in the same argument or the whole next
    // argument, because `i` was already advanced. The offset locates those bytes in `holder`: for
    // "-password=abc" the offset is 10 and the size 3. The Secret is built first because the wipe
    // overwrites the very bytes `value` shows.
    if (const auto* secret = std::get_if<Secret Options::*>(&flag->member)) {
      // Only the Secret keeps it: the argument is overwritten in the process's
      // command line, which other users can read, and in `args`.
      opts.*(*secret) = Secret(value);
      platform::hideArgument(value);
      std::string& holder = args[i];
      wipe(std::span<char>(holder.data() + (value.data() - holder.data()), value.size()));
      continue;
    }
    if (const auto* member = std::get_if<std::int64_t Options::*>(&flag->member)) {
      auto n = parseInt(value);
      if (!n) {
        return std::unexpected(
            refused(fmt::format("invalid value \"{}\" for flag -{}: {}", value, name, n.error())));
      }
      opts.*(*member) = *n;
    } else {
      // Bool and Secret were handled above, so the only alternative left here is a string member.
      opts.*std::get<std::string Options::*>(flag->member) = std::string(value);
    }
  }
  return opts;
}

namespace {

// Walks the flags of a command line that parses as parseFlags reads it,
// handing each its position, its declared name and whether the next argument
// is its value; stops where parsing would.
template <typename Visit>
void forEachFlagGiven(std::span<const std::string> args, Visit visit) {
  // Stops at the first argument parseFlags would refuse as a non-flag, at "--", or at an
  // undeclared name (which includes help).
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") break;
    std::string_view flag_name = arg.substr(arg[1] == '-' ? 2 : 1);
    const bool has_value = flag_name.find('=') != std::string_view::npos;
    flag_name = flag_name.substr(0, flag_name.find('='));
    const FlagDecl* flag = findFlag(flag_name);
    if (flag == nullptr) break;  // refused, or help
    // A non-boolean flag without '=' owns the next argument. `value_follows` is false when the
    // flag is the last argument, which is the case parseFlags reports as "flag needs an argument".
    const bool takes_next = !has_value && !std::holds_alternative<bool Options::*>(flag->member);
    visit(i, flag->name, takes_next && i + 1 < args.size());
    // Skips the value so that a value beginning with '-' is not read as a flag.
    if (takes_next) ++i;
  }
}

}  // namespace

// For {"-mode","all","--password=x"} and name "password" the result is {2}; for {"--password","x"}
// it is {0,1}.
std::vector<std::size_t> flagPositions(std::span<const std::string> args, std::string_view name) {
  std::vector<std::size_t> at;
  forEachFlagGiven(args, [&](std::size_t i, std::string_view flag_name, bool value_follows) {
    if (flag_name != name) return;
    at.push_back(i);
    if (value_follows) at.push_back(i + 1);
  });
  return at;
}

// Each occurrence is returned under its declared name, without dashes or value, and repeats are
// kept.
std::vector<std::string> flagNamesGiven(std::span<const std::string> args) {
  std::vector<std::string> names;
  forEachFlagGiven(
      args, [&](std::size_t, std::string_view flag_name, bool) { names.emplace_back(flag_name); });
  return names;
}

std::string usage() {
  // Pointers are sorted so that the table keeps its declaration order.
  std::vector<const FlagDecl*> sorted;
  for (const FlagDecl& f : kFlags) sorted.push_back(&f);
  std::ranges::sort(sorted, {}, &FlagDecl::name);

  const Options defaults;
  std::string out = "Usage of corvane:\n";
  for (const FlagDecl* f : sorted) {
    std::string kind, def;
    if (const auto* m = std::get_if<std::string Options::*>(&f->member)) {
      kind = " string";
      // A default is shown only when it is non-empty, non-zero or true. "mode" shows (default
      // "all") and "timeout" shows (default 120), while "retry" at 0 shows none and a Secret never
      // shows one.
      if (!(defaults.*(*m)).empty()) def = fmt::format(" (default \"{}\")", defaults.*(*m));
    } else if (const auto* m = std::get_if<std::int64_t Options::*>(&f->member)) {
      kind = " int";
      if (defaults.*(*m) != 0) def = fmt::format(" (default {})", defaults.*(*m));
    } else if (std::holds_alternative<Secret Options::*>(f->member)) {
      kind = " string";
    } else if (defaults.*std::get<bool Options::*>(f->member)) {
      def = " (default true)";
    }
    // Each flag takes two lines, for example "  -timeout int" followed by a tab-indented help line
    // ending in " (default 120)".
    out += fmt::format("  -{}{}\n    \t{}{}\n", f->name, kind, f->help, def);
  }
  return out;
}

}  // namespace corvane::cli
