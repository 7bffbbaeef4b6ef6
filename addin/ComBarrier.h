// The exception barrier of the add-in's COM entries.  Kestora calls into the
// add-in through COM and cannot take a C++ exception: every entry runs its
// body through ComBarrier, which turns an escaping exception into a message
// to the user and an HRESULT.
#pragma once

#include <platform/atl.h>
#include <platform/mfc.h>
#include <talvexres/ResourceIds.h>

#include <new>
#include <type_traits>
#include <utility>

// Tells the user that a call failed: E_OUTOFMEMORY as running out of memory,
// anything else as an unexpected failure.
void ReportComFailure(HRESULT hr) noexcept;

// Runs `body` (returning an HRESULT, or nothing for S_OK).  An exception
// leaving it is reported and answered with E_OUTOFMEMORY when memory ran
// out (std::bad_alloc, an out-of-memory CAtlException or CMemoryException),
// E_FAIL for anything else.
template <class Body>
HRESULT ComBarrier(Body&& body) noexcept
{
    HRESULT hr = E_FAIL;
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Body>>) {
            std::forward<Body>(body)();
            return S_OK;
        } else {
            return std::forward<Body>(body)();
        }
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (const CAtlException& e) {
        hr = e.m_hr == E_OUTOFMEMORY ? E_OUTOFMEMORY : E_FAIL;
    } catch (CException* e) {
        hr = dynamic_cast<CMemoryException*>(e) ? E_OUTOFMEMORY : E_FAIL;
        e->Delete();
    } catch (...) {
        hr = E_FAIL;
    }
    ReportComFailure(hr);
    return hr;
}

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
