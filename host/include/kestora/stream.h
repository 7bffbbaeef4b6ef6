// IStream for the named streams of documents. The platform layer's own
// declaration is used when it has one; until then this header declares the
// interface with its Windows layout.
#pragma once

#if __has_include(<platform/stream.h>)
#include <platform/stream.h>
namespace kestora::streamtypes {
using ::LARGE_INTEGER;
using ::STATSTG;
using ::ULARGE_INTEGER;
}  // namespace kestora::streamtypes
#else
#include <platform/com.h>

namespace kestora::streamdecl {

// Both members share the same eight bytes. HighPart is signed here because a seek may go
// backwards: a QuadPart of -1 reads as HighPart -1 and LowPart 0xFFFFFFFF.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

// The unsigned twin, for sizes and positions: a QuadPart of 0x100000002 reads as HighPart 1 and
// LowPart 2.
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};

// Two 32-bit halves instead of one 64-bit number keep the alignment at four bytes, which STATSTG's
// layout depends on.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// Callers and implementers exchange this as raw memory, so the order and width of the fields must
// not change.
struct STATSTG {
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

}  // namespace kestora::streamdecl

// The declaration order fixes the vtable slots: Read and Write follow IUnknown's three methods and
// precede everything IStream adds.
struct ISequentialStream : IUnknown {
  STDMETHOD(Read)(void* buffer, ULONG size, ULONG* read) PURE;
  STDMETHOD(Write)(const void* buffer, ULONG size, ULONG* written) PURE;
};
DEFINE_INTERFACE_IID(ISequentialStream, "0c733a30-2a1c-11ce-ade5-00aa0044773d");

// Add, drop or reorder nothing here: a caller built against the Windows layout reaches each method
// by its slot.
struct IStream : ISequentialStream {
  STDMETHOD(Seek)(kestora::streamdecl::LARGE_INTEGER move, DWORD origin,
                  kestora::streamdecl::ULARGE_INTEGER* position) PURE;
  STDMETHOD(SetSize)(kestora::streamdecl::ULARGE_INTEGER size) PURE;
  STDMETHOD(CopyTo)(IStream* target, kestora::streamdecl::ULARGE_INTEGER size,
                    kestora::streamdecl::ULARGE_INTEGER* read, kestora::streamdecl::ULARGE_INTEGER* written) PURE;
  STDMETHOD(Commit)(DWORD flags) PURE;
  STDMETHOD(Revert)() PURE;
  STDMETHOD(LockRegion)(kestora::streamdecl::ULARGE_INTEGER offset, kestora::streamdecl::ULARGE_INTEGER size,
                        DWORD type) PURE;
  STDMETHOD(UnlockRegion)(kestora::streamdecl::ULARGE_INTEGER offset, kestora::streamdecl::ULARGE_INTEGER size,
                          DWORD type) PURE;
  STDMETHOD(Stat)(kestora::streamdecl::STATSTG* stat, DWORD flags) PURE;
  STDMETHOD(Clone)(IStream** copy) PURE;
};
DEFINE_INTERFACE_IID(IStream, "0000000c-0000-0000-C000-000000000046");

namespace kestora::streamtypes {
using streamdecl::LARGE_INTEGER;
using streamdecl::STATSTG;
using streamdecl::ULARGE_INTEGER;
}  // namespace kestora::streamtypes

// Values for Seek's origin: the move counts from the start, the current position or the end.
constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;
#endif
