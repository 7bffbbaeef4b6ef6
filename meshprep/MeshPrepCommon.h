// Small helpers the mesh-preparation pages share: resource texts, messages
// to the user, Kestora's status-bar progress and redraws.
#pragma once

#include "features/FeaturePartLinks.h"
#include "kernel/ReProgress.h"
#include "meshprep/MeshPrepLinks.h"

#include <initializer_list>
#include <string>

namespace meshprep {

inline std::wstring Text(unsigned id)
{
    const FeaturePartLinks& links = GetFeaturePartLinks();
    return links.LoadText ? links.LoadText(id) : std::wstring();
}

// Resource text `id` with each "%d" replaced by the next of `values`.
inline std::wstring Format(unsigned id, std::initializer_list<long long> values)
{
    std::wstring text = Text(id);
    size_t from = 0;
    for (long long v : values) {
        const size_t at = text.find(L"%d", from);
        if (at == std::wstring::npos)
            break;
        const std::wstring n = std::to_wstring(v);
        text.replace(at, 2, n);
        from = at + n.size();
    }
    return text;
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

inline std::wstring BitmapPath(const std::wstring& file)
{
    const FeaturePartLinks& links = GetFeaturePartLinks();
    return links.BitmapPath ? links.BitmapPath(file) : file;
}

// The host's status-bar progress bar for the length of a scope; its
// callback answers 0 once the user cancelled, which stops the kernel.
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
    static ReProgressCallback Callback() { return GetFeaturePartLinks().Progress; }
    ReProgress Progress() const { return ReProgress(Callback()); }
};

inline void RedrawViews(IKestoraDoc* doc)
{
    if (const MeshPrepLinks& links = GetMeshPrepLinks(); links.RedrawViews)
        links.RedrawViews(doc);
}

} // namespace meshprep
