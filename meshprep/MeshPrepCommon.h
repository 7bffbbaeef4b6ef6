// Small helpers the mesh-preparation pages share: resource texts, messages
// to the user, Kestora's status-bar progress and redraws.
#pragma once

#include "features/TalvexServices.h"
#include "kernel/ReProgress.h"
#include "meshprep/MeshPrepPart.h"

#include <initializer_list>
#include <string>

namespace meshprep {

inline std::wstring Text(unsigned id)
{
    return Services().LoadText(id);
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
    Services().TellUser(id);
}

inline IKestoraApp* Application()
{
    return Services().Application();
}

inline std::wstring BitmapPath(const std::wstring& file)
{
    return Services().BitmapPath(file);
}

// The host's status-bar progress bar for the length of a scope; its
// callback answers 0 once the user cancelled, which stops the kernel.
class HostProgress {
public:
    explicit HostProgress(unsigned title)
    {
        Services().StartProgress(Text(title), 0, 100);
    }
    ~HostProgress()
    {
        Services().EndProgress();
    }
    HostProgress(const HostProgress&) = delete;
    HostProgress& operator=(const HostProgress&) = delete;
    static ReProgressCallback Callback() { return Services().ProgressCallback(); }
    ReProgress Progress() const { return ReProgress(Callback()); }
};

inline void RedrawViews(IKestoraDoc* doc)
{
    Services().RedrawViews(doc);
}

} // namespace meshprep
