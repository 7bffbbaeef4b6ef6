/*
 * Drives the XML parser, the number block parser and the character encoder on small inputs. The
 * parsers report through handler interfaces: Recorder writes each callback as a short marked
 * string and Groups copies each number group, so a test can compare whole lists. Calls expected to
 * throw run inside ChainOf, whose last chain entry is the innermost message.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ErrorCapture.h"
#include "shared/XmlParser.h"

namespace {
struct Recorder : CRefCounted, IXmlHandler {
    std::vector<std::wstring> events;
    void OnStartElement(const wchar_t* n) override { events.push_back(L"<" + std::wstring(n)); }
    void OnEndElement(const wchar_t* n) override { events.push_back(L"/" + std::wstring(n)); }
    void OnAttribute(const wchar_t* n, const wchar_t* v) override { events.push_back(L"@" + std::wstring(n) + L"=" + v); }
    void OnCharacters(const wchar_t* t, int n) override { events.push_back(L"'" + std::wstring(t, n)); }
};

struct Groups : INumberBlockHandler {
    std::vector<std::vector<std::wstring>> groups;
    void HandleNumberGroup(const wchar_t* const* items, unsigned count) override
    {
        // Builds strings from the pointers, so the group does not depend on the parser's buffers
        // afterwards.
        groups.emplace_back(items, items + count);
    }
};

// Each call replaces the caller's recorder, so events of an earlier parse are gone. The tests
// below expect 0 for well-formed input and a positive result for malformed input.
int Parse(const char* text, CRefPtr<Recorder>& recorder)
{
    recorder = CRefPtr<Recorder>(new Recorder());
    CRefPtr<CXmlParser> parser(new CXmlParser());
    return parser->ParseMemory(CRefPtr<IXmlHandler>(recorder), reinterpret_cast<const unsigned char*>(text),
                               static_cast<int>(std::strlen(text)));
}
}  // namespace

TEST(XmlParser, EventsInOrderWithEntitiesReplaced)
{
    CRefPtr<Recorder> r;
    EXPECT_EQ(Parse("<a x=\"1\" b=\"\">&amp;&lt;<c/></a>", r), 0);
    // Each entity reference arrives as its own text event, and the empty element c gives both a
    // start and an end.
    std::vector<std::wstring> want = {L"<a", L"@x=1", L"@b=", L"'&", L"'<", L"<c", L"/c", L"/a"};
    EXPECT_EQ(r->events, want);
}

TEST(XmlParser, MalformedInputStopsWithoutError)
{
    CRefPtr<Recorder> r;
    // Syntax errors show in the return value, and events sent before the error stand; an empty
    // buffer or a missing file throws instead.
    EXPECT_GT(Parse("<a><b>text", r), 0);
    ASSERT_GE(r->events.size(), 2u);
    EXPECT_EQ(r->events[0], L"<a");
    EXPECT_GT(Parse("<a>&undefined;</a>", r), 0);  // only the five predefined entities exist

    CRefPtr<CXmlParser> parser(new CXmlParser());
    auto empty = ChainOf([&] { parser->ParseMemory(CRefPtr<IXmlHandler>(new Recorder()), reinterpret_cast<const unsigned char*>(""), 0); });
    EXPECT_EQ(empty.chain.back(), L"There was an error parsing the memory buffer.");
    auto missing = ChainOf([&] { parser->ParseFile(CRefPtr<IXmlHandler>(new Recorder()), L"/no/such/file.xml"); });
    ASSERT_EQ(missing.chain.size(), 2u);
    EXPECT_EQ(missing.chain[1], L"Couldn't open XML file '/no/such/file.xml' because it didn't exist.");
}

TEST(XmlParser, DoesNotResolveDeclaredOrExternalEntities)
{
    CRefPtr<Recorder> r;
    // The result is ignored, since the check holds whether the parser stops or goes on. On Unix
    // systems that file has an entry for root, so the word in an event would mean that the file
    // was read.
    Parse("<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\"><!ENTITY i \"inner\">]><a>&e;&i;</a>", r);
    for (const auto& e : r->events)
        EXPECT_EQ(e.find(L"root"), std::wstring::npos);
}

TEST(NumberBlockParser, GroupsAcrossSeparatorsAndBlocks)
{
    CRefPtr<CNumberBlockParser> p(new CNumberBlockParser());
    Groups g;
    p->SetupParser(3);
    std::wstring six = L"1 2\n3,\t4\r5  6";
    p->ParseString(&g, six.c_str(), static_cast<int>(six.size()), false);
    // The 6 has no separator after it, so it stays open until the flush completes the second
    // group.
    p->FlushParser(&g);
    ASSERT_EQ(g.groups.size(), 2u);
    EXPECT_EQ(g.groups[1], (std::vector<std::wstring>{L"4", L"5", L"6"}));

    g.groups.clear();
    p->SetupParser(3);
    p->ParseString(&g, L"9 1.2", 5, false);  // 1.2 cut by the end of the block
    p->ParseString(&g, L"5 7 ", 4, false);
    ASSERT_EQ(g.groups.size(), 1u);
    EXPECT_EQ(g.groups[0], (std::vector<std::wstring>{L"9", L"1.25", L"7"}));

    g.groups.clear();
    p->SetupParser(3);
    p->ParseString(&g, L"1 2 3 4", 7, false);
    p->FlushParser(&g);
    EXPECT_EQ(g.groups.size(), 1u);  // the fourth stays pending
    p->SetupParser(3);
    // Had the 4 been kept, 4 5 6 would now make a second group.
    p->ParseString(&g, L"5 6", 3, false);
    p->FlushParser(&g);
    EXPECT_EQ(g.groups.size(), 1u);  // ...and the new setup dropped it

    EXPECT_EQ(ChainOf([&] { p->SetupParser(0); }).chain.back(), L"Group size of zero specified. Illegal.");
}

TEST(NumberBlockParser, OverLongNumbersAreCutNotOverrun)
{
    CRefPtr<CNumberBlockParser> p(new CNumberBlockParser());
    Groups g;
    p->SetupParser(3);
    std::wstring big(500, L'7');
    // The 30 digits at the end of this block run on into the 500 of the next: one number of 530
    // digits.
    std::wstring text = big + L" " + big.substr(0, 30);
    p->ParseString(&g, text.c_str(), static_cast<int>(text.size()), false);
    p->ParseString(&g, big.c_str(), static_cast<int>(big.size()), false);  // a whole block inside one number
    p->ParseString(&g, L" 1", 2, false);
    p->FlushParser(&g);
    ASSERT_EQ(g.groups.size(), 1u);
    for (const auto& item : g.groups[0])
        EXPECT_LE(item.size(), 49u);
    EXPECT_EQ(g.groups[0][0].size(), 49u);
    EXPECT_EQ(g.groups[0][2], L"1");

    CRefPtr<CNumberBlockParser> unset(new CNumberBlockParser());
    unset->ParseString(&g, L"1 2 3 ", 6, false);  // never set up: numbers are dropped
    EXPECT_EQ(g.groups.size(), 1u);
}

TEST(CharacterEncoder, OnlyUtf8ToWide)
{
    CCharacterEncoder encoder;
    wchar_t out[8];
    // The first two arguments choose source and target encoding: 1 to 2 works, 2 to 1 throws.
    EXPECT_EQ(ChainOf([&] { encoder.ConvertCharacters(2, 1, "a", out, 8, 1); }).chain.back(), L"Conversion type not supported.");
    EXPECT_EQ(encoder.ConvertCharacters(1, 2, "ab", out, 8, 0), 3);  // the terminator counts
    // Ten letters do not fit in eight places: the call throws and does not cut.
    EXPECT_FALSE(ChainOf([&] { encoder.ConvertCharacters(1, 2, "abcdefghij", out, 8, 10); }).chain.empty());
}
