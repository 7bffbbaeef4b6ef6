// Small helpers the mesh-preparation pages share: resource texts, messages
// to the user and redraws; long operations run on the page operation.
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

inline void RedrawViews(IKestoraDoc* doc)
{
    Services().RedrawViews(doc);
}

} // namespace meshprep
