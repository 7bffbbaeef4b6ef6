// Event-driven reading of XML from memory through libxml2's SAX1 interface,
// with every name and text converted to wide text before it reaches the
// handler; and the splitter that cuts runs of numbers into fixed groups.
#pragma once

#include <libxml/parser.h>

#include "RefCounted.h"
#include "Text.h"

class IXmlHandler : public virtual IRefCounted {
public:
    virtual void OnStartDocument() {}
    virtual void OnEndDocument() {}
    virtual void OnStartElement(const wchar_t*) {}
    virtual void OnEndElement(const wchar_t*) {}
    virtual void OnAttribute(const wchar_t*, const wchar_t*) {}
    virtual void OnCharacters(const wchar_t*, int) {}
    virtual void OnIgnorableWhitespace(const wchar_t*, int) {}
};

class IXmlParser : public virtual IRefCounted {
public:
    virtual void ParseFile(CRefPtr<IXmlHandler> handler, const wchar_t* path) = 0;
    virtual int ParseMemory(CRefPtr<IXmlHandler> handler, const unsigned char* data, int size) = 0;
};

class INumberBlockHandler {
public:
    virtual ~INumberBlockHandler() = default;
    virtual void HandleNumberGroup(const wchar_t* const* items, unsigned count) = 0;
};

class CCharacterEncoder {
public:
    enum { eUtf8 = 1, eUtf16 = 2 };
    virtual ~CCharacterEncoder() = default;
    // Returns the number of wide characters written; a source length of 0
    // means a zero-terminated source, whose terminator is converted too.
    int ConvertCharacters(int from, int to, const char* source, wchar_t* target, int capacity, int sourceLength);
};

class CXmlParser : public CRefCounted, public IXmlParser {
public:
    static constexpr int kBufferSize = 2048;

    CXmlParser();
    void ParseFile(CRefPtr<IXmlHandler> handler, const wchar_t* path) override;
    int ParseMemory(CRefPtr<IXmlHandler> handler, const unsigned char* data, int size) override;

private:
    wchar_t* ConvertXmlCharacters(const xmlChar* text, int length, int* count);

    static xmlEntityPtr OnGetEntity(void* user, const xmlChar* name);
    static void OnStartDocument(void* user);
    static void OnEndDocument(void* user);
    static void OnStartElement(void* user, const xmlChar* name, const xmlChar** attributes);
    static void OnEndElement(void* user, const xmlChar* name);
    static void OnCharacters(void* user, const xmlChar* text, int length);
    static void OnIgnorableWhitespace(void* user, const xmlChar* text, int length);

    xmlSAXHandler m_callbacks;
    CRefPtr<IXmlHandler> m_pHandler;
    CText m_fileName;
    wchar_t m_buffer[kBufferSize];
};

class CNumberBlockParser : public CRefCounted {
public:
    static constexpr int kItemSize = 50;  // 49 characters and a terminator

    CNumberBlockParser() = default;
    ~CNumberBlockParser() override;
    void SetupParser(unsigned groupSize);
    void ParseString(INumberBlockHandler* handler, const wchar_t* text, int count, bool flush);
    void FlushParser(INumberBlockHandler* handler);

private:
    void Reset();
    void CompleteNumber(INumberBlockHandler* handler, const wchar_t* text, int start, int end);

    wchar_t** m_items = nullptr;
    unsigned m_groupSize = 0;
    unsigned m_nextItem = 0;
    bool m_inNumber = false;
    wchar_t m_carried[kItemSize] = {};
};
