/*
 * Tests the platform layer's file, credential, time and certificate-root helpers. Paths carry
 * Korean text and parentheses, and are converted between UTF-8 strings and std::filesystem paths
 * through fsPath and utf8Path. The KoreanDir fixture gives each test a fresh folder named after it
 * and removes it afterwards. Results are expected-like values whose error() carries text();
 * replaceFileWhole's error adds the path of any document kept beside the target. Checks that rest
 * on Unix mode bits are skipped when CORVANE_TEST_UNDER_WINE is set.
 */
#include "base/platform.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

// The seam's cases, run on every build: natively on Linux and, cross-built,
// under Wine for Windows.
namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

// A directory whose name holds Korean text and parentheses, like an NPKI
// subject folder; removed afterwards.
class KoreanDir : public ::testing::Test {
 protected:
  // The folder name includes the test's name, so tests never share a folder.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           fsPath(std::string("corvane-요양원()0012345678901234,ou=테스트-") + info->name());
    // Clears anything left at this name by an earlier run before creating it afresh.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // The error_code overload keeps a failed removal from throwing out of TearDown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Joins through fsPath and converts back, so every path the tests handle is a UTF-8 std::string.
  std::string file(std::string_view name) const { return utf8Path(dir_ / fsPath(name)); }

  fs::path dir_;
};

TEST_F(KoreanDir, PathsRoundTripThroughUtf8) {
  const std::string path = file("signCert.der");
  EXPECT_EQ(utf8Path(fsPath(path)), path);
  EXPECT_NE(path.find("요양원()0012345678901234"), std::string::npos);
}

TEST_F(KoreanDir, OwnerOnlyFileIsWrittenAndReadByteForByte) {
  const std::string path = file("응답.xml");
  using namespace std::string_literals;
  // The s suffix keeps the NUL and the bytes after it; built from a plain literal, the string
  // would stop at the NUL.
  const std::string bytes = "<Root>\r\n수급자\0끝"s;
  ASSERT_TRUE(writeOwnerOnlyFile(path, bytes));
  EXPECT_TRUE(fs::exists(dir_ / fsPath("응답.xml")));

  auto all = readFile(path);
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(*all, bytes);  // byte for byte: no line-end translation, the NUL kept
  // With a limit of 6, only the first six bytes are returned.
  auto head = readFile(path, 6);
  ASSERT_TRUE(head);
  EXPECT_EQ(*head, "<Root>");
}

TEST_F(KoreanDir, OwnerOnlyFileIsNotReadableByOthers) {
  // Under Wine the group shares the owner's rights, so the OwnerOnly verdict cannot hold there.
  if (environment("CORVANE_TEST_UNDER_WINE")) {
    GTEST_SKIP() << "Wine keeps a file's rights as Unix mode bits, which give the owner's "
                    "group the owner's rights";
  }
  const std::string path = file("응답.xml");
  ASSERT_TRUE(writeOwnerOnlyFile(path, "<Root/>"));
  auto opened = InputFile::open(path);
  ASSERT_TRUE(opened);
  auto check = opened->readableByOthers();
  ASSERT_TRUE(check) << check.error().text();
  EXPECT_EQ(check->verdict, ReaderCheck::Verdict::OwnerOnly) << check->detail;
}

// A capture's folder: made once, never taken over, its files the owner's alone.
TEST_F(KoreanDir, OwnerOnlyFolderIsMadeOnceAndKeepsItsFilesPrivate) {
  // A second call on the same folder fails, and a folder whose parent is missing is not created.
  const std::string folder = file("캡처 (야간)");
  ASSERT_TRUE(createOwnerOnlyDirectory(folder));
  EXPECT_TRUE(fs::is_directory(fsPath(folder)));
  EXPECT_FALSE(createOwnerOnlyDirectory(folder)) << "made twice";
  EXPECT_FALSE(createOwnerOnlyDirectory(file("없는 폴더/캡처"))) << "made without its parent";
  const std::string inside = utf8Path(fsPath(folder) / fsPath("0001-로그인.txt"));
  ASSERT_TRUE(writeOwnerOnlyFile(inside, "exchange"));
  if (environment("CORVANE_TEST_UNDER_WINE")) return;  // rights kept as Unix mode bits there
  // All group and others permission bits must be clear on the folder itself.
  EXPECT_EQ(
      fs::status(fsPath(folder)).permissions() & (fs::perms::group_all | fs::perms::others_all),
      fs::perms::none);
  auto opened = InputFile::open(inside);
  ASSERT_TRUE(opened);
  auto check = opened->readableByOthers();
  ASSERT_TRUE(check) << check.error().text();
  EXPECT_EQ(check->verdict, ReaderCheck::Verdict::OwnerOnly) << check->detail;
}

