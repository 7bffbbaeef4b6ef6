// kestora: plays a session script in the headless host.
#include "session.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

int Usage()
{
  std::fputs(kestora::runner::LanguageHelp(), stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    std::fputs(kestora::runner::LanguageHelp(), stdout);
    return 0;
  }
  if (argc < 3 || std::strcmp(argv[1], "run") != 0)
    return Usage();
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kestora: cannot read session %s\n", argv[2]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  const auto script = kestora::runner::ParseScript(text.str(), argv[2]);
  for (const auto& e : script.errors)
    std::fprintf(stderr, "%s\n", e.c_str());
  return script.errors.empty() ? 0 : 1;
}
