// The Windows side of the platform seam: where Wine cannot stand in for a
// real file or console, the access check as a function over security
// descriptors built from SDDL and the UTF-16 stream that writes to a console;
// and what only Windows has: junctions, device names, files held open.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which they need.
#include <io.h>
#include <sddl.h>
#include <winioctl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>

#include "base/platform.h"
#include "base/platform_windows.h"

namespace corvane::platform::windows {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

struct LocalFreeDeleter {
  void operator()(void* p) const { LocalFree(p); }
};
using Descriptor = std::unique_ptr<void, LocalFreeDeleter>;

Descriptor fromSddl(const std::string& sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(sddl).c_str(), SDDL_REVISION_1,
                                                            &sd, nullptr)) {
    ADD_FAILURE() << "SDDL not taken (" << GetLastError() << "): " << sddl;
    return nullptr;
  }
  return Descriptor(sd);
}

// The owner of every case and the account that runs, unless a case says
// otherwise; a colleague on the same domain; an administrator who sets up
// a file for the task's service account.
constexpr char kOwner[] = "S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr char kColleague[] = "S-1-5-21-1004336348-1177238915-682003330-1002";
constexpr char kAdmin[] = "S-1-5-21-1004336348-1177238915-682003330-1005";
constexpr char kService[] = "S-1-5-21-1004336348-1177238915-682003330-1010";
constexpr char kEveryone[] = "S-1-1-0";
constexpr char kUsers[] = "S-1-5-32-545";

using Sid = std::unique_ptr<void, LocalFreeDeleter>;
Sid sidOf(const std::string& text) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(wide(text).c_str(), &sid)) {
    ADD_FAILURE() << "SID not taken: " << text;
  }
  return Sid(sid);
}

