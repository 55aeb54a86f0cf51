/*
 * Reads a file's discretionary access list through the Win32 security API and compares it with the
 * form a private file has here: protected, with allow entries for the current user, the system and
 * the administrators, in that order. ReadAccessList turns the entries into SID text, and both
 * checks compare that text with CurrentUserSid and two constants.
 */
#include "support/access_list.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

namespace tw::testing {
namespace {

std::string sidText(PSID sid) {
  LPSTR text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return "?";
  std::string out = text;
  LocalFree(text);
  return out;
}

}  // namespace

AccessList ReadAccessList(const std::filesystem::path& p) {
  AccessList out;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return out;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  out.is_protected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // Entries of other types have another layout or meaning, so they are passed over and do not
    // show in trustees.
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    out.trustees.push_back(sidText(&allowed->SidStart));
  }
  // dacl points into sd, so this one call frees both and must come after the loop.
  LocalFree(sd);
  out.ok = true;
  return out;
}

std::string CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "?";
  // The first call has no buffer and serves only to learn the size.
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  bool ok = GetTokenInformation(token, TokenUser, buf.data(), size, &size);
  CloseHandle(token);
  return ok ? sidText(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid) : "?";
}

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool HasPrivateAccessList(const std::filesystem::path& p) {
  AccessList acl = ReadAccessList(p);
  return acl.ok && acl.is_protected &&
         acl.trustees == std::vector<std::string>{CurrentUserSid(), kSystemSid, kAdministratorsSid};
}

void ExpectPrivateAccessList(const std::filesystem::path& p) {
  AccessList acl = ReadAccessList(p);
  ASSERT_TRUE(acl.ok) << "no access list read from " << p;
  // Reading comes first, so a failed read fails the test under wine too.
  if (RunningUnderWine()) {
    GTEST_SKIP() << "wine accepts access lists but keeps none (it reads back one made from the "
                    "POSIX mode): "
                 << p;
  }
  EXPECT_TRUE(acl.is_protected) << p;
  EXPECT_EQ(acl.trustees,
            (std::vector<std::string>{CurrentUserSid(), kSystemSid, kAdministratorsSid}))
      << p;
}

}  // namespace tw::testing
