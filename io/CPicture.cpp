/*
 * Decodes an image file into an OLE picture and turns that picture into a bitmap. Load reads the
 * whole file and gives the bytes to LoadFromBuffer, which wraps them in a memory stream for the
 * system decoder. ConvertToDib works on the picture held in m_pPicture, so a load has to come
 * first. It saves the picture into a storage held in memory, cuts the image out of that storage
 * and hands it to AdoptBmpImage.
 */
#include "io/CPicture.h"

#include <cstring>
#include <new>

#include <platform/mfc.h>

namespace {

// MulDiv(value, 96, 2540): HIMETRIC to pixels at 96 dots an inch, rounded.
int HimetricToPixels(LONG v)
{
    // Division truncates toward zero, so half the divisor is added with the sign of n: 100 gives
    // 10870 / 2540 = 4, and -100 gives -4.
    const long long n = static_cast<long long>(v) * 96;
    return static_cast<int>(n >= 0 ? (n + 1270) / 2540 : (n - 1270) / 2540);
}

} // namespace

CPicture::~CPicture()
{
    ReleasePicture();
}

void CPicture::ReleasePicture()
{
    m_pPicture.Release();
    Free();
}

bool CPicture::Load(const wchar_t* path)
{
    ReleasePicture();
    m_nWidth = m_nHeight = m_nLength = 0;
    CFile f;
    if (path == nullptr || !f.Open(path, CFile::modeRead | CFile::typeBinary | CFile::shareDenyWrite)) return false;
    const ULONGLONG length = f.GetLength();
    // The size travels on as an int, so longer files are refused before anything is allocated.
    if (length == 0 || length > 0x7fffffffull) return false;
    BYTE* block = new (std::nothrow) BYTE[length];
    if (block == nullptr) return false;
    const bool read = f.Read(block, static_cast<UINT>(length)) == length;
    const bool made = read && LoadFromBuffer(block, static_cast<int>(length));
    delete[] block;
    m_nLength = static_cast<int>(length);
    if (m_pPicture == nullptr) return false;
    OLE_XSIZE_HIMETRIC w = 0;
    OLE_YSIZE_HIMETRIC h = 0;
    m_pPicture->get_Width(&w);
    m_pPicture->get_Height(&h);
    m_nWidth = HimetricToPixels(w);
    m_nHeight = HimetricToPixels(h);
    return made;
}

bool CPicture::LoadFromBuffer(const void* data, int size)
{
    if (data == nullptr || size <= 0) return false;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(size));
    if (block == nullptr) return false;
    void* p = GlobalLock(block);
    if (p == nullptr) {
        GlobalFree(block);
        return false;
    }
    std::memcpy(p, data, static_cast<std::size_t>(size));
    GlobalUnlock(block);
    CComPtr<IStream> stream;
    // TRUE makes the stream the owner of the block, so it is freed by hand only when no stream was
    // made.
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream)) || stream == nullptr) {
        GlobalFree(block);
        return false;
    }
    const HRESULT hr = OleLoadPicture(stream, size, FALSE, IID_IPicture, reinterpret_cast<LPVOID*>(&m_pPicture));
    if (hr == E_NOINTERFACE) return false;
    return true;
}

bool CPicture::ConvertToDib()
{
    if (m_pPicture == nullptr) return false;
    const DWORD mode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    CComPtr<ILockBytes> bytes;
    if (FAILED(CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes)) || bytes == nullptr) return false;
    CComPtr<IStorage> storage;
    CComPtr<IStream> stream;
    LONG saved = 0;
    bool ok = SUCCEEDED(StgCreateDocfileOnILockBytes(bytes, mode, 0, &storage)) && storage != nullptr &&
              SUCCEEDED(storage->CreateStream(L"PICTURE", mode, 0, 0, &stream)) && stream != nullptr &&
              SUCCEEDED(m_pPicture->SaveAsFile(stream, TRUE, &saved)) && saved > 0;
    // The storage writes its image through to the lock bytes when released.
    stream.Release();
    storage.Release();
    BYTE* image = nullptr;
    if (ok) {
        bytes->Flush();
        STATSTG st{};
        ok = SUCCEEDED(bytes->Stat(&st, STATFLAG_NONAME));
        const ULONGLONG total = st.cbSize.QuadPart;
        // The image is taken from the tail of the storage, where it fills whole 512-byte sectors.
        // With saved = 1000 this is 1024, so reading starts 1024 bytes before the end and takes
        // 1000.
        const ULONGLONG sectors = 512ull * ((static_cast<ULONGLONG>(saved) + 511) / 512);
        ok = ok && total >= sectors;
        if (ok) {
            image = new (std::nothrow) BYTE[saved];
            ULARGE_INTEGER at;
            at.QuadPart = total - sectors;
            ULONG got = 0;
            ok = image != nullptr && SUCCEEDED(bytes->ReadAt(at, image, static_cast<ULONG>(saved), &got)) &&
                 got == static_cast<ULONG>(saved);
        }
    }
    bytes.Release();
    if (!ok) {
        delete[] image;
        return false;
    }
    // Takes the block over; 8-, 4- and 1-bit images become 24 bits.
    return AdoptBmpImage(image, static_cast<std::size_t>(saved)) == 1;
}
