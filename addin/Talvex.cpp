// Talvex: the scan-to-CAD add-in of Kestora.
extern "C" const char* TalvexName() { return "Talvex"; }
