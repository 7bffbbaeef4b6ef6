// Initialisation files (GetPrivateProfileStringW and friends).
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

// Guards the files against other threads of this process. Reading holds it just while the lines
// are loaded; writing holds it from the read to the rewrite, so that two writers cannot lose each
// other's change.
std::mutex g_lock;

std::wstring Trim(std::wstring_view s)
{
  const wchar_t* blanks = L" \t\r\n";
  std::size_t a = s.find_first_not_of(blanks);
  if (a == std::wstring_view::npos)
    return {};
  std::size_t b = s.find_last_not_of(blanks);
  return std::wstring(s.substr(a, b - a + 1));
}

fs::path ProfilePath(LPCWSTR fileName)
{
  std::wstring name = fileName ? fileName : L"";
  // A name with a separator is used as a path of its own. A bare name such as "app.ini" goes to
  // the first folder available: OMBRIX_PROFILE_DIR, then .config/ombrix under HOME, then the
  // temporary folder. An empty variable counts as unset.
  if (name.find_first_of(L"\\/") != std::wstring::npos)
    return fs::path(platform::ToNativePath(name));
  fs::path dir;
  if (const char* env = std::getenv("OMBRIX_PROFILE_DIR"); env && *env)
    dir = env;
  else if (const char* home = std::getenv("HOME"); home && *home)
    dir = fs::path(home) / ".config" / "ombrix";
  else
    dir = fs::temp_directory_path();
  return dir / ToUtf8(name);
}

std::vector<std::wstring> ReadLines(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields no bytes and so no lines, which lets callers treat a
  // missing file as an empty one.
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::wstring text;
  // The byte order mark picks the encoding: FF FE for UTF-16LE, EF BB BF for UTF-8 with a mark.
  // Without one the bytes are read as UTF-8.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
    text = FromUtf16LE(std::string_view(bytes).substr(2));
  else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
    text = FromUtf8(std::string_view(bytes).substr(3));
  else
    text = FromUtf8(bytes);
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  // A final line without a newline still counts, and a newline at the very end adds no empty line
  // after it.
  while (start < text.size()) {
    std::size_t end = text.find(L'\n', start);
    std::wstring line = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (!line.empty() && line.back() == L'\r')
      line.pop_back();
    lines.push_back(line);
    if (end == std::wstring::npos)
      break;
    start = end + 1;
  }
  return lines;
}

bool WriteLines(const fs::path& path, const std::vector<std::wstring>& lines)
{
  std::error_code ec;
  if (path.has_parent_path())
    fs::create_directories(path.parent_path(), ec);
  // The output is UTF-8 without a mark and with CRLF endings, whatever encoding ReadLines found,
  // so the first write converts a UTF-16 file.
  std::string bytes;
  for (const std::wstring& line : lines)
    bytes += ToUtf8(line) + "\r\n";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Flushing before the test brings out errors that would otherwise stay hidden in the buffer.
  return static_cast<bool>(out.flush());
}

// "[name]" gives name; other lines give nothing.
bool SectionName(const std::wstring& line, std::wstring* name)
{
  // What follows the first closing bracket is ignored: "[ Main ] x" gives "Main". When the result
  // is false, *name keeps its old content.
  std::wstring t = Trim(line);
  if (t.size() < 2 || t.front() != L'[')
    return false;
  std::size_t close = t.find(L']');
  if (close == std::wstring::npos)
    return false;
  *name = Trim(std::wstring_view(t).substr(1, close - 1));
  return true;
}

