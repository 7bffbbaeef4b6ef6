// Loaded at run time by the dynamic-loading tests.
extern "C" int TestLibAnswer() { return 42; }

static int s_loads = 0;
extern "C" int TestLibCountCall() { return ++s_loads; }
