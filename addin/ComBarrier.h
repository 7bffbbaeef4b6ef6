// The add-in's side of the exception barrier: the failure message it shows,
// and the class factories' creator that builds objects behind the barrier.
#pragma once

#include "features/TalvexServices.h"

#include <platform/atl.h>
#include <talvexres/ResourceIds.h>

// Tells the user that a call failed: E_OUTOFMEMORY as running out of memory,
// anything else as an unexpected failure (the add-in's TalvexServices do
// this for every layer's barrier).
void ReportComFailure(HRESULT hr) noexcept;

// The object map's creator of an add-in class: the class factory's
// CreateInstance runs the object's construction behind the barrier.
template <class T>
class CBarrierCreator {
public:
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** out)
    {
        if (out)
            *out = nullptr;
        return ComBarrier([&] { return CComCreator<T>::CreateInstance(outer, riid, out); });
    }
};

#define DECLARE_BARRIER_CREATOR(x) using _CreatorClass = CBarrierCreator<CComObject<x>>;
