// IStream over memory (global memory blocks, growing as written), the global
// memory blocks themselves, and storages of named streams on lock bytes.
//
// Reads at or past the end return the bytes there are (possibly none) with
// S_OK; seeking past the end is allowed and a later write fills the gap with
// zeros.
#pragma once

#include "platform/com.h"

// --- Global memory ----------------------------------------------------------

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// A fixed block's handle is its address; a moveable block's handle must be
// locked to get the address.  Null on failure.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
HGLOBAL GlobalReAlloc(HGLOBAL block, SIZE_T bytes, UINT flags);
// Frees the block (locked or not); answers null.
HGLOBAL GlobalFree(HGLOBAL block);
LPVOID GlobalLock(HGLOBAL block);
// TRUE while the block stays locked; FALSE once the last lock is gone.
BOOL GlobalUnlock(HGLOBAL block);
SIZE_T GlobalSize(HGLOBAL block);

// --- Streams ----------------------------------------------------------------

struct STATSTG {
  LPOLESTR pwcsName;  // CoTaskMemAlloc'ed unless STATFLAG_NONAME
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

constexpr DWORD STGTY_STORAGE = 1;
constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;
constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;
constexpr DWORD STGC_DEFAULT = 0;

constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_WRITE = 0x00000001;
constexpr DWORD STGM_READWRITE = 0x00000002;
constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
constexpr DWORD STGM_CREATE = 0x00001000;
constexpr DWORD STGM_FAILIFTHERE = 0x00000000;
constexpr DWORD STGM_DIRECT = 0x00000000;
constexpr DWORD STGM_TRANSACTED = 0x00010000;

struct ISequentialStream : IUnknown {
  STDMETHOD(Read)(void* buffer, ULONG bytes, ULONG* read) PURE;
  STDMETHOD(Write)(const void* buffer, ULONG bytes, ULONG* written) PURE;
};
DEFINE_INTERFACE_IID(ISequentialStream, "0C733A30-2A1C-11CE-ADE5-00AA0044773D");

struct IStream : ISequentialStream {
  STDMETHOD(Seek)(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) PURE;
  STDMETHOD(SetSize)(ULARGE_INTEGER size) PURE;
  STDMETHOD(CopyTo)(IStream* target, ULARGE_INTEGER bytes, ULARGE_INTEGER* read, ULARGE_INTEGER* written) PURE;
  STDMETHOD(Commit)(DWORD flags) PURE;
  STDMETHOD(Revert)() PURE;
  STDMETHOD(LockRegion)(ULARGE_INTEGER offset, ULARGE_INTEGER bytes, DWORD lockType) PURE;
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER offset, ULARGE_INTEGER bytes, DWORD lockType) PURE;
  STDMETHOD(Stat)(STATSTG* stat, DWORD flags) PURE;
  STDMETHOD(Clone)(IStream** copy) PURE;
};
using LPSTREAM = IStream*;
DEFINE_INTERFACE_IID(IStream, "0000000C-0000-0000-C000-000000000046");

// A stream over a moveable global block (a fresh empty one when block is
// null).  The stream's size starts as the block's size; writes grow the
// block.  With deleteOnRelease the block is freed with the last stream on it.
HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, IStream** stream);
// A memory stream holding a copy of the given bytes (null when it fails).
IStream* SHCreateMemStream(const BYTE* data, UINT bytes);

// --- Structured storage on lock bytes ---------------------------------------
// A byte array behind a storage, and storages of named streams written onto
// one.  The storage image is a 512-byte header sector (signature and the
// directory of streams) followed by each stream's bytes in whole 512-byte
// sectors, in the order the streams were created; it is written through to
// the lock bytes whenever a stream or the storage is committed or released.

struct ILockBytes : IUnknown {
  STDMETHOD(ReadAt)(ULARGE_INTEGER offset, void* buffer, ULONG bytes, ULONG* read) PURE;
  STDMETHOD(WriteAt)(ULARGE_INTEGER offset, const void* buffer, ULONG bytes, ULONG* written) PURE;
  STDMETHOD(Flush)() PURE;
  STDMETHOD(SetSize)(ULARGE_INTEGER size) PURE;
  STDMETHOD(LockRegion)(ULARGE_INTEGER offset, ULARGE_INTEGER bytes, DWORD lockType) PURE;
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER offset, ULARGE_INTEGER bytes, DWORD lockType) PURE;
  STDMETHOD(Stat)(STATSTG* stat, DWORD flags) PURE;
};
DEFINE_INTERFACE_IID(ILockBytes, "0000000A-0000-0000-C000-000000000046");

struct IEnumSTATSTG;
using SNB = LPOLESTR*;