TEST(OtherReaders, SddlTable) {
  struct Case {
    const char* what;
    std::string dacl;  // after "O:<owner>G:<owner>"
    bool everyone;
    std::vector<std::string> sids;
    std::string owner = kOwner;    // the file's, as SDDL or a SID
    std::string account = kOwner;  // the one that runs
  };
  const std::string owner = kOwner;
  const std::string colleague = kColleague;
  const Case cases[] = {
      {"owner only", "D:P(A;;FA;;;" + owner + ")", false, {}},
      {"owner, SYSTEM and Administrators",
       "D:P(A;;FA;;;" + owner + ")(A;;FA;;;SY)(A;;FA;;;BA)",
       false,
       {}},
      {"Everyone", "D:(A;;FA;;;" + owner + ")(A;;FR;;;WD)", false, {kEveryone}},
      {"Users", "D:(A;;FA;;;" + owner + ")(A;;0x1200a9;;;BU)", false, {kUsers}},
      {"Authenticated Users", "D:(A;;FR;;;AU)", false, {"S-1-5-11"}},
      {"INTERACTIVE", "D:(A;;FR;;;IU)", false, {"S-1-5-4"}},
      {"a named user (icacls /grant colleague:R)",
       "D:(A;;FR;;;" + colleague + ")",
       false,
       {colleague}},
      {"Guests", "D:(A;;FR;;;BG)", false, {"S-1-5-32-546"}},
      {"a domain group",
       "D:(A;;FR;;;S-1-5-21-1004336348-1177238915-682003330-513)",
       false,
       {"S-1-5-21-1004336348-1177238915-682003330-513"}},
      {"deny Everyone before allow Everyone", "D:(D;;FR;;;WD)(A;;FR;;;WD)", false, {}},
      {"deny Everyone before allow a user", "D:(D;;FR;;;WD)(A;;FR;;;" + colleague + ")", false, {}},
      {"deny a user before allow the same user",
       "D:(D;;0x1;;;" + colleague + ")(A;;FA;;;" + colleague + ")",
       false,
       {}},
      {"deny after allow does not count", "D:(A;;FR;;;WD)(D;;FR;;;WD)", false, {kEveryone}},
      {"deny Users does not keep Everyone out", "D:(D;;FR;;;BU)(A;;FR;;;WD)", false, {kEveryone}},
      {"deny of writing only", "D:(D;;FW;;;WD)(A;;FR;;;WD)", false, {kEveryone}},
      {"empty DACL", "D:P", false, {}},
      {"empty DACL, not protected", "D:", false, {}},
      {"inherit-only allow for Everyone", "D:(A;OICIIO;FR;;;WD)", false, {}},
      {"inherit-only deny does not apply either",
       "D:(D;OICIIO;FR;;;WD)(A;;FR;;;WD)",
       false,
       {kEveryone}},
      {"generic read", "D:(A;;GR;;;BU)", false, {kUsers}},
      {"generic all", "D:(A;;GA;;;BU)", false, {kUsers}},
      {"read data alone", "D:(A;;0x1;;;BU)", false, {kUsers}},
      {"attributes and rights but not the data", "D:(A;;0x20080;;;WD)", false, {}},
      {"writing only", "D:(A;;FW;;;WD)", false, {}},
      {"OWNER RIGHTS and CREATOR OWNER stand for the owner",
       "D:(A;;FA;;;OW)(A;;FA;;;CO)",
       false,
       {}},
      {"each reader once, in the order of the entries",
       "D:(A;;FR;;;" + colleague + ")(A;;FR;;;WD)(A;;FA;;;" + colleague + ")",
       false,
       {colleague, kEveryone}},
      // The account that runs is the reader; the owner is judged like anyone else.
      {"an administrator's file granted to the task's account (icacls /grant svc:R)",
       "D:P(A;;FA;;;" + std::string(kAdmin) + ")(A;;FR;;;" + kService + ")",
       false,
       {kAdmin},
       kAdmin,
       kService},
      {"the same file, read by the administrator",
       "D:P(A;;FA;;;" + std::string(kAdmin) + ")(A;;FR;;;" + kService + ")",
       false,
       {kService},
       kAdmin,
       kAdmin},
      {"another owner counts though the DACL denies it",
       "D:P(D;;FA;;;" + std::string(kAdmin) + ")(A;;FR;;;" + kService + ")",
       false,
       {kAdmin},
       kAdmin,
       kService},
      {"another owner first, then the entries",
       "D:(A;;FR;;;WD)(A;;FA;;;" + std::string(kAdmin) + ")",
       false,
       {kAdmin, kEveryone},
       kAdmin,
       kService},
      {"OWNER RIGHTS with another owner: the owner alone is named",
       "D:P(A;;FA;;;OW)(A;;FR;;;" + std::string(kService) + ")",
       false,
       {kAdmin},
       kAdmin,
       kService},
      {"owned by the Administrators group (an elevated administrator made it)",
       "D:P(A;;FA;;;BA)(A;;FR;;;" + std::string(kService) + ")",
       false,
       {},
       "BA",
       kService},
      {"owned by SYSTEM",
       "D:P(A;;FA;;;SY)(A;;FR;;;" + std::string(kService) + ")",
       false,
       {},
       "SY",
       kService},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Descriptor sd = fromSddl("O:" + c.owner + "G:" + c.owner + c.dacl);
    ASSERT_NE(sd, nullptr);
    const Sid account = sidOf(c.account);
    const OtherReaders got = otherReaders(sd.get(), account.get());
    EXPECT_EQ(got.everyone, c.everyone);
    EXPECT_THAT(got.sids, ElementsAreArray(c.sids));
  }
}

