#include "platform/path.h"

#include "platform/text.h"

namespace platform {

std::wstring ToPosixPath(std::wstring_view path)
{
  std::wstring out;
  out.reserve(path.size());
  for (wchar_t c : path) {
    if (c == L'\\')
      c = L'/';
    if (c == L'/' && !out.empty() && out.back() == L'/')
      continue;
    out.push_back(c);
  }
  return out;
}

std::string ToNativePath(std::wstring_view path) { return ToUtf8(ToPosixPath(path)); }

} // namespace platform