struct IStorage : IUnknown {
  STDMETHOD(CreateStream)(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2, IStream** stream) PURE;
  STDMETHOD(OpenStream)(const OLECHAR* name, void* reserved1, DWORD mode, DWORD reserved2, IStream** stream) PURE;
  STDMETHOD(CreateStorage)(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2, IStorage** storage) PURE;
  STDMETHOD(OpenStorage)(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                         IStorage** storage) PURE;
  STDMETHOD(CopyTo)(DWORD excludeCount, const IID* exclude, SNB excludeNames, IStorage* target) PURE;
  STDMETHOD(MoveElementTo)(const OLECHAR* name, IStorage* target, const OLECHAR* newName, DWORD flags) PURE;
  STDMETHOD(Commit)(DWORD flags) PURE;
  STDMETHOD(Revert)() PURE;
  STDMETHOD(EnumElements)(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** elements) PURE;
  STDMETHOD(DestroyElement)(const OLECHAR* name) PURE;
  STDMETHOD(RenameElement)(const OLECHAR* oldName, const OLECHAR* newName) PURE;
  STDMETHOD(SetElementTimes)(const OLECHAR* name, const FILETIME* created, const FILETIME* accessed,
                             const FILETIME* modified) PURE;
  STDMETHOD(SetClass)(REFCLSID clsid) PURE;
  STDMETHOD(SetStateBits)(DWORD bits, DWORD mask) PURE;
  STDMETHOD(Stat)(STATSTG* stat, DWORD flags) PURE;
};
DEFINE_INTERFACE_IID(IStorage, "0000000B-0000-0000-C000-000000000046");

// Lock bytes over a global block (a fresh one when block is null).
HRESULT CreateILockBytesOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, ILockBytes** lockBytes);
// A new, empty storage on the lock bytes (their old content is replaced).
// Stream names are up to 31 characters; at most 6 streams fit the header.
HRESULT StgCreateDocfileOnILockBytes(ILockBytes* lockBytes, DWORD mode, DWORD reserved, IStorage** storage);

// --- OLE pictures -----------------------------------------------------------

using OLE_HANDLE = UINT;
using OLE_XPOS_HIMETRIC = LONG;
using OLE_YPOS_HIMETRIC = LONG;
using OLE_XSIZE_HIMETRIC = LONG;
using OLE_YSIZE_HIMETRIC = LONG;
constexpr SHORT PICTYPE_UNINITIALIZED = -1;
constexpr SHORT PICTYPE_NONE = 0;
constexpr SHORT PICTYPE_BITMAP = 1;
constexpr HRESULT CTL_E_INVALIDPICTURE = static_cast<HRESULT>(0x800A01E1u);

// A decoded picture.  Sizes are in HIMETRIC units (0.01 mm) at 96 pixels an
// inch.  Drawing into device contexts is not offered (E_NOTIMPL).
struct IPicture : IUnknown {
  STDMETHOD(get_Handle)(OLE_HANDLE* handle) PURE;
  STDMETHOD(get_hPal)(OLE_HANDLE* palette) PURE;
  STDMETHOD(get_Type)(SHORT* type) PURE;
  STDMETHOD(get_Width)(OLE_XSIZE_HIMETRIC* width) PURE;
  STDMETHOD(get_Height)(OLE_YSIZE_HIMETRIC* height) PURE;
  STDMETHOD(Render)(HANDLE dc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                    OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, const void* bounds) PURE;
  STDMETHOD(set_hPal)(OLE_HANDLE palette) PURE;
  STDMETHOD(get_CurDC)(HANDLE* dc) PURE;
  STDMETHOD(SelectPicture)(HANDLE dcIn, HANDLE* dcOut, OLE_HANDLE* bitmapOut) PURE;
  STDMETHOD(get_KeepOriginalFormat)(BOOL* keep) PURE;
  STDMETHOD(put_KeepOriginalFormat)(BOOL keep) PURE;
  STDMETHOD(PictureChanged)() PURE;
  // Writes the picture as a BMP file image (24 bits a pixel, rows bottom-up),
  // or its original bytes while KeepOriginalFormat is TRUE.
  STDMETHOD(SaveAsFile)(IStream* stream, BOOL saveMemCopy, LONG* size) PURE;
  STDMETHOD(get_Attributes)(DWORD* attributes) PURE;
};
DEFINE_INTERFACE_IID(IPicture, "7BF80980-BF32-101A-8BBB-00AA00300CAB");

// Reads `size` bytes of the stream (to its end when size is 0 or more than
// is left) and decodes them: JPEG, or uncompressed BMP of 1, 4, 8, 24 or 32
// bits a pixel.  CTL_E_INVALIDPICTURE for anything else or damaged data.
HRESULT OleLoadPicture(IStream* stream, LONG size, BOOL runMode, REFIID riid, LPVOID* picture);