TEST_F(KoreanDir, OwnerOnlyFileReplacesWhatWasThere) {
  const std::string path = file("beneficiaries_list_response.xml");
  ASSERT_TRUE(writeOwnerOnlyFile(path, "a much longer earlier answer"));
  // The shorter second write must leave none of the longer first content's tail behind.
  ASSERT_TRUE(writeOwnerOnlyFile(path, "short"));
  EXPECT_EQ(readFile(path).value_or("?"), "short");
}

TEST_F(KoreanDir, InputFileReadsInPiecesUntilTheEnd) {
  const std::string path = file("signPri.key");
  ASSERT_TRUE(writeOwnerOnlyFile(path, "0123456789"));
  auto in = InputFile::open(path);
  ASSERT_TRUE(in);
  std::string got;
  char buf[4];
  // A 4-byte buffer needs at least three reads for 10 bytes, then a read of 0 marks the end. The
  // guard stops a read that never returns 0 from looping forever.
  for (int guard = 0; guard < 10; ++guard) {
    auto n = in->read(buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "0123456789");
}

TEST_F(KoreanDir, MissingFileNamesItsPath) {
  const std::string path = file("없음.der");
  auto r = readFile(path);
  ASSERT_FALSE(r);
  // Worded alike on every system, so that a failure document is too.
  EXPECT_EQ(r.error().text(), "open " + path + ": No such file or directory");
}

TEST_F(KoreanDir, DirectoryWhereAFileIsExpectedIsNamedSo) {
  const std::string path = file("signCert.der");
  fs::create_directories(fsPath(path));
  // Both the whole-file read and the limited read report a directory the same way.
  for (auto r : {readFile(path), readFile(path, 16)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "read " + path + ": Is a directory");
  }
}

TEST_F(KoreanDir, LinksAreToldFromFolders) {
  fs::create_directories(dir_ / "folder");
  ASSERT_TRUE(writeOwnerOnlyFile(file("file"), "x"));
  EXPECT_FALSE(isLink(dir_ / "folder"));
  EXPECT_FALSE(isLink(dir_ / "file"));
  // A missing path is simply not a link, rather than an error.
  EXPECT_FALSE(isLink(dir_ / "missing"));
  std::error_code ec;
  fs::create_directory_symlink(dir_ / "folder", dir_ / "link", ec);
  // Creating a directory symlink can be refused by the system or for the user, so the test is
  // skipped then.
  if (ec) GTEST_SKIP() << "no directory symlinks here: " << ec.message();
  EXPECT_TRUE(isLink(dir_ / "link"));
}

TEST_F(KoreanDir, WhoElseMayReadFollowsTheModeBits) {
  if (environment("CORVANE_TEST_UNDER_WINE")) {
    GTEST_SKIP() << "mode bits are the Linux side; Windows is judged by its DACL (tests/windows)";
  }
  struct Case {
    fs::perms mode;
    bool others;
  };
  // Only a read bit for group or others gives Others; 0620 lets the group write but not read, so
  // it stays OwnerOnly.
  const Case cases[] = {
      {fs::perms{0600}, false}, {fs::perms{0400}, false},
      {fs::perms{0700}, false}, {fs::perms{0620}, false},  // the group may write, not read
      {fs::perms{0640}, true},  {fs::perms{0644}, true},
      {fs::perms{0604}, true},  {fs::perms{0660}, true},
  };
  const std::string path = file("password.txt");
  ASSERT_TRUE(writeOwnerOnlyFile(path, "pw\n"));
  for (const Case& c : cases) {
    const auto mode = static_cast<unsigned>(c.mode);
    SCOPED_TRACE(fmt::format("{:04o}", mode));
    // Replaces the whole mode on each pass, and the file is opened again so the check sees the new
    // bits.
    fs::permissions(fsPath(path), c.mode, fs::perm_options::replace);
    auto opened = InputFile::open(path);
    ASSERT_TRUE(opened) << opened.error().text();
    auto check = opened->readableByOthers();
    ASSERT_TRUE(check) << check.error().text();
    if (c.others) {
      EXPECT_EQ(check->verdict, ReaderCheck::Verdict::Others);
      // The detail shows the mode as four octal digits, so 0640 gives the text with "0640" in it.
      EXPECT_EQ(check->detail, fmt::format("권한 {:04o}, chmod 600 권장", mode));
    } else {
      EXPECT_EQ(check->verdict, ReaderCheck::Verdict::OwnerOnly) << check->detail;
    }
  }
}

// What cmdkey, the Credential Manager and -save-password write (UTF-16LE), and
// what the release before wrote (UTF-8), told apart.
TEST(CredentialBlob, UnicodeAndEarlierEntriesGiveThePassword) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string blob;
    std::string password;
  };
  const auto utf16le = [](std::u16string_view text) {
    std::string out;
    // Each char16_t becomes its low byte then its high byte, so 'M' (0x004D) gives "M\0". The
    // emoji is already two surrogate units in the u-string, giving four bytes.
    for (char16_t c : text) out += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return out;
  };
  // Decoding must tell UTF-16LE blobs from older UTF-8 ones in either size parity. A trailing
  // two-byte NUL terminator is dropped, and an empty blob gives an empty password.
  const Case cases[] = {
      {"cmdkey: UTF-16LE", utf16le(u"MyPassw0rd!"), "MyPassw0rd!"},
      {"UTF-16LE with Hangul and ASCII", utf16le(u"비밀Pw1!"), "비밀Pw1!"},
      {"UTF-16LE of Hangul only: no NUL byte, not UTF-8", utf16le(u"한국"), "한국"},
      {"UTF-16LE outside the basic plane", utf16le(u"pw\U0001F600"), "pw\U0001F600"},
      {"earlier release: UTF-8, odd size", "MyPassw0rd!", "MyPassw0rd!"},
      {"earlier release: UTF-8, even size", "MyPassw0rd", "MyPassw0rd"},
      {"earlier release: UTF-8 with Hangul", "비밀Pw1!", "비밀Pw1!"},
      {"earlier release: bytes that are no UTF-8, odd size", "pw\xBF\xE4\xBE", "pw\xBF\xE4\xBE"},
      {"nothing stored in it", "", ""},
      {"UTF-16LE with its terminator", utf16le(u"MyPassw0rd!") + "\0\0"s, "MyPassw0rd!"},
      {"UTF-16LE of Hangul only with its terminator", utf16le(u"한국") + "\0\0"s, "한국"},
      {"a terminator alone", "\0\0"s, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = decodeCredentialBlob(c.blob);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(std::string(got->view()), c.password);
  }
  // Each of these has NUL bytes yet is no well-formed UTF-16LE text: a NUL unit inside, extra
  // terminators, only NULs, a lone 0xD800 surrogate, or an odd length. All are refused with the
  // same message.
  for (const std::string& blob :
       {"p\0w"s, "p\0w\0\0\0\0\0"s, "p\0\0\0w\0"s, "\0\0\0\0"s, "\x00\xD8p\0"s, "p\0w\0\0"s}) {
    SCOPED_TRACE(testing::PrintToString(blob));
    auto got = decodeCredentialBlob(blob);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "저장된 자격 증명이 UTF-16LE 텍스트가 아님");
  }
}

