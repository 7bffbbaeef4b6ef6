// Loaded at run time by the dynamic-loading tests.  Its application object
// counts how often the loader starts and stops it.
#include "platform/mfc.h"

namespace {

int s_loads = 0;
int s_inits = 0;
int* s_exitCounter = nullptr;

class TestLibApp : public CWinApp {
 public:
  TestLibApp() : CWinApp(L"TestLib") {}
  BOOL InitInstance() override
  {
    ++s_inits;
    return TRUE;
  }
  int ExitInstance() override
  {
    if (s_exitCounter)
      ++*s_exitCounter;
    return 0;
  }
};

TestLibApp theApp;

} // namespace

extern "C" int TestLibAnswer() { return 42; }
extern "C" int TestLibCountCall() { return ++s_loads; }
extern "C" int TestLibInitCount() { return s_inits; }
extern "C" void TestLibSetExitCounter(int* counter) { s_exitCounter = counter; }
extern "C" HINSTANCE TestLibInstance() { return AfxGetInstanceHandle(); }