// A NULL DACL grants everyone everything. Windows' "D:NO_ACCESS_CONTROL"
// makes one; Wine's parser makes an empty DACL of it instead, so it is made
// here as Windows has it: the DACL present, without an ACL.
TEST(OtherReaders, NullDaclIsEveryone) {
  SECURITY_DESCRIPTOR sd{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
  const OtherReaders got = otherReaders(&sd, sidOf(kOwner).get());
  EXPECT_TRUE(got.everyone);
  EXPECT_THAT(got.sids, IsEmpty());
}

// Entry types SDDL under Wine does not write: built byte by byte, with the
// access mask and the SID where Windows puts them.
class RawAcl {
 public:
  RawAcl() { InitializeAcl(acl(), sizeof buffer_, ACL_REVISION_DS); }
  // An object entry, with its object-type GUID when `object_type` is set.
  void object(BYTE type, ACCESS_MASK mask, const char* sid, bool object_type) {
    std::vector<BYTE> ace(sizeof(ACE_HEADER) + 8);
    put<DWORD>(ace, sizeof(ACE_HEADER), mask);
    put<DWORD>(ace, sizeof(ACE_HEADER) + 4, object_type ? ACE_OBJECT_TYPE_PRESENT : 0);
    if (object_type) ace.resize(ace.size() + sizeof(GUID), 0x5A);
    add(type, std::move(ace), sid, {});
  }
  // A callback entry (not an object one): mask, SID, then the condition's bytes.
  void callback(BYTE type, ACCESS_MASK mask, const char* sid) {
    std::vector<BYTE> ace(sizeof(ACE_HEADER) + 4);
    put<DWORD>(ace, sizeof(ACE_HEADER), mask);
    add(type, std::move(ace), sid, {'a', 'r', 't', 'x', 0, 0, 0, 0});
  }
  Descriptor descriptor() {
    auto* sd = static_cast<PSECURITY_DESCRIPTOR>(LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH));
    InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION);
    ConvertStringSidToSidW(wide(kOwner).c_str(), &owner_);
    SetSecurityDescriptorOwner(sd, owner_, FALSE);
    SetSecurityDescriptorDacl(sd, TRUE, acl(), FALSE);
    return Descriptor(sd);
  }
  ~RawAcl() { LocalFree(owner_); }

 private:
  template <class T>
  static void put(std::vector<BYTE>& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
  }
  void add(BYTE type, std::vector<BYTE> ace, const char* sid_text, std::vector<BYTE> tail) {
    PSID sid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(wide(sid_text).c_str(), &sid));
    const auto* sid_bytes = static_cast<const BYTE*>(sid);
    ace.insert(ace.end(), sid_bytes, sid_bytes + GetLengthSid(sid));
    LocalFree(sid);
    ace.insert(ace.end(), tail.begin(), tail.end());
    ace.resize((ace.size() + 3) & ~std::size_t{3});
    auto* header = reinterpret_cast<ACE_HEADER*>(ace.data());
    header->AceType = type;
    header->AceFlags = 0;
    header->AceSize = static_cast<WORD>(ace.size());
    ASSERT_TRUE(
        AddAce(acl(), ACL_REVISION_DS, MAXDWORD, ace.data(), static_cast<DWORD>(ace.size())))
        << GetLastError();
  }
  PACL acl() { return reinterpret_cast<PACL>(buffer_); }

  alignas(DWORD) BYTE buffer_[1024]{};
  PSID owner_ = nullptr;
};

TEST(OtherReaders, EveryAllowTypeCountsAndOnlyUnconditionalDenies) {
  {
    SCOPED_TRACE("object entries, with and without an object type before the SID");
    RawAcl acl;
    acl.object(ACCESS_ALLOWED_OBJECT_ACE_TYPE, FILE_GENERIC_READ, kUsers, false);
    acl.object(ACCESS_ALLOWED_OBJECT_ACE_TYPE, FILE_GENERIC_READ, kColleague, true);
    EXPECT_THAT(otherReaders(acl.descriptor().get(), sidOf(kOwner).get()).sids,
                ElementsAre(kUsers, kColleague));
  }
  {
    SCOPED_TRACE("callback entries");
    RawAcl acl;
    acl.callback(ACCESS_ALLOWED_CALLBACK_ACE_TYPE, FILE_READ_DATA, kColleague);
    acl.object(ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE, GENERIC_READ, kUsers, true);
    EXPECT_THAT(otherReaders(acl.descriptor().get(), sidOf(kOwner).get()).sids,
                ElementsAre(kColleague, kUsers));
  }
  {
    SCOPED_TRACE("a conditional deny may not apply; an object deny for the whole object does");
    RawAcl acl;
    acl.callback(ACCESS_DENIED_CALLBACK_ACE_TYPE, FILE_READ_DATA, kEveryone);
    acl.object(ACCESS_DENIED_OBJECT_ACE_TYPE, FILE_READ_DATA, kColleague, false);
    acl.object(ACCESS_DENIED_OBJECT_ACE_TYPE, FILE_READ_DATA, kUsers, true);
    acl.object(ACCESS_ALLOWED_OBJECT_ACE_TYPE, FILE_READ_DATA, kColleague, false);
    acl.object(ACCESS_ALLOWED_OBJECT_ACE_TYPE, FILE_READ_DATA, kUsers, false);
    EXPECT_THAT(otherReaders(acl.descriptor().get(), sidOf(kOwner).get()).sids,
                ElementsAre(kUsers));
  }
}

