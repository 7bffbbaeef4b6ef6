/*
 * Exercises the registry calls on top of a store kept in an ordinary file. Each test first makes a
 * ScopedRegistryFile, and what the calls write and read then goes through the file its path()
 * names, so tests can also damage that file, age it or search its text. Reg* functions and the
 * platform::Registry* string helpers are mixed freely, since both act on the same store. RunHelper
 * starts a second program to show that changes pass between processes. ReadText and SetText keep
 * the text and terminator handling in one place.
 */
#include <gtest/gtest.h>

#include <platform/registry.h>

#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

// Asks for the size first and then for the data, so the text may have any length. An absent value
// gives "<missing>", which keeps it apart from an empty one.
std::wstring ReadText(HKEY key, const wchar_t* name)
{
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return L"<missing>";
  std::wstring text(size / sizeof(wchar_t), L'\0');
  RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size);
  // The stored size counts the terminator, which would otherwise end up inside the string. One NUL
  // at most is removed, and text stored without one is left whole.
  if (!text.empty() && text.back() == L'\0')
    text.pop_back();
  return text;
}

// Registry sizes are in bytes and include the NUL, hence size() + 1 characters times the character
// size.
LSTATUS SetText(HKEY key, const wchar_t* name, const std::wstring& text)
{
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

TEST(Registry, CreateSetQueryWithBufferRules)
{
  ScopedRegistryFile file;
  HKEY key = nullptr;
  DWORD disposition = 0;
  // One call creates the whole path, with the levels in between.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Drumlin\\Lumaview\\General", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(SetText(key, L"RootPath", L"C:\\Lumaview"), ERROR_SUCCESS);
  const DWORD number = 0xCAFE;
  ASSERT_EQ(RegSetValueExW(key, L"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);

  // Size query with a null buffer, then a short buffer, then a fitting one.
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(key, L"rootpath", nullptr, &type, nullptr, &size), ERROR_SUCCESS);  // any case
  EXPECT_EQ(type, REG_SZ);
  // "C:\Lumaview" is 11 characters, plus the terminator.
  EXPECT_EQ(size, 12 * sizeof(wchar_t));
  wchar_t small[4];
  // The size argument goes in as the room available and comes back as the bytes needed or stored,
  // so it must be set before a call that passes a buffer.
  DWORD smallSize = sizeof small;
  EXPECT_EQ(RegQueryValueExW(key, L"RootPath", nullptr, &type, reinterpret_cast<LPBYTE>(small), &smallSize),
            static_cast<LSTATUS>(ERROR_MORE_DATA));
  // Even the failing call reports the full size, which lets a caller allocate and try again.
  EXPECT_EQ(smallSize, size);
  EXPECT_EQ(ReadText(key, L"RootPath"), L"C:\\Lumaview");

  DWORD got = 0, gotSize = sizeof got;
  ASSERT_EQ(RegQueryValueExW(key, L"COUNT", nullptr, &type, reinterpret_cast<LPBYTE>(&got), &gotSize), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(got, 0xCAFEu);
  EXPECT_EQ(RegQueryValueExW(key, L"Absent", nullptr, &type, nullptr, &size), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A handle that was already closed must be recognised and refused.
  EXPECT_EQ(RegCloseKey(key), static_cast<LSTATUS>(ERROR_INVALID_HANDLE));

  // Opening with another spelling finds the same key; a missing one is not found.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software\\DRUMLIN\\lumaview\\general", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(ReadText(key, L"RootPath"), L"C:\\Lumaview");
  RegCloseKey(key);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Nothing", 0, KEY_READ, &key),
            static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Drumlin", 0, KEY_READ, &key),
            static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND))
      << "roots are separate";
}

TEST(Registry, EnumerateAndDelete)
{
  ScopedRegistryFile file;
  HKEY root = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Test", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr),
            ERROR_SUCCESS);
  // "gamma\deep" creates gamma on the way, so root gets three direct sub-keys and one deeper key.
  for (const wchar_t* name : {L"beta", L"Alpha", L"gamma\\deep"}) {
    HKEY child = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr), ERROR_SUCCESS);
    // Closing gives up the handle; the key itself stays, as the enumeration below shows.
    RegCloseKey(child);
  }
  SetText(root, L"z", L"1");
  SetText(root, L"a", L"2");
  SetText(root, L"Z", L"3");  // same name as "z": replaces it in place

  std::vector<std::wstring> keys;
  wchar_t name[64];
  for (DWORD i = 0;; ++i) {
    // Set anew in each round, because the call replaces the room given with the length of the name
    // found, not counting the NUL.
    DWORD length = 64;
    const LSTATUS status = RegEnumKeyExW(root, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS))
      break;
    ASSERT_EQ(status, ERROR_SUCCESS);
    EXPECT_EQ(length, std::wcslen(name));
    keys.push_back(name);
  }
  // Names come back sorted without regard to case, not in the order of creation: beta was made
  // before Alpha.
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"Alpha", L"beta", L"gamma"}));
  // "Alpha" needs room for 6 characters with its NUL, so 3 is too little.
  DWORD tiny = 3;
  EXPECT_EQ(RegEnumKeyExW(root, 0, name, &tiny, nullptr, nullptr, nullptr, nullptr),
            static_cast<LSTATUS>(ERROR_MORE_DATA));

  DWORD subKeys = 0, valueCount = 0;
  ASSERT_EQ(RegQueryInfoKeyW(root, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &valueCount, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 3u);
  // Three writes leave two values, as "z" and "Z" are one name.
  EXPECT_EQ(valueCount, 2u);

  EXPECT_EQ(RegDeleteKeyW(root, L"gamma"), static_cast<LSTATUS>(ERROR_ACCESS_DENIED)) << "it has a sub-key";
  // Keys go from the bottom up: once deep is gone, gamma has no sub-key left and can be deleted.
  EXPECT_EQ(RegDeleteKeyW(root, L"gamma\\deep"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(root, L"gamma"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(root, L"gamma"), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  // Deleting "A" removes the value written as "a", so the next line finds nothing.
  EXPECT_EQ(RegDeleteValueW(root, L"A"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(root, L"a"), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));

  // This handle stays open while its key is deleted. Writing through it must then fail with its
  // own error and not bring the key back, yet the handle still has to be closed.
  HKEY alpha = nullptr;
  ASSERT_EQ(RegOpenKeyExW(root, L"Alpha", 0, KEY_READ, &alpha), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Test"), ERROR_SUCCESS);
  EXPECT_EQ(SetText(alpha, L"x", L"y"), static_cast<LSTATUS>(ERROR_KEY_DELETED));
  RegCloseKey(alpha);
  RegCloseKey(root);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L""), static_cast<LSTATUS>(ERROR_ACCESS_DENIED)) << "a root stays";
}

TEST(Registry, AwkwardNamesAndBytesSurviveTheFile)
{
  ScopedRegistryFile file;
  // The store separates fields with tabs and records with line ends, so both have to be escaped,
  // as do the backslash and the characters outside ASCII. In a key path the backslash also
  // separates levels, so this string makes two keys below K, while as a value name it stays whole.
  const std::wstring odd = L"tab\there\nline \\ back \x00e9\x4e2d";
  ASSERT_TRUE(platform::RegistryWriteString(HKEY_CURRENT_USER, L"K\\" + odd, odd, odd));
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Bytes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  // A NUL, the highest byte value, a line end, a tab and a backslash.
  const BYTE raw[5] = {0, 255, 10, 9, 92};
  // A null name means the key's default value; it is read back below through an empty name, which
  // means the same.
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_BINARY, raw, 5), ERROR_SUCCESS);
  const wchar_t unterminated[2] = {L'h', L'i'};  // text stored without its NUL
  ASSERT_EQ(RegSetValueExW(key, L"raw", 0, REG_SZ, reinterpret_cast<const BYTE*>(unterminated), sizeof unterminated),
            ERROR_SUCCESS);
  RegCloseKey(key);

  // Make the next call read the file as another process would.
  std::filesystem::last_write_time(file.path(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));

  std::wstring text;
  // The key is written under "K" and looked up as "k", so the case rule has to hold for names read
  // from the file too.
  ASSERT_TRUE(platform::RegistryReadString(HKEY_CURRENT_USER, L"k\\" + odd, odd, &text));
  EXPECT_EQ(text, odd);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Bytes", 0, KEY_READ, &key), ERROR_SUCCESS);
  BYTE back[8] = {};
  DWORD type = 0, size = sizeof back;
  ASSERT_EQ(RegQueryValueExW(key, L"", nullptr, &type, back, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  ASSERT_EQ(size, 5u);
  EXPECT_EQ(std::memcmp(back, raw, 5), 0);
  // The previous call has put 5 here; the full room must be given again.
  size = sizeof back;
  ASSERT_EQ(RegQueryValueExW(key, L"raw", nullptr, &type, back, &size), ERROR_SUCCESS);
  // The bytes come back just as they were stored, with no terminator added.
  EXPECT_EQ(size, sizeof unterminated);
  RegCloseKey(key);
}

TEST(Registry, DamagedFileKeepsWhatItCanRead)
{
  ScopedRegistryFile file;
  {
    // The inner block closes the stream, so the text is in the file before the first registry call
    // reads it.
    std::ofstream out(file.path(), std::ios::binary);
    // After the heading line, a K line names a root and a path, and the V lines below it hold
    // values as name, type number, form and data. The lines cover a value before any key, a key
    // under an unknown root with a value of its own, hex data that is not hex, and a line cut off
    // after the name. Good and its Name must survive all of them.
    out << "OMBRIX-REGISTRY 1\n"
        << "garbage line\n"
        << "V\torphan\t1\tsz\tno key above\n"
        << "K\tHKEY_NOWHERE\tX\n"
        << "V\tlost\t1\tsz\tunder no root\n"
        << "K\tHKEY_CURRENT_USER\tGood\n"
        << "V\tName\t1\tsz\tkept\n"
        << "V\tBad\t4\thex\tzz1\n"
        << "V\tshort\n";
  }
  std::wstring value;
  ASSERT_TRUE(platform::RegistryReadString(HKEY_CURRENT_USER, L"Good", L"Name", &value));
  EXPECT_EQ(value, L"kept");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Good", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD values = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr, nullptr);
  // Three V lines follow the key but two values count: Name, and one of the two damaged lines.
  EXPECT_EQ(values, 2u);
  RegCloseKey(key);
  // Damage in the file must not stop later writes.
  EXPECT_TRUE(platform::RegistryWriteString(HKEY_CURRENT_USER, L"Good", L"More", L"x"));
}

// The processor key has to be there without anyone creating it, with values taken from the running
// machine, and must stay out of the stored file.
TEST(Registry, MachineDescriptionIsLiveAndNeverStored)
{
  ScopedRegistryFile file;
  const wchar_t* cpuKey = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
  std::wstring name;
  ASSERT_TRUE(platform::RegistryReadString(HKEY_LOCAL_MACHINE, cpuKey, L"ProcessorNameString", &name));
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, expected;
  // Takes the first line starting with "model name" and skips the colon and the blank after it.
  // The loop ends as soon as a name has been found.
  while (std::getline(cpuinfo, line) && expected.empty())
    if (line.rfind("model name", 0) == 0)
      expected = line.substr(line.find(':') + 2);
  EXPECT_EQ(name, std::wstring(expected.begin(), expected.end()));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, cpuKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  // A size query is enough here: the clock rate differs between machines, so just its type and
  // length are checked.
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"~MHz", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(size, 4u);
  RegCloseKey(key);

  // This write makes sure the store has content; without it, the missing "HARDWARE" below would
  // prove nothing.
  ASSERT_TRUE(platform::RegistryWriteString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kestora", L"x", L"y"));
  std::ifstream stored(file.path());
  std::string content((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
  EXPECT_NE(content.find("Kestora"), std::string::npos);
  EXPECT_EQ(content.find("HARDWARE"), std::string::npos);
}

// Runs the helper program through the shell, which splits args at the blanks, and returns what it
// printed. The status becomes its exit code, or -1 if it could not be started or did not exit
// normally.
std::string RunHelper(const std::string& args, int* status = nullptr)
{
  const std::string command = std::string(PLATFORM_COM_REGHELPER) + " " + args;
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[256];
  size_t n;
  // The output is read to its end before pclose, so the helper cannot block on a full pipe while
  // it is being waited for.
  while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  const int rc = pipe ? ::pclose(pipe) : -1;
  if (status)
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

TEST(Registry, ChangesAreSharedBetweenProcesses)
{
  ScopedRegistryFile file;
  // Read here what another process wrote...
  int status = -1;
  RunHelper("set Shared Greeting from-child", &status);
  ASSERT_EQ(status, 0);
  std::wstring value;
  ASSERT_TRUE(platform::RegistryReadString(HKEY_CURRENT_USER, L"Shared", L"Greeting", &value));
  EXPECT_EQ(value, L"from-child");

  // ...and the other way round, after this process has a cached copy.
  ASSERT_TRUE(platform::RegistryWriteString(HKEY_CURRENT_USER, L"Shared", L"Reply", L"from-parent"));
  // Other spelling on purpose: names match without regard to case in the other process as well.
  EXPECT_EQ(RunHelper("get shared reply", &status), "from-parent");
  EXPECT_EQ(status, 0);

  // Writers running at once lose nothing: each change is read-modify-write
  // under the file lock.
  std::vector<std::thread> writers;
  // Three helper processes write 20 values each while this process writes 20 more. The prefixes
  // w0_, w1_, w2_ and p_ keep the names apart, so one writer never replaces another's value.
  for (int w = 0; w < 3; ++w)
    writers.emplace_back([w] { RunHelper("setmany Busy w" + std::to_string(w) + "_ 20"); });
  for (int i = 0; i < 20; ++i)
    platform::RegistryWriteString(HKEY_CURRENT_USER, L"Busy", L"p_" + std::to_wstring(i), L"x");
  // The count below means something only when the helpers have finished, which the joins wait for.
  for (auto& t : writers)
    t.join();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Busy", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD count = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  // 3 * 20 + 20 values; a single lost update would show as a lower number.
  EXPECT_EQ(count, 80u);

  // No temporary files are left next to the registry.
  for (const auto& entry : std::filesystem::directory_iterator(file.dir()))
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

}  // namespace

// Registration writes the same values on every start; only a real change may
// rewrite the file.  A rewrite puts a new file in place through a rename, so
// a hard link taken before it still names the old one.
TEST(Registry, RewritingTheSameValueLeavesTheFileAlone)
{
  ScopedRegistryFile file;
  namespace fs = std::filesystem;
  const fs::path path = file.path(), kept = file.path() + ".kept";
  // Links the present file under a second name. The old link goes first, since creating one over
  // an existing name fails. As long as both names lead to the same file, equivalent() is true;
  // after a rewrite, the link still leads to the former one.
  const auto keep = [&] {
    fs::remove(kept);
    fs::create_hard_link(path, kept);
  };
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{X}", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(SetText(key, L"", L"Server"), ERROR_SUCCESS);
  keep();
  ASSERT_EQ(SetText(key, L"", L"Server"), ERROR_SUCCESS);
  EXPECT_TRUE(fs::equivalent(path, kept)) << "same value";

  ASSERT_EQ(SetText(key, L"", L"Other"), ERROR_SUCCESS);
  EXPECT_FALSE(fs::equivalent(path, kept)) << "new text";
  // Linked again to the file as it now is, so the next check sees just the write that follows.
  keep();
  const std::wstring other = L"Other";
  // Text and length equal what is stored and only the type differs, which must still count as a
  // change.
  ASSERT_EQ(RegSetValueExW(key, L"", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(other.c_str()),
                           static_cast<DWORD>((other.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  EXPECT_FALSE(fs::equivalent(path, kept)) << "same bytes, new type";
  EXPECT_EQ(ReadText(key, L""), L"Other");
  RegCloseKey(key);
}
