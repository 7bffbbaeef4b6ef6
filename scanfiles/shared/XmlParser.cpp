/*
 * Feeds XML bytes to libxml2 and passes the resulting events to a handler as wide text;
 * separately, it splits streamed text into groups of numbers. ParseFile loads a file and hands it
 * to ParseMemory, which installs the static callbacks with the parser object as their user data.
 * The callbacks convert through one shared buffer, so a converted text lasts only until the next
 * conversion, and one parser object serves one parse at a time. The number splitter needs
 * SetupParser first, then ParseString for each chunk, then FlushParser to end the last number.
 */
#include "XmlParser.h"

#include <libxml/parserInternals.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

#include "DrumlinSystem.h"
#include "Platform.h"
#include "WinFormat.h"

int CCharacterEncoder::ConvertCharacters(int from, int to, const char* source, wchar_t* target, int capacity,
                                         int sourceLength)
{
    DRUMLIN_TRY
    if (from != eUtf8 || to != eUtf16)
        throw static_cast<CError*>(new CCharacterEncoderError(nullptr, L"Conversion type not supported."));
    // A source length of 0 measures the string and includes its terminator: "ab" converts 3
    // characters and returns 3, whereas a length of 2 returns 2.
    size_t length = sourceLength > 0 ? static_cast<size_t>(sourceLength) : (source ? std::strlen(source) + 1 : 0);
    std::wstring wide = source ? drumlin::Utf8ToWide(source, length) : std::wstring();
    // A result larger than the target is refused whole, not cut, and the target stays untouched.
    if (wide.empty() || static_cast<int>(wide.size()) > capacity || !target)
        throw static_cast<CError*>(new CCharacterEncoderError(
            nullptr, L"Failed to convert from UTF8 to wide UTF16 in MultiByteToWideChar() function."));
    std::wmemcpy(target, wide.data(), wide.size());
    return static_cast<int>(wide.size());
    DRUMLIN_CATCH(CCharacterEncoderError, L"Tried to convert characters from one type to another in method ConvertCharacters()")
}

// ---------------------------------------------------------------------------

CXmlParser::CXmlParser()
{
    // The zeroed structure leaves libxml2's SAX2 marker unset, which selects the SAX1 element
    // callbacks with plain name and value pairs. Events without a callback, such as comments, are
    // dropped.
    std::memset(&m_callbacks, 0, sizeof m_callbacks);
    m_callbacks.getEntity = &CXmlParser::OnGetEntity;
    m_callbacks.startDocument = &CXmlParser::OnStartDocument;
    m_callbacks.endDocument = &CXmlParser::OnEndDocument;
    m_callbacks.startElement = &CXmlParser::OnStartElement;
    m_callbacks.endElement = &CXmlParser::OnEndElement;
    m_callbacks.characters = &CXmlParser::OnCharacters;
    m_callbacks.ignorableWhitespace = &CXmlParser::OnIgnorableWhitespace;
    m_buffer[0] = 0;
}

// Returns m_buffer itself, so the next call overwrites the text. Pass a length of 0 for
// zero-terminated names and values; the count then includes the terminator.
wchar_t* CXmlParser::ConvertXmlCharacters(const xmlChar* text, int length, int* count)
{
    DRUMLIN_TRY
    CCharacterEncoder encoder;
    int n = encoder.ConvertCharacters(CCharacterEncoder::eUtf8, CCharacterEncoder::eUtf16,
                                      reinterpret_cast<const char*>(text), m_buffer, kBufferSize, length);
    if (count)
        *count = n;
    // A zero-terminated source brought its terminator; a counted one gets one
    // when there is room, so the handler may also read it as a string.
    if (length > 0 && n < kBufferSize)
        m_buffer[n] = 0;
    return m_buffer;
    DRUMLIN_CATCH(CXmlParserError, L"Tried to convert a set of characters from xml format to windows memoryin method CXmlParser::ConvertXmlCharacters()")
}

