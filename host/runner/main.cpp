// kestora: plays a session script in the headless host.
#include "kestora/host.h"

#include <cstdio>

int main(int argc, char** argv)
{
  (void)argc;
  (void)argv;
  std::printf("%s\n", KestoraHostName());
  return 0;
}
