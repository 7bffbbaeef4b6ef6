// COM helpers of the add-in on top of the platform's ATL classes: the
// process-wide interface pointers and new objects of the add-in's classes.
// The IDispatch side of objects without a type library, the readers of
// dispatch arguments and the event sink live one layer down
// (features/EventSink.h), where the pages use them too.
#pragma once

#include "features/EventSink.h"
#include "kestora/kestora.h"

#include <platform/atl.h>

#include <new>

// A process-wide interface pointer: released when it is replaced or cleared,
// never when the module unloads, since Kestora may be gone by then.
template <class T>
class CGlobalComPtr : public CComPtr<T> {
public:
    using CComPtr<T>::CComPtr;
    using CComPtr<T>::operator=;
    CGlobalComPtr(const CGlobalComPtr&) = delete;
    CGlobalComPtr& operator=(const CGlobalComPtr&) = delete;
    ~CGlobalComPtr() { this->Detach(); }
};

// A new object of the add-in's ATL class T, holding its first reference.
template <class T>
CComPtr<T> NewComObject()
{
    CComObject<T>* object = nullptr;
    if (FAILED(CComObject<T>::CreateInstance(&object)))
        throw std::bad_alloc();
    return CComPtr<T>(object);
}
