// The headless host as the surface wizard's benches start it: the add-in
// and its list and colour-label controls registered, a scan file opened
// through the add-in and its mesh taken into the surface wizard.
#pragma once

#include "kestora/host.h"

#include <filesystem>
#include <string>

inline bool OpenInSurfaceWizard(kestora::Host& host, const std::filesystem::path& bin,
                                const std::filesystem::path& file, std::string* error)
{
    return host.RegisterAddinLibrary(bin / "Talvex.so", error) && host.ConnectRegisteredAddins(error) &&
           host.RegisterServer(bin / "TalvexListBox.so", error) &&
           host.RegisterServer(bin / "TalvexColorLabel.so", error) && host.OpenThroughAddin(file, error) &&
           host.SelectFeature(L"Mesh1", error) && host.RunCommand(L"SurfWizard", error);
}