// What the console gets, piece by piece.
class Console {
 public:
  Utf16Buf::Writer writer() {
    return [this](std::wstring_view text) {
      if (fail) return false;
      pieces.emplace_back(text);
      return true;
    };
  }
  std::wstring all() const {
    std::wstring out;
    for (const auto& p : pieces) out += p;
    return out;
  }
  std::vector<std::wstring> pieces;
  bool fail = false;
};

TEST(Utf16Stream, KoreanAndEmojiArriveAsUtf16ByTheLine) {
  Console console;
  Utf16Buf buf(console.writer());
  std::ostream out(&buf);
  const std::string line = "{\n  \"name\": \"요양원() 🔐\"\n}\n";
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    out.put(line[i]);  // byte by byte, cutting every UTF-8 sequence
    if (line[i] == '\n') {
      EXPECT_EQ(console.all().back(), L'\n');
    }
  }
  EXPECT_EQ(console.all(), L"{\n  \"name\": \"요양원() 🔐\"\n");
  out.put('\n');
  EXPECT_EQ(console.all(), L"{\n  \"name\": \"요양원() \U0001F510\"\n}\n");
  EXPECT_TRUE(out.good());
}

TEST(Utf16Stream, AFlushWaitsForTheRestOfACutCharacter) {
  Console console;
  Utf16Buf buf(console.writer());
  std::ostream out(&buf);
  out << "가\xEB\x82";  // 나 cut after two of its three bytes
  out.flush();
  EXPECT_EQ(console.all(), L"가");
  out << "\x98" << std::flush;
  EXPECT_EQ(console.all(), L"가나");
}

TEST(Utf16Stream, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  Console console;
  {
    Utf16Buf buf(console.writer());
    std::ostream out(&buf);
    out << "a\xFF" << std::flush << "b\xE4";  // the last one is left for the end
  }
  EXPECT_EQ(console.all(), L"a\uFFFDb\uFFFD");
}

TEST(Utf16Stream, LongTextComesInPiecesThatKeepSurrogatePairsWhole) {
  Console console;
  Utf16Buf buf(console.writer());
  std::ostream out(&buf);
  std::string text(Utf16Buf::kMaxUnits - 1, 'a');
  for (int i = 0; i < 3000; ++i) text += "한🔐";
  text += "\n";
  out << text << std::flush;
  ASSERT_GT(console.pieces.size(), 1u);
  for (const auto& piece : console.pieces) {
    EXPECT_LE(piece.size(), Utf16Buf::kMaxUnits);
    EXPECT_FALSE(piece.back() >= 0xD800 && piece.back() <= 0xDBFF) << "half a pair at a cut";
  }
  EXPECT_EQ(console.all(), wide(text));
}

TEST(Utf16Stream, AConsoleThatRefusesFailsTheStream) {
  Console console;
  console.fail = true;
  Utf16Buf buf(console.writer());
  std::ostream out(&buf);
  out << "{\n  \"success\": true\n}\n";
  out.flush();
  EXPECT_FALSE(out.good());
}

