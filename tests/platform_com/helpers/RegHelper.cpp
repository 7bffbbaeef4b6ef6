// Registry access from another process, for the registry tests:
//   set <key> <name> <text>      writes a text value under HKEY_CURRENT_USER
//   setmany <key> <prefix> <n>   writes n values <prefix>0..n-1, one call each
//   get <key> <name>             prints the text value, exit code 1 if none
#include <platform/registry.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::wstring Wide(const char* text)
{
  std::wstring out;
  for (; *text; ++text)
    out.push_back(static_cast<unsigned char>(*text));
  return out;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc == 5 && std::strcmp(argv[1], "set") == 0)
    return platform::RegistryWriteString(HKEY_CURRENT_USER, Wide(argv[2]), Wide(argv[3]), Wide(argv[4])) ? 0 : 2;
  if (argc == 5 && std::strcmp(argv[1], "setmany") == 0) {
    const int count = std::atoi(argv[4]);
    for (int i = 0; i < count; ++i) {
      const std::wstring name = Wide(argv[3]) + std::to_wstring(i);
      if (!platform::RegistryWriteString(HKEY_CURRENT_USER, Wide(argv[2]), name, name))
        return 2;
    }
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "get") == 0) {
    std::wstring value;
    if (!platform::RegistryReadString(HKEY_CURRENT_USER, Wide(argv[2]), Wide(argv[3]), &value))
      return 1;
    std::printf("%ls", value.c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: set|setmany|get ...\n");
  return 3;
}
