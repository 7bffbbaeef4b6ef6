// DrumlinFileFormats: reads and writes scanner model XML files.
extern "C" const char* DrumlinFileFormatsName() { return "DrumlinFileFormats"; }