// A program started without standard input (a service, a task with its
// handles closed): the handle and the C runtime's descriptor 0 are held on
// the null device, opened for writing, so that no file opened later becomes
// the program's input and a read fails as it did. Input is the stream the
// test runner does not need.
TEST(StandardHandles, AMissingOneIsHeldTheOtherWayRound) {
  const int saved = _dup(0);
  const HANDLE present_output = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_INPUT_HANDLE, nullptr);
  if (saved >= 0) _close(0);

  holdStandardDescriptors();
  const HANDLE held = GetStdHandle(STD_INPUT_HANDLE);
  const intptr_t crt = _get_osfhandle(0);
  char c = 0;
  DWORD n = 0;
  const bool handle_reads = held != nullptr && held != INVALID_HANDLE_VALUE &&
                            ReadFile(held, &c, 1, &n, nullptr) != FALSE;
  const int crt_read = crt != -1 && crt != -2 ? _read(0, &c, 1) : 0;
  EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), present_output) << "a present handle was replaced";

  if (saved >= 0) {
    _dup2(saved, 0);
    _close(saved);
  }
  SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(0)));

  EXPECT_NE(held, nullptr);
  EXPECT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(handle_reads);
  EXPECT_NE(crt, -1);
  EXPECT_NE(crt, -2);
  EXPECT_EQ(crt_read, -1);
}

// Another program holding the file open for writing and deleting, as an
// editor or a synchronising client may.
TEST(InputFileSharing, AFileOpenElsewhereIsRead) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / L"corvane-공유-password.txt";
  ASSERT_TRUE(writeOwnerOnlyFile(utf8Path(path), "pw\r\n"));
  HANDLE other = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE) << GetLastError();
  auto text = readFile(utf8Path(path));
  CloseHandle(other);
  std::filesystem::remove(path);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "pw\r\n");
}

// A junction (mklink /J), which the walk of certificate folders must not
// enter: libstdc++ reports it as a plain directory.
TEST(Links, AJunctionIsALink) {
  const std::filesystem::path base = std::filesystem::temp_directory_path() / L"corvane-연결";
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base / L"target");
  std::filesystem::create_directories(base / L"junction");
  struct Cleanup {
    std::filesystem::path p;
    ~Cleanup() {
      std::error_code ec;
      RemoveDirectoryW((p / L"junction").c_str());
      std::filesystem::remove_all(p, ec);
    }
  } cleanup{base};

  // REPARSE_DATA_BUFFER for a mount point: the NT path of the target, then
  // the name to print.
  const std::wstring target = L"\\??\\" + (base / L"target").wstring();
  const std::wstring print = (base / L"target").wstring();
  std::vector<BYTE> buffer(8 + 8 + (target.size() + print.size() + 2) * sizeof(wchar_t));
  auto put16 = [&](std::size_t at, std::size_t v) {
    const WORD w = static_cast<WORD>(v);
    std::memcpy(buffer.data() + at, &w, 2);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  put16(4, buffer.size() - 8);
  put16(8, 0);
  put16(10, target.size() * sizeof(wchar_t));
  put16(12, (target.size() + 1) * sizeof(wchar_t));
  put16(14, print.size() * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16, target.c_str(), (target.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (target.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  HANDLE dir = CreateFileW((base / L"junction").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(dir, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD returned = 0;
  const BOOL made =
      DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, buffer.data(),
                      static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  const DWORD error = GetLastError();
  CloseHandle(dir);
  if (!made) GTEST_SKIP() << "no junctions here (" << error << ")";
  EXPECT_TRUE(isLink(base / L"junction"));
  EXPECT_FALSE(isLink(base / L"target"));
  // nor a place for a document
  const std::string junction = utf8Path(base / L"junction");
  auto refused = requireRegularFileOrNone(junction);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), junction + ": 일반 파일이 아님 (재분석 지점: 링크)");
}

// The names Windows keeps for devices, in every folder and whatever follows
// them: a document written there would be gone (NUL) or land on a device.
TEST(ReplaceTarget, DeviceNamesAreRefused) {
  std::string folder = utf8Path(std::filesystem::temp_directory_path());
  if (folder.ends_with('\\')) folder.pop_back();
  for (const std::string& path :
       {std::string("NUL"), std::string("nul"), std::string("con"), folder + "\\NUL",
        folder + "\\NUL.txt", folder + "\\nul.tar.gz", folder + "/Aux ",
        folder + "\\CON:", folder + "\\COM1", folder + "\\lpt9.log", folder + "\\CONOUT$",
        folder + "\\COM\u00b9.json", std::string("C:nul"), std::string("\\\\.\\NUL"),
        std::string("\\\\.\\pipe\\corvane"), std::string("\\\\?\\GLOBALROOT\\Device\\Null")}) {
    SCOPED_TRACE(path);
    auto refused = requireRegularFileOrNone(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), path + ": 일반 파일이 아님 (장치 이름)");
    EXPECT_FALSE(checkReplaceable(path));
  }
  // names that only begin like one
  for (const std::string& path :
       {folder + "\\NULL.json", folder + "\\nul_x.json", folder + "\\COM10.json",
        folder + "\\console.txt", folder + "\\CON-list.txt",
        "\\\\?\\" + folder + "\\nightly.json"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(requireRegularFileOrNone(path));
  }
}

// A read-only target: MoveFileExW refuses it however long it is tried, so the
// run is refused beforehand; once writable it is replaced as any other.
TEST(ReplaceTarget, ReadOnlyTargetIsFoundBeforehand) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / L"corvane-읽기 전용";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path target = folder / L"결과.json";
  struct Cleanup {
    std::filesystem::path folder, target;
    ~Cleanup() {
      SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  } cleanup{folder, target};
  ASSERT_TRUE(writeOwnerOnlyFile(utf8Path(target), "last night"));
  ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY)) << GetLastError();

  auto checked = checkReplaceable(utf8Path(target));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text(), utf8Path(target) + ": 읽기 전용 파일이라 바꿀 수 없음");
  EXPECT_EQ(readFile(utf8Path(target)).value_or("?"), "last night");

  ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL)) << GetLastError();
  EXPECT_TRUE(checkReplaceable(utf8Path(target)));
  ASSERT_TRUE(replaceFileWhole(utf8Path(target), "tonight"));
  EXPECT_EQ(readFile(utf8Path(target)).value_or("?"), "tonight");
}

