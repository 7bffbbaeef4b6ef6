// Reading the host's lists: Kestora hands lists of faces, bodies, features
// and sketch segments as one-dimensional safe arrays of unknowns.
#pragma once

#include <platform/atl.h>

#include <vector>

// The items of a host list that answer the interface I, in their order; an
// unreadable item or one of another kind is skipped.
template <class I>
std::vector<CComPtr<I>> HostListItems(const VARIANT& list)
{
    std::vector<CComPtr<I>> items;
    if (list.vt != (VT_ARRAY | VT_UNKNOWN) || !list.parray || SafeArrayGetDim(list.parray) != 1)
        return items;
    LONG low = 0, high = -1;
    SafeArrayGetLBound(list.parray, 1, &low);
    SafeArrayGetUBound(list.parray, 1, &high);
    for (LONG i = low; i <= high; ++i) {
        IUnknown* item = nullptr;
        if (FAILED(SafeArrayGetElement(list.parray, &i, &item)) || !item)
            continue;
        CComQIPtr<I> typed(item);
        item->Release();
        if (typed)
            items.push_back(typed);
    }
    return items;
}
