// Plain pointer access to the data of a SAFEARRAY carried in a VARIANT, the
// form in which integer and double arrays cross Kestora's automation calls.
#pragma once

#include <platform/oleauto.h>

// Reads the array of a VARIANT while it lives.
class utSafeArrayReader {
public:
    // Null: nothing to read (ok stays 0).  An empty VARIANT reads as no data.
    explicit utSafeArrayReader(VARIANT* variant);
    explicit utSafeArrayReader(VARIANT& variant);
    ~utSafeArrayReader() { Release(); }
    utSafeArrayReader(const utSafeArrayReader&) = delete;
    utSafeArrayReader& operator=(const utSafeArrayReader&) = delete;

    // Elements of dimension `dim` (1 the first); 0 without an array.
    int Count(int dim = 1) const;
    // The index-th 32-bit element, or null outside the first dimension.
    void* At(int index) const;
    bool Ok() const { return m_bOk != 0; }
    void Release();

private:
    void Open(VARIANT* variant);

    unsigned char m_bOwns = 0;
    unsigned char m_bOk = 0;
    VARIANT* m_pVariant;
    VARIANT m_Embedded;
    void* m_pData = nullptr;
    SAFEARRAY* m_pArray = nullptr;
    HRESULT m_hResult = S_OK;
};

// Fills a VARIANT of its own with an array of 32-bit integers.
class utSafeArrayWriter {
public:
    // count 0: an empty VARIANT, not an empty array.
    utSafeArrayWriter(int count, int dims = 1);
    ~utSafeArrayWriter();
    utSafeArrayWriter(const utSafeArrayWriter&) = delete;
    utSafeArrayWriter& operator=(const utSafeArrayWriter&) = delete;

    LONG* Data() const { return m_bOk ? static_cast<LONG*>(m_pData) : nullptr; }
    int Count() const { return m_nCount; }
    // Stops access and stores the array in the VARIANT, which the caller
    // then hands to Kestora.
    void Release();
    VARIANT* Variant() { return &m_Embedded; }
    bool Ok() const { return m_bOk != 0; }

private:
    unsigned char m_bOwns = 1;
    unsigned char m_bOk = 0;
    VARIANT m_Embedded;
    void* m_pData = nullptr;
    SAFEARRAY* m_pArray = nullptr;
    int m_nCount = 0;
    HRESULT m_hResult = S_OK;
};
