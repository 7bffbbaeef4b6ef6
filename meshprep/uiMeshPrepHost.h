// Small services of the host that the wizard's step pages share: resource
// texts, messages to the user and Kestora's progress bar.
#pragma once

#include "features/FeaturePartLinks.h"
#include "kernel/ReProgress.h"

#include <string>

namespace meshprep_host {

inline std::wstring Text(unsigned id)
{
    const FeaturePartLinks& links = GetFeaturePartLinks();
    return links.LoadText ? links.LoadText(id) : std::wstring();
}

inline void TellUser(unsigned id)
{
    if (const FeaturePartLinks& links = GetFeaturePartLinks(); links.TellUser)
        links.TellUser(id);
}

inline IKestoraApp* Application()
{
    const FeaturePartLinks& links = GetFeaturePartLinks();
    return links.Application ? links.Application() : nullptr;
}

// Kestora's progress bar for one operation; its Cancel stops the kernel
// through the progress callback.
class HostProgress {
public:
    explicit HostProgress(unsigned title)
    {
        const FeaturePartLinks& links = GetFeaturePartLinks();
        if (links.StartProgress)
            links.StartProgress(Text(title), 0, 100);
    }
    ~HostProgress()
    {
        if (const FeaturePartLinks& links = GetFeaturePartLinks(); links.EndProgress)
            links.EndProgress();
    }
    HostProgress(const HostProgress&) = delete;
    HostProgress& operator=(const HostProgress&) = delete;
    ReProgress Progress() const { return ReProgress(GetFeaturePartLinks().Progress); }
};

}  // namespace meshprep_host
