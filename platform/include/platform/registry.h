// The registry: keys holding values (text, 32-bit numbers, bytes) under the
// roots HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
//
// It lives in one file, named by the environment variable OMBRIX_REGISTRY
// (default $HOME/.config/ombrix/registry).  Every call reads the file when
// another process has changed it, and every change is written back at once
// (to a temporary file renamed over the old one) under an exclusive lock, so
// processes sharing the file see each other's changes.  Key and value names
// compare without regard to case, as on Windows; keys are separated by
// backslashes.  Sizes are in bytes; text values hold wchar_t characters.
// HKEY_LOCAL_MACHINE\HARDWARE\DESCRIPTION\System\CentralProcessor\0 describes
// this machine's processor (ProcessorNameString, VendorIdentifier, ~MHz); the
// HARDWARE key is rebuilt on every load and never stored.
#pragma once

#include <string>

#include "platform/wintypes.h"

using LSTATUS = LONG;
using REGSAM = DWORD;
using PHKEY = HKEY*;

inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000000u)));
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000001u)));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000002u)));
inline const HKEY HKEY_USERS = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000003u)));

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights (accepted; every open key may read and write).
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// All calls answer ERROR_SUCCESS or a Win32 error code:
// ERROR_FILE_NOT_FOUND (no such key or value), ERROR_INVALID_HANDLE,
// ERROR_INVALID_PARAMETER, ERROR_MORE_DATA (buffer too small; the needed size
// is stored), ERROR_NO_MORE_ITEMS (end of an enumeration), ERROR_KEY_DELETED
// (the open key was deleted meanwhile), ERROR_ACCESS_DENIED (RegDeleteKeyW on
// a key with sub-keys), ERROR_CANTREAD / ERROR_CANTWRITE (the file).
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                        LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegCloseKey(HKEY key);
// A null or empty name is the key's default value.
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
// With a null data pointer only the type and size are answered.  A short
// buffer gives ERROR_MORE_DATA with *size set to the size needed.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);
// Deletes a key that has no sub-keys.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
// Deletes a key with all its sub-keys (null sub-key: empties the key itself).
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);
// Sub-keys in name order; *nameSize is in characters (the terminator not
// counted on return).
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved, LPWSTR keyClass,
                      LPDWORD classSize, FILETIME* lastWrite);
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength,
                         LPDWORD maxValueLength, LPDWORD securityDescriptor, FILETIME* lastWrite);

namespace platform {

// Convenience for code of this layer: a text value, or false.
bool RegistryReadString(HKEY root, const std::wstring& subKey, const std::wstring& valueName, std::wstring* value);
bool RegistryWriteString(HKEY root, const std::wstring& subKey, const std::wstring& valueName, const std::wstring& value);

}  // namespace platform