void CXmlParser::ParseFile(CRefPtr<IXmlHandler> handler, const wchar_t* path)
{
    DRUMLIN_TRY
    CRefPtr<IPlatformFactory> factory = LookupPlatformFactory();
    VALIDATE_POINTER_DRUMLIN(factory.Get());
    CRefPtr<IPlatformFileManager> files = factory->CreateFileManager();
    VALIDATE_POINTER_DRUMLIN(files.Get());
    if (!files->DoesFileExist(path)) {
        // Built in two steps so that the message can be formatted with the path.
        CError* e = new CXmlParserError(nullptr, nullptr);
        e->SetMessage(L"Couldn't open XML file '%s' because it didn't exist.", path);
        throw e;
    }
    m_fileName.SetText(path);
    CRefPtr<IPlatformFile> file = files->OpenFile(path, eFileRead, eFileBinarySequential);
    VALIDATE_POINTER_DRUMLIN(file.Get());
    int size = file->GetFileSize();
    if (size < 0)
        size = 0;  // a size the 32-bit field cannot hold reads as nothing
    // The cast comes before the addition, so the largest int size does not overflow.
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[static_cast<size_t>(size) + 1]);
    file->ReadBytes(bytes.get(), static_cast<unsigned>(size), true);
    file->CloseFile();
    ParseMemory(handler, bytes.get(), size);
    DRUMLIN_CATCH(CXmlParserError, L"Tried to parse the file '%s' in method ParseFile()", path)
}

int CXmlParser::ParseMemory(CRefPtr<IXmlHandler> handler, const unsigned char* data, int size)
{
    DRUMLIN_TRY
    m_pHandler = handler;
    int result = -1;
    // Null or empty data creates no context, leaves the result at -1 and so ends in the exception
    // below; an empty file takes this path too.
    xmlParserCtxtPtr context = data && size > 0 ? xmlCreateMemoryParserCtxt(reinterpret_cast<const char*>(data), size) : nullptr;
    if (context) {
        // The context's own handler is set aside because xmlFreeParserCtxt frees whatever sax
        // points to, and m_callbacks is a member, not a heap block. It must be back in place
        // before the context is freed.
        xmlSAXHandlerPtr own = context->sax;
        context->sax = &m_callbacks;
        // libxml2 hands this pointer to the callbacks as their user argument, which is how the
        // static functions find their parser.
        context->userData = this;
        context->replaceEntities = 1;
        xmlParseDocument(context);
        // A malformed document with a positive error code returns that code instead of throwing.
        // The handler may already have received events from the part before the error.
        result = context->wellFormed ? 0 : (context->errNo != 0 ? context->errNo : -1);
        context->sax = own;
        xmlFreeParserCtxt(context);
    }
    if (result < 0)
        throw static_cast<CError*>(new CXmlParserError(nullptr, L"There was an error parsing the memory buffer."));
    return result;
    DRUMLIN_CATCH(CXmlParserError, L"Tried to parse a memory block of %d bytes in method ParseMemory()", size)
}

// Resolves just the five entities XML predefines, such as amp and lt; another name yields null.
xmlEntityPtr CXmlParser::OnGetEntity(void*, const xmlChar* name) { return xmlGetPredefinedEntity(name); }

// Opens the try block that the DRUMLIN_CATCH_LOG at the end of the callback closes, so the two
// must be used as a pair. Exceptions must not unwind through libxml2's C frames. It also declares
// self and handler for the body.
#define DRUMLIN_CALLBACK_BEGIN                          \
    DRUMLIN_TRY                                         \
    auto* self = static_cast<CXmlParser*>(user);        \
    VALIDATE_POINTER_DRUMLIN(self);                     \
    VALIDATE_POINTER_DRUMLIN(self->m_pHandler.Get());   \
    CRefPtr<IXmlHandler> handler = self->m_pHandler;

void CXmlParser::OnStartDocument(void* user)
{
    DRUMLIN_CALLBACK_BEGIN
    handler->OnStartDocument();
    DRUMLIN_CATCH_LOG(CXmlParserError, L"Tried to handle a callback from the parser in method startDocument()")
}