TEST(LocalTime, FieldsAreTheInstantMovedByTheZoneOffset) {
  using namespace std::chrono;
  for (std::time_t t : {std::time_t{0}, std::time_t{1741151229}, std::time_t{1719792000},
                        std::time_t{4102444799}}) {
    const LocalTime lt = localTime(t);
    const auto ymd =
        year(lt.year) / month(static_cast<unsigned>(lt.month)) / day(static_cast<unsigned>(lt.day));
    ASSERT_TRUE(ymd.ok()) << t;
    const sys_seconds as_utc =
        sys_days(ymd) + hours(lt.hour) + minutes(lt.minute) + seconds(lt.second);
    // Reading the fields as UTC and subtracting the offset must give back t. With an offset of
    // 32400, the fields would read nine hours ahead of UTC.
    EXPECT_EQ(as_utc.time_since_epoch().count() - lt.utcOffsetSeconds, t) << t;
    // No zone is further than 14 hours from UTC.
    EXPECT_LE(std::abs(lt.utcOffsetSeconds), 14 * 3600) << t;
  }
}

TEST(CertificateRoots, EveryDefaultRootIsAnNpkiFolder) {
  // An empty list of roots passes this loop.
  for (const std::string& root : defaultCertificateRoots()) {
    EXPECT_EQ(fsPath(root).filename(), fs::path("NPKI")) << root;
  }
}

}  // namespace
}  // namespace corvane::platform

