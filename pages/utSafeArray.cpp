/*
 * Wraps automation arrays so that their data can be read or filled through a plain pointer. The
 * reader borrows the array of a caller's VARIANT and keeps it accessed until Release, so that
 * VARIANT must outlive the reader. The writer creates its own array and moves it into its VARIANT
 * on Release, so filling comes before Release and handing over comes after.
 */
#include "pages/utSafeArray.h"

#include <vector>

utSafeArrayReader::utSafeArrayReader(VARIANT* variant) : m_pVariant(&m_Embedded)
{
    VariantInit(&m_Embedded);
    if (variant)
        Open(variant);
}

utSafeArrayReader::utSafeArrayReader(VARIANT& variant) : m_pVariant(&m_Embedded)
{
    VariantInit(&m_Embedded);
    Open(&variant);
}

void utSafeArrayReader::Open(VARIANT* variant)
{
    m_pVariant = variant;
    if (variant->vt == VT_EMPTY) {
        m_bOk = 1;
        return;
    }
    // Other types leave m_bOk at 0, while VT_EMPTY above counts as readable with no elements.
    if (!(variant->vt & VT_ARRAY) || !variant->parray)
        return;
    m_pArray = variant->parray;
    m_hResult = SafeArrayAccessData(m_pArray, &m_pData);
    m_bOk = SUCCEEDED(m_hResult) ? 1 : 0;
}

int utSafeArrayReader::Count(int dim) const
{
    if (!m_bOk || !m_pArray || dim < 1 || dim > static_cast<int>(SafeArrayGetDim(m_pArray)))
        return 0;
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(m_pArray, static_cast<UINT>(dim), &lower);
    SafeArrayGetUBound(m_pArray, static_cast<UINT>(dim), &upper);
    // Bounds are inclusive: 0 to 4 gives 4 - 0 + 1 = 5 elements.
    return upper >= lower ? static_cast<int>(upper - lower + 1) : 0;
}

void* utSafeArrayReader::At(int index) const
{
    if (!m_pData || index < 0 || index >= Count(1))
        return nullptr;
    return static_cast<unsigned char*>(m_pData) + static_cast<size_t>(index) * 4;
}

void utSafeArrayReader::Release()
{
    if (m_bOk && m_pArray && m_pData)
        SafeArrayUnaccessData(m_pArray);
    m_pData = nullptr;
    m_bOk = 0;
}

utSafeArrayWriter::utSafeArrayWriter(int count, int dims)
{
    VariantInit(&m_Embedded);
    if (count <= 0 || dims <= 0) {
        m_bOk = 1;
        return;
    }
    m_nCount = count;
    std::vector<SAFEARRAYBOUND> bounds(static_cast<size_t>(dims));
    // Each dimension gets count elements, so count 3 with dims 2 allocates 9 integers.
    for (SAFEARRAYBOUND& b : bounds) {
        b.cElements = static_cast<ULONG>(count);
        b.lLbound = 0;
    }
    m_pArray = SafeArrayCreate(VT_I4, static_cast<UINT>(dims), bounds.data());
    m_hResult = m_pArray ? SafeArrayAccessData(m_pArray, &m_pData) : E_OUTOFMEMORY;
    m_bOk = SUCCEEDED(m_hResult) ? 1 : 0;
    if (!m_bOk && m_pArray) {
        SafeArrayDestroy(m_pArray);
        m_pArray = nullptr;
    }
}

void utSafeArrayWriter::Release()
{
    if (m_bOk && m_pArray) {
        m_hResult = SafeArrayUnaccessData(m_pArray);
        // Ownership moves to the VARIANT here; nulling m_pArray keeps the destructor from
        // destroying the array twice.
        if (SUCCEEDED(m_hResult)) {
            m_Embedded.vt = VT_ARRAY | VT_I4;
            m_Embedded.parray = m_pArray;
            m_pArray = nullptr;
        }
    }
    m_pData = nullptr;
    m_bOk = 0;
}

utSafeArrayWriter::~utSafeArrayWriter()
{
    Release();
    if (m_pArray)
        SafeArrayDestroy(m_pArray);
    VariantClear(&m_Embedded);
}