void CXmlParser::OnEndDocument(void* user)
{
    DRUMLIN_CALLBACK_BEGIN
    handler->OnEndDocument();
    DRUMLIN_CATCH_LOG(CXmlParserError, L"in method endDocument()")
}

void CXmlParser::OnStartElement(void* user, const xmlChar* name, const xmlChar** attributes)
{
    DRUMLIN_CALLBACK_BEGIN
    handler->OnStartElement(self->ConvertXmlCharacters(name, 0, nullptr));
    // The array alternates names and values up to a null and is itself null for an element without
    // attributes. For <a x="1" y="2"> the handler gets the start of a, then x with 1, then y with
    // 2.
    for (int i = 0; attributes && attributes[i] && attributes[i + 1]; i += 2) {
        // The name goes into a CText first, because converting the value reuses m_buffer.
        CText attributeName(self->ConvertXmlCharacters(attributes[i], 0, nullptr));
        CText attributeValue(self->ConvertXmlCharacters(attributes[i + 1], 0, nullptr));
        const wchar_t* value = attributeValue.GetBuffer() ? attributeValue.GetBuffer() : L"";
        handler->OnAttribute(attributeName.GetBuffer() ? attributeName.GetBuffer() : L"", value);
    }
    DRUMLIN_CATCH_LOG(CXmlParserError, L"Tried to handle a callback from the parser in method startElement()")
}

void CXmlParser::OnEndElement(void* user, const xmlChar* name)
{
    DRUMLIN_CALLBACK_BEGIN
    handler->OnEndElement(self->ConvertXmlCharacters(name, 0, nullptr));
    DRUMLIN_CATCH_LOG(CXmlParserError, L"Tried to handle a callback from the parser in method endElement()")
}

void CXmlParser::OnCharacters(void* user, const xmlChar* text, int length)
{
    // The length check after this matters: a length of 0 would make the conversion look for a
    // terminator, which libxml2's counted text need not have.
    DRUMLIN_CALLBACK_BEGIN
    if (length <= 0)
        return;
    int count = 0;
    wchar_t* wide = self->ConvertXmlCharacters(text, length, &count);
    // The count is in wide characters, not bytes: a two-byte UTF-8 letter counts as 1. A text that
    // fills the buffer exactly has no terminator, so handlers should rely on the count. libxml2
    // may deliver one run of text in several calls.
    handler->OnCharacters(wide, count);
    DRUMLIN_CATCH_LOG(CXmlParserError, L"Tried to handle a callback from the parser in method characters()")
}

void CXmlParser::OnIgnorableWhitespace(void* user, const xmlChar*, int)
{
    // Checks its pointers but forwards nothing, so whitespace that libxml2 reports as ignorable
    // does not reach the handler.
    DRUMLIN_CALLBACK_BEGIN
    (void)handler;
    DRUMLIN_CATCH_LOG(CXmlParserError, L"Tried to handle a callback from the parser in method CXmlParser::ignorableWhitespace()")
}

// ---------------------------------------------------------------------------

CNumberBlockParser::~CNumberBlockParser()
{
    DRUMLIN_TRY
    Reset();
    DRUMLIN_CATCH_LOG(CNumberBlockParserError, L"Tried to cleanup in method ~CNumberBlockParser()")
}

// Returns to the state before SetupParser, dropping any open number and unfinished group.
// m_groupSize still tells how many items to free, so it is cleared after the loop.
void CNumberBlockParser::Reset()
{
    m_carried[0] = 0;
    if (m_items) {
        for (unsigned i = 0; i < m_groupSize; ++i)
            delete[] m_items[i];
        delete[] m_items;
        m_items = nullptr;
    }
    m_groupSize = 0;
    m_nextItem = 0;
    m_inNumber = false;
}