namespace corvane::platform {
namespace {

// ---- Unattended runs.

TEST_F(KoreanDir, FileReplacedWholeLeavesNothingBeside) {
  const std::string path = file("결과.json");
  ASSERT_TRUE(writeOwnerOnlyFile(path, "last night's much longer document"));
  // A second name for last night's file: a rename gives the target a new
  // file, so this one keeps the old content; a rewrite in place would not.
  std::error_code linked;
  fs::create_hard_link(fsPath(path), dir_ / fsPath("어제.json"), linked);
  ASSERT_TRUE(replaceFileWhole(path, "{}\n"));
  EXPECT_EQ(readFile(path).value_or("?"), "{}\n");
  // An empty error_code means the hard link exists, so the old content must survive under the
  // second name.
  if (!linked) {
    EXPECT_EQ(readFile(file("어제.json")).value_or("?"), "last night's much longer document");
  } else {
    std::cout << "no hard links here (" << linked.message() << "): the rename is not shown\n";
  }
  ASSERT_TRUE(replaceFileWhole(file("새 파일.json"), "new"));
  EXPECT_EQ(readFile(file("새 파일.json")).value_or("?"), "new");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  // Results with the link: the target, the link and the new file. Without the link, two. Either
  // way no temporary file remains.
  EXPECT_EQ(entries, linked ? 2 : 3);
  // The replacement must be owner-only even though the old file was replaced by rename.
  if (!environment("CORVANE_TEST_UNDER_WINE")) {
    auto opened = InputFile::open(path);
    ASSERT_TRUE(opened);
    auto check = opened->readableByOthers();
    ASSERT_TRUE(check) << check.error().text();
    EXPECT_EQ(check->verdict, ReaderCheck::Verdict::OwnerOnly) << check->detail;
  }
}

TEST_F(KoreanDir, WhereADocumentCannotGoIsFoundBeforehand) {
  fs::create_directories(dir_ / fsPath("폴더.json"));
  struct Case {
    std::string path;
    std::string refusal;  // empty: usable
  };
  const Case cases[] = {
      {file("결과.json"), ""},
      {file("없는 폴더/결과.json"),
       file("없는 폴더/결과.json") + ": 폴더가 없음 (" + file("없는 폴더") + ")"},
      {file("폴더.json"), file("폴더.json") + ": 일반 파일이 아님 (디렉터리)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A usable path gives a value; each refusal names the path and the reason, in the exact text
    // expected.
    auto checked = checkReplaceable(c.path);
    EXPECT_EQ(checked.has_value(), c.refusal.empty());
    if (!checked) {
      EXPECT_EQ(checked.error().text(), c.refusal);
    }
  }
  // the usable case's file and the folder, nothing left beside them
  ASSERT_TRUE(replaceFileWhole(file("결과.json"), "x"));
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  // The replaced file and the folder are the only entries.
  EXPECT_EQ(entries, 2);
  EXPECT_TRUE(fs::is_directory(dir_ / fsPath("폴더.json")));
}

// A folder that takes no file: nothing was written, so nothing is kept, and
// the failure names the target, not the temporary file tried.
TEST_F(KoreanDir, DocumentThatCannotBeWrittenIsNotKept) {
  auto replaced = replaceFileWhole(file("없는 폴더/결과.json"), "x");
  ASSERT_FALSE(replaced);
  // Nothing could be written, so kept is empty and the error names the target and the missing
  // folder.
  EXPECT_EQ(replaced.error().kept, "");
  EXPECT_EQ(replaced.error().error.text(),
            file("없는 폴더/결과.json") + ": 폴더가 없음 (" + file("없는 폴더") + ")");
}

// A folder where a document was once written, now in the target's place when
// the run ends: the complete document is kept beside it under one name, which
// the next such document takes over; no temporary file is left.
TEST_F(KoreanDir, DocumentIsKeptWhenTheTargetBecameAFolder) {
  const std::string path = file("결과.json");
  fs::create_directories(fsPath(path));
  // The second run reuses the same .unsaved name instead of adding another file, so the folder
  // count stays at two.
  for (const char* document : {"tonight", "tomorrow night"}) {
    SCOPED_TRACE(document);
    auto replaced = replaceFileWhole(path, document);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().error.text(), path + ": 일반 파일이 아님 (디렉터리)");
    EXPECT_EQ(replaced.error().kept, path + ".unsaved");
    EXPECT_EQ(unsavedName(path), path + ".unsaved");
    EXPECT_EQ(readFile(replaced.error().kept).value_or("?"), document);
    EXPECT_TRUE(fs::is_directory(fsPath(path)));
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 2);
  }
  // Where even that name is taken by something else, nothing is left at all.
  const std::string kept = path + ".unsaved";
  fs::remove(fsPath(kept));
  // With a folder at the .unsaved name, nothing is kept, and the two folders are the only entries.
  fs::create_directories(fsPath(kept));
  auto replaced = replaceFileWhole(path, "the night after");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().kept, "");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 2);
}