// Another program reading the target without FILE_SHARE_DELETE (a viewer, a
// virus scanner) keeps the move from replacing it.
TEST(ReplaceTarget, TargetHeldOpenByAReader) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / L"corvane-열린 결과";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  struct Cleanup {
    std::filesystem::path p;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(p, ec);
    }
  } cleanup{folder};
  const std::filesystem::path target = folder / L"nightly.json";
  ASSERT_TRUE(writeOwnerOnlyFile(utf8Path(target), "last night"));
  auto openReader = [&] {
    return CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };

  // Held through every try: the complete document stays beside the target.
  HANDLE reader = openReader();
  ASSERT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
  auto replaced = replaceFileWhole(utf8Path(target), "tonight");
  CloseHandle(reader);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().error.text(), "rename " + utf8Path(target) + ": Permission denied");
  const std::string kept = replaced.error().kept;
  EXPECT_EQ(kept, utf8Path(target) + ".unsaved");
  EXPECT_EQ(readFile(kept).value_or("?"), "tonight");
  EXPECT_EQ(readFile(utf8Path(target)).value_or("?"), "last night");
  std::filesystem::remove(fsPath(kept));

  // Let go while the move is tried again: it goes through.
  reader = openReader();
  ASSERT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
  HANDLE releaser = CreateThread(
      nullptr, 0,
      [](void* h) -> DWORD {
        Sleep(300);
        CloseHandle(static_cast<HANDLE>(h));
        return 0;
      },
      reader, 0, nullptr);
  ASSERT_NE(releaser, nullptr);
  auto second = replaceFileWhole(utf8Path(target), "tonight");
  WaitForSingleObject(releaser, INFINITE);
  CloseHandle(releaser);
  ASSERT_TRUE(second) << second.error().error.text();
  EXPECT_EQ(readFile(utf8Path(target)).value_or("?"), "tonight");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace corvane::platform::windows