void CNumberBlockParser::SetupParser(unsigned groupSize)
{
    DRUMLIN_TRY
    Reset();
    if (groupSize == 0)
        throw static_cast<CError*>(new CNumberBlockParserError(nullptr, L"Group size of zero specified. Illegal."));
    // The pointers start as null and the size is recorded before the items are allocated, so if an
    // allocation throws midway, Reset can still free what exists.
    m_items = new wchar_t*[groupSize]();
    m_groupSize = groupSize;
    for (unsigned i = 0; i < groupSize; ++i)
        m_items[i] = new wchar_t[kItemSize]();
    DRUMLIN_CATCH(CNumberBlockParserError, L"Tried to setup the parser for running on group size %din method CNumberBlockParser::SetupParser()",
                  static_cast<int>(groupSize))
}

namespace {
// Appends text[start, end) to a number buffer, keeping at most 49 characters:
// the rest of an over-long number is dropped rather than written past the item.
void AppendCapped(wchar_t* item, const wchar_t* text, int start, int end)
{
    // Appending 10 characters to an item that already holds 45 keeps the first 4.
    size_t have = std::wcslen(item);
    for (int i = start; i < end && have < static_cast<size_t>(CNumberBlockParser::kItemSize - 1); ++i)
        item[have++] = text[i];
    item[have] = 0;
}
}  // namespace

// Joins the part carried from earlier calls with text[start, end) and stores it as the next item:
// a carried "12" and a new "34" give "1234".
void CNumberBlockParser::CompleteNumber(INumberBlockHandler* handler, const wchar_t* text, int start, int end)
{
    if (m_groupSize == 0 || !m_items) {
        m_carried[0] = 0;  // not set up: the number has nowhere to go
        return;
    }
    wchar_t* item = m_items[m_nextItem];
    item[0] = 0;
    AppendCapped(item, m_carried, 0, static_cast<int>(std::wcslen(m_carried)));
    AppendCapped(item, text, start, end);
    m_carried[0] = 0;
    // m_nextItem stays below m_groupSize between calls. The handler sees the parser's own buffers,
    // which the next group overwrites, so it must copy what it wants to keep.
    if (++m_nextItem == m_groupSize) {
        if (handler)
            handler->HandleNumberGroup(m_items, m_groupSize);
        m_nextItem = 0;
    }
}

// Numbers may be split between calls. With a group size of 3, "1.5, 2" without flush completes
// "1.5" and carries "2"; "5 3" with flush then completes "25" and "3", and the handler gets all
// three.
void CNumberBlockParser::ParseString(INumberBlockHandler* handler, const wchar_t* text, int count, bool flush)
{
    DRUMLIN_TRY
    if (!text)
        count = 0;
    int start = 0;  // a number open from the previous call continues at 0
    // Runs one step past the text, where ch reads as 0 and stands for the end. A zero character
    // inside the text ends the call in the same way.
    for (int pos = 0; pos <= count; ++pos) {
        wchar_t ch = pos < count ? text[pos] : 0;
        // Tab, line feed, carriage return, space and comma separate; other characters join the
        // number unchecked. Repeated separators produce no empty items.
        bool separator = ch == 9 || ch == 10 || ch == 13 || ch == 32 || ch == 44;
        if (ch != 0 && !separator) {
            if (!m_inNumber) {
                m_inNumber = true;
                start = pos;
                m_carried[0] = 0;
            }
            continue;
        }
        if (ch == 0 && !flush) {
            // Appends instead of replacing, so a number can span more than two calls: "1", "2" and
            // "3" carry on as "123". m_inNumber stays set to mark it open.
            if (m_inNumber)
                AppendCapped(m_carried, text, start, pos);  // carried on to the next call
            return;
        }
        if (m_inNumber) {
            CompleteNumber(handler, text, start, pos);
            m_inNumber = false;
        }
        if (ch == 0)
            return;
    }
    DRUMLIN_CATCH(CNumberBlockParserError, L"Tried to parse number groups from a string of %d characters in method ParseString()", count)
}

void CNumberBlockParser::FlushParser(INumberBlockHandler* handler)
{
    // Empty text with flush set completes just the open number; the handler is called only if that
    // number fills its group.
    DRUMLIN_TRY
    ParseString(handler, L"", 0, true);
    DRUMLIN_CATCH(CNumberBlockParserError, L"Tried to clean any remaining numbers out of the parser (send them to the handler) in method CNumberBlockParser::FlushParser()")
}
