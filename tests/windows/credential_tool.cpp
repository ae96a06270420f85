// credential-tool write TARGET HEX: stores the bytes HEX as the generic
// credential TARGET the way `cmdkey /generic:TARGET /user:corvane /pass:...`
// does (enterprise persistence, a user name, the blob as given);
// credential-tool read TARGET: prints the stored blob as hex, exit 3 when
// there is none. The Windows stage uses it to make entries as cmdkey and the
// release before wrote them, and to look at what -save-password wrote.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <wincred.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int usage() {
  std::fprintf(stderr, "usage: credential-tool write TARGET HEX | read TARGET\n");
  return 2;
}

bool fromHex(const std::wstring& hex, std::vector<BYTE>& out) {
  if (hex.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    if (std::swscanf(hex.substr(i, 2).c_str(), L"%2x", &value) != 1) return false;
    out.push_back(static_cast<BYTE>(value));
  }
  return true;
}

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3) return usage();
  const std::wstring command = argv[1];
  std::wstring target = argv[2];
  if (command == L"write" && argc == 4) {
    std::vector<BYTE> blob;
    if (!fromHex(argv[3], blob)) return usage();
    std::wstring user = L"corvane";
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
    cred.CredentialBlob = blob.data();
    cred.Persist = CRED_PERSIST_ENTERPRISE;
    cred.UserName = user.data();
    if (!CredWriteW(&cred, 0)) {
      std::fprintf(stderr, "CredWriteW: %lu\n", GetLastError());
      return 1;
    }
    return 0;
  }
  if (command == L"read" && argc == 3) {
    PCREDENTIALW found = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found)) {
      const DWORD error = GetLastError();
      if (error == ERROR_NOT_FOUND) return 3;
      std::fprintf(stderr, "CredReadW: %lu\n", error);
      return 1;
    }
    for (DWORD i = 0; i < found->CredentialBlobSize; ++i) {
      std::printf("%02x", found->CredentialBlob[i]);
    }
    std::printf("\n");
    CredFree(found);
    return 0;
  }
  return usage();
}
