#include "addin/ComBarrier.h"

#include "addin/AddinCom.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"

#include <platform/ui.h>

void ReportComFailure(HRESULT hr) noexcept
{
    try {
        const unsigned id = hr == E_OUTOFMEMORY ? kIdsOutOfMemory : kIdsUnexpectedFailure;
        std::wstring text = ResString(id);
        if (text.empty())  // the resource library is not loaded yet
            text = hr == E_OUTOFMEMORY ? L"Out of memory." : L"An unexpected error occurred.";
        if (g_pKestoraApp) {
            CComBSTR message(text);
            g_pKestoraApp->TellUser(message, kestora::kIconStop);
        } else {
            MessageBoxW(nullptr, text.c_str(), L"Ombrix", MB_OK | MB_ICONERROR);
        }
    } catch (...) {
        // Nothing more can be told when even the message cannot be made.
    }
}
