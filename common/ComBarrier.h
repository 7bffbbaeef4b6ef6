// The exception barrier of every COM entry of the add-in and of the list
// control.  Kestora calls them through COM and cannot take a C++ exception:
// each entry runs its body through ComBarrier, which turns an escaping
// exception into a message to the user and an HRESULT.
#pragma once

#include <platform/atl.h>
#include <platform/mfc.h>

#include <new>
#include <type_traits>
#include <utility>

// Runs `body` (returning an HRESULT, or nothing for S_OK).  An exception
// leaving it is answered with E_OUTOFMEMORY when memory ran out
// (std::bad_alloc, an out-of-memory CAtlException or CMemoryException),
// E_FAIL for anything else, and that code is passed to `tell`, which shows
// the user the failure and throws nothing.
template <class Body, class Tell>
HRESULT ComBarrier(Body&& body, Tell&& tell) noexcept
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
    tell(hr);
    return hr;
}