TEST_F(KoreanDir, LogIsAppendedNeverTruncated) {
  const std::string path = file("실행 로그.txt");
  for (const char* line : {"첫째 줄\n", "둘째 줄\n"}) {
    // Each pass opens the file anew; the second line must follow the first, not replace it.
    auto out = openAppending(path);
    ASSERT_TRUE(out) << out.error().text();
    **out << line;
  }
  EXPECT_EQ(readFile(path).value_or("?"), "첫째 줄\n둘째 줄\n");
  EXPECT_FALSE(openAppending(file("없는 폴더/로그.txt")));
  // A path that is a directory cannot be opened for appending, just as one in a missing folder
  // cannot.
  EXPECT_FALSE(openAppending(utf8Path(dir_)));
}

// What the store holds under `target`: its text, "(none)" or "(error)".
std::string stored(const std::string& target) {
  // readCredential distinguishes a failure (no value) from an absent entry (an empty inner value).
  auto got = readCredential(target);
  if (!got) return "(error)";
  if (!*got) return "(none)";
  return std::string((*got)->view());
}

TEST(CredentialStore, StoresReadsAndForgets) {
  const std::string target = "corvane-test:CN=요양원(),OU=테스트:0a1b";
  // Without a credential store, writing, reading and deleting all fail.
  if (!hasCredentialStore()) {
    EXPECT_FALSE(writeCredential(target, Secret("secret")));
    EXPECT_FALSE(readCredential(target));
    EXPECT_FALSE(deleteCredential(target));
    return;
  }
  (void)deleteCredential(target);
  EXPECT_EQ(stored(target), "(none)");
  ASSERT_TRUE(writeCredential(target, Secret("비밀 password 1")));
  ASSERT_TRUE(writeCredential(target, Secret("비밀 password 2")));  // replaces
  EXPECT_EQ(stored(target), "비밀 password 2");
  EXPECT_EQ(stored(target + "-other"), "(none)");
  // The value_or defaults are the opposite of the expected values, so an error fails the check.
  // The first delete finds the entry and the second finds nothing.
  EXPECT_EQ(deleteCredential(target).value_or(false), true);
  EXPECT_EQ(deleteCredential(target).value_or(true), false);
  EXPECT_EQ(stored(target), "(none)");
}

}  // namespace
}  // namespace corvane::platform
