// CText: the library's wide string, with a re-entrant lock of its own that
// serialises every change; an empty text hands out null.
#pragma once

#include "DrumlinError.h"

class IPlatformInfiniteLock;

class IText {
public:
    virtual ~IText() = default;
    virtual const wchar_t* GetText() const = 0;
    virtual void SetText(const wchar_t* text, int length) = 0;
    virtual void SetText(const wchar_t* text) = 0;
    virtual void Append(const wchar_t* text) = 0;
    virtual void Empty() = 0;
    virtual IText& Format(const wchar_t* format, ...) = 0;
    virtual unsigned GetLength() const = 0;
};

class CText : public IText {
public:
    CText();
    CText(const wchar_t* text);
    CText(const CText& other);
    ~CText() override;

    const wchar_t* GetText() const override;
    void SetText(const wchar_t* text, int length) override;
    void SetText(const wchar_t* text) override;
    void Append(const wchar_t* text) override;
    void Empty() override;
    CText& Format(const wchar_t* format, ...) override;
    unsigned GetLength() const override;
    virtual CText& FormatWithSize(const wchar_t* format, unsigned size, ...);

    void CopyText(const wchar_t* text, int length);
    CText& operator=(const wchar_t* text);
    CText& operator=(const CText& other);
    bool operator==(const CText& other) const;
    bool operator!=(const CText& other) const { return !(*this == other); }
    bool EqualsNoCase(const CText& other) const;
    bool Equals(const wchar_t* text) const;
    bool EqualsNoCase(const wchar_t* text) const;
    wchar_t operator[](unsigned index) const;
    double ToDouble() const;
    float ToFloat() const;

    // The buffer itself, null or not (GetText hides an allocated empty string).
    const wchar_t* GetBuffer() const { return m_pBuffer; }

    // The process-wide empty text of the container iterators.
    static const CText& EmptyText();

private:
    void CreateInternalLock();
    void LockInternal();
    void UnlockInternal();

    wchar_t* m_pBuffer = nullptr;
    IPlatformInfiniteLock* m_pLock = nullptr;
};
