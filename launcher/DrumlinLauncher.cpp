// DrumlinLauncher: finds and starts the scanning application.
extern "C" const char* DrumlinLauncherName() { return "DrumlinLauncher"; }