// "name=value" gives both; other lines give nothing.
bool Entry(const std::wstring& line, std::wstring* name, std::wstring* value)
{
  // The first equals sign divides the line, so a value may contain more of them: a = "x=y" gives a
  // and x=y. One pair of matching quotes is removed, which preserves blanks inside them; a lone
  // quote stays.
  std::size_t eq = line.find(L'=');
  if (eq == std::wstring::npos)
    return false;
  *name = Trim(std::wstring_view(line).substr(0, eq));
  std::wstring v = Trim(std::wstring_view(line).substr(eq + 1));
  if (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  *value = v;
  return !name->empty();
}

DWORD CopyOut(const std::wstring& text, LPWSTR buffer, DWORD size)
{
  // size must be at least 1, or the subtraction wraps around; GetPrivateProfileStringW checks that
  // first. With size 4, "hello" is stored as "hel" and 3 is returned.
  std::size_t n = std::min<std::size_t>(text.size(), size - 1);
  std::wmemcpy(buffer, text.data(), n);
  buffer[n] = L'\0';
  return static_cast<DWORD>(n);
}

DWORD CopyList(const std::vector<std::wstring>& items, LPWSTR buffer, DWORD size)
{
  std::wstring list;
  for (const std::wstring& item : items) {
    list += item;
    list += L'\0';
  }
  // The list form ends with two NULs, and a single element has room for just one.
  if (size < 2) {
    buffer[0] = L'\0';
    return 0;
  }
  // Items "a" and "b" make four characters, NULs included, and need a buffer of 5 for the closing
  // NUL; 4 is returned.
  if (list.size() + 1 <= size) {
    std::wmemcpy(buffer, list.data(), list.size());
    buffer[list.size()] = L'\0';
    if (list.empty())
      buffer[1] = L'\0';
    return static_cast<DWORD>(list.size());
  }
  // The cut list still ends with two NULs. The same two items in a buffer of 4 leave "a" with its
  // NUL, then the two closing ones, and the result is size - 2 = 2.
  std::wmemcpy(buffer, list.data(), size - 2);
  buffer[size - 2] = L'\0';
  buffer[size - 1] = L'\0';
  return size - 2;
}

} // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR name, LPCWSTR defaultValue, LPWSTR buffer, DWORD size,
                               LPCWSTR fileName)
{
  if (!buffer || size == 0)
    return 0;
  std::vector<std::wstring> lines;
  {
    std::lock_guard lock(g_lock);
    lines = ReadLines(ProfilePath(fileName));
  }
  std::vector<std::wstring> sections, names;
  std::wstring current, key, value;
  bool inSection = false;
  for (const std::wstring& line : lines) {
    if (SectionName(line, &current)) {
      sections.push_back(current);
      // A null section matches nothing, so the loop then just collects section names. If a section
      // occurs more than once, its later parts are searched too, and the first matching name wins.
      inSection = section && platform::EqualsNoCase(current, section);
      continue;
    }
    if (!inSection || !Entry(line, &key, &value))
      continue;
    if (!name)
      names.push_back(key);
    else if (platform::EqualsNoCase(key, name))
      return CopyOut(value, buffer, size);
  }
  if (!section)
    return CopyList(sections, buffer, size);
  if (!name)
    return CopyList(names, buffer, size);
  // Reached when the section or the name was not found. Trailing spaces are dropped from the
  // default, but not from the caller's string.
  std::wstring fallback = defaultValue ? defaultValue : L"";
  while (!fallback.empty() && fallback.back() == L' ')
    fallback.pop_back();
  return CopyOut(fallback, buffer, size);
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR name, INT defaultValue, LPCWSTR fileName)
{
  // As Windows: the default only for a missing name; otherwise the value's
  // leading number (0 when there is none), and 0 for a negative one.
  wchar_t buffer[64];
  // A marker character stands in for the default, so a missing name can be told from a stored 0 or
  // an empty value.
  const wchar_t* missing = L"\x1";
  GetPrivateProfileStringW(section, name, missing, buffer, 64, fileName);
  if (std::wcscmp(buffer, missing) == 0)
    return static_cast<UINT>(defaultValue);
  int value = _wtoi(buffer);
  return value < 0 ? 0u : static_cast<UINT>(value);
}

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR name, LPCWSTR value, LPCWSTR fileName)
{
  if (!section || !fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Held to the end, because the file is read, changed in memory and written back as a whole.
  std::lock_guard lock(g_lock);
  fs::path path = ProfilePath(fileName);
  std::vector<std::wstring> lines = ReadLines(path);
  // Where the section starts and ends ([begin, end) covers its lines).
  std::size_t begin = lines.size(), end = lines.size();
  std::wstring current, key, old;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!SectionName(lines[i], &current))
      continue;
    // begin still equal to lines.size() means the section has not been found. Once it has, the
    // next header of whatever name ends it; without one, end stays at the end of the file.
    if (begin != lines.size()) {
      end = i;
      break;
    }
    if (platform::EqualsNoCase(current, section))
      begin = i;
  }
  if (!name) {  // remove the whole section
    if (begin != lines.size())
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(begin), lines.begin() + static_cast<std::ptrdiff_t>(end));
    return WriteLines(path, lines) ? TRUE : FALSE;
  }
  // A missing section is added at the end of the file together with its first entry.
  if (begin == lines.size()) {
    if (!value)
      return TRUE;  // nothing to remove
    lines.push_back(L"[" + std::wstring(section) + L"]");
    lines.push_back(std::wstring(name) + L"=" + value);
    return WriteLines(path, lines) ? TRUE : FALSE;
  }
  // A new entry goes after the last existing one, ahead of blank lines that close the section.
  // With the header at 3, entries at 4 and 5 and a blank at 6, it is inserted at 6. A section
  // without entries gets it right below the header.
  std::size_t lastEntry = begin;
  for (std::size_t i = begin + 1; i < end; ++i) {
    if (!Entry(lines[i], &key, &old))
      continue;
    lastEntry = i;
    if (platform::EqualsNoCase(key, name)) {
      // A null value deletes the entry. Otherwise the line is replaced where it stands, so the
      // order of the entries is kept.
      if (value)
        lines[i] = std::wstring(name) + L"=" + value;
      else
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
      return WriteLines(path, lines) ? TRUE : FALSE;
    }
  }
  if (value)
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastEntry + 1), std::wstring(name) + L"=" + value);
  return WriteLines(path, lines) ? TRUE : FALSE;
}
