/*
 * Looks strings up by id in the library's resource block and checks their wording, their printf
 * conversions and the binary layout they are stored in. Tests of the real table go mainly through
 * Load, which calls FindString on TalvexResStringBlock. The loader tests instead feed FindString a
 * hand-made block, or read from a module opened with LoadLibraryW. FakeBlock serves whatever the
 * two globals hold, so both must be set before a lookup through it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cwctype>
#include <set>
#include <string>
#include <vector>

#include "ProductText.h"
#include "talvexres/ResourceIds.h"
#include "talvexres/StringLoader.h"
#include "talvexres/TalvexRes.h"
#include "platform/text.h"

namespace {

// FindString's result is dropped here, so a missing id and an empty entry both come back as an
// empty text.
std::wstring Load(unsigned id)
{
    std::wstring text;
    talvexres::FindString(&TalvexResStringBlock, id, text);
    return text;
}

// Counts the printf conversions of a format text ("%%" excluded).
std::vector<char> Conversions(const std::wstring& format)
{
    std::vector<char> kinds;
    // The bound i + 1 < size keeps a lone percent sign at the very end from being looked at, so
    // format[j] below is in range.
    for (size_t i = 0; i + 1 < format.size(); ++i) {
        if (format[i] != L'%')
            continue;
        size_t j = i + 1;
        if (format[j] == L'%') {
            // Moving i onto the second percent sign lets the loop's own step pass the pair. In
            // "%%d" i goes from 0 to 1 and then to 2, where the d is plain text and nothing is
            // recorded.
            i = j;
            continue;
        }
        // Skips width and precision only: for "%.4f" j passes the dot and the 4 and stops at f.
        // Flags and length modifiers are not skipped, so "%ld" would be recorded as l.
        while (j < format.size() && (format[j] == L'.' || (format[j] >= L'0' && format[j] <= L'9')))
            ++j;
        // A format that ends in the middle of a conversion, such as "%.4", has no kind to record.
        if (j < format.size())
            kinds.push_back(static_cast<char>(format[j]));
        i = j;
    }
    return kinds;
}

struct NamedId {
    const char* name;
    unsigned id;
};
// Each id becomes a pair of its spelling, made by the # operator, and its value, so a failing text
// can be reported under the name used in the header.
#define TALVEXRES_NAMED_ID(name, id) {#name, id},
constexpr NamedId kNamedIds[] = {TALVEXRES_STRING_IDS(TALVEXRES_NAMED_ID)};
#undef TALVEXRES_NAMED_ID

} // namespace

TEST(TalvexResStrings, EveryIdReadsAsProductText)
{
    // Every id the add-in can load (the header is their one definition) has
    // finished English text, not a sketch of its role.
    for (const NamedId& named : kNamedIds) {
        SCOPED_TRACE(named.name);
        const std::wstring text = Load(named.id);
        // The id's name goes in with the text because some faults show only in comparison with it,
        // such as the text "Options tab" for kIdsOptionsTab.
        EXPECT_EQ(product_text::Fault(text, named.name), "") << ToUtf8(text);
    }
}

TEST(TalvexResStrings, SketchedEntriesAreTold)
{
    // The forms a sketched table held; the check above must refuse each.
    const struct {
        const wchar_t* text;
        const char* name;
    } sketches[] = {
        {L"Title: Data import and export", ""},
        {L"Question: File-open commands and import optionsText: File-open commands and import options!", ""},
        {L"Progress title: Mesh decimation", ""},
        {L"Status text: Deviation analysis page", ""},
        {L"Caption: Mesh option", ""},
        {L"", "kIdsOptionsTab"},
        {L"   ", "kIdsOptionsTab"},
        {L"Options tab", "kIdsOptionsTab"},
        {L"kIdsOptionsTab", "kIdsOptionsTab"},
    };
    // Entries with an empty name must be refused for their text alone; the others also give the
    // check an id name to compare with.
    for (const auto& sketch : sketches) {
        SCOPED_TRACE(ToUtf8(sketch.text));
        EXPECT_NE(product_text::Fault(sketch.text, sketch.name), "");
    }
    // Finished texts that resemble the refused ones, with a colon after a short label, a
    // conversion or a non-ASCII ellipsis. They guard against a check that refuses too much.
    for (const wchar_t* text : {L"Points: %d", L"Triangles: %d, after removal: %d", L"Mean deviation: %.4f %s",
                                L"Importing scan data\u2026"}) {
        SCOPED_TRACE(ToUtf8(text));
        EXPECT_EQ(product_text::Fault(text), "");
    }
}

TEST(TalvexResStrings, UnitNamesAreFiveDifferentWords)
{
    // The import options list them in unit-code order, and the size warnings
    // append one of them to their text.
    std::set<std::wstring> names;
    // Relies on the unit ids being consecutive from millimetre to foot. The set drops repeats, so
    // a size of five proves both that the range has at least five ids and that five names differ.
    for (unsigned id = kIdsUnitMillimetre; id <= kIdsUnitFoot; ++id) {
        const std::wstring name = Load(id);
        EXPECT_EQ(name.find(L' '), std::wstring::npos) << ToUtf8(name);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 5u);
    EXPECT_EQ(Load(kIdsUnitMillimetre), L"millimetre");
    EXPECT_EQ(Load(kIdsUnitFoot), L"foot");
    // "... in the unit " + "inch" + "!" reads as a sentence.
    EXPECT_EQ(Load(kIdsModelTooLarge).back(), L' ');
    EXPECT_EQ(Load(kIdsModelTooSmall).back(), L' ');
}

TEST(TalvexResStrings, DefaultNameStringsArePresent)
{
    // Entity and datum names come from these ids; each must load as text.
    for (unsigned id : {5u, 6u, 7u, 8u, 9u, 11u, 18u, 20u, 21u, 22u, 23u, 24u, 25u, 26u, 33u, 34u, 82u,
                        247u, 248u, 249u, 555u, 655u, 710u, 711u, 712u, 713u, 714u}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(Load(id).empty());
    }
    EXPECT_EQ(Load(9), L"Mesh");
    EXPECT_EQ(Load(21), L"Group");
}

TEST(TalvexResStrings, FormatStringsTakeTheirArguments)
{
    struct Case {
        unsigned id;
        // The conversion letters in the order of the arguments; an empty list demands a text that
        // takes none.
        std::vector<char> kinds;
    };
    const Case cases[] = {
        {52, {'d'}},       {102, {'d'}},      {721, {'d', 'd'}}, {722, {'d', 'd'}}, {724, {'d'}},
        {725, {'d'}},      {727, {'d', 'd'}}, {729, {'f', 's'}}, {730, {'f', 's'}}, {731, {'d'}},
        {952, {'d'}},      {28, {}},          {54, {}},          {9, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Conversions(Load(c.id)), c.kinds);
    }
}

TEST(TalvexResStrings, MissingIdsGiveNoText)
{
    // Starting with old content shows that a failed lookup clears the output instead of leaving
    // the previous text in it.
    std::wstring text = L"previous";
    EXPECT_FALSE(talvexres::FindString(&TalvexResStringBlock, 0, text));
    EXPECT_TRUE(text.empty());
    // Sixteen ids share a block, so 17 is entry 1 of block 17 / 16 + 1 = 2, while 60000 would be
    // in block 3751.
    EXPECT_FALSE(talvexres::FindString(&TalvexResStringBlock, 17, text)); // in a present block
    EXPECT_FALSE(talvexres::FindString(&TalvexResStringBlock, 60000, text)); // no block at all
    EXPECT_FALSE(talvexres::FindString(nullptr, 9, text));
}

TEST(TalvexResStrings, BlocksUseTheStoredLayout)
{
    // Block 1 holds ids 0..15: sixteen length-prefixed entries.
    unsigned count = 0;
    const char16_t* block = TalvexResStringBlock(1, &count);
    ASSERT_NE(block, nullptr);
    unsigned pos = 0;
    std::vector<std::u16string> entries;
    for (int i = 0; i < 16; ++i) {
        // Must stop the test here, since reading the length at pos would otherwise run past the
        // block.
        ASSERT_LT(pos, count);
        entries.emplace_back(block + pos + 1, block + pos + 1 + block[pos]);
        // One unit for the length plus the characters themselves; an empty entry still takes its
        // length unit.
        pos += 1u + block[pos];
    }
    // Ending exactly on count shows that the sixteen entries fill the block with nothing left
    // over.
    EXPECT_EQ(pos, count);
    EXPECT_TRUE(entries[0].empty());
    EXPECT_EQ(entries[9], u"Mesh");
    EXPECT_EQ(TalvexResStringBlock(4000, &count), nullptr);
    EXPECT_EQ(count, 0u);
}

namespace {

const char16_t* g_fakeBlock = nullptr;
unsigned g_fakeCount = 0;
// Ignores the block number, so ids from different blocks read the same units and only the entry
// index matters.
const char16_t* FakeBlock(unsigned, unsigned* count)
{
    *count = g_fakeCount;
    return g_fakeBlock;
}

} // namespace

TEST(TalvexResLoader, ReadsEntriesAndRejectsTruncatedBlocks)
{
    // Entry 0 "ab", entry 1 empty, entry 2 a character outside the BMP, entry 3 claims 5 units.
    const char16_t block[] = {2, u'a', u'b', 0, 2, 0xD83D, 0xDE00, 5, u'x'};
    g_fakeBlock = block;
    g_fakeCount = sizeof(block) / sizeof(block[0]);
    std::wstring text;
    // 16 * 7 + n is entry n of block 8. The entries start at units 0, 3, 4 and 7 of the nine in
    // the array.
    EXPECT_TRUE(talvexres::FindString(&FakeBlock, 16 * 7 + 0, text));
    EXPECT_EQ(text, L"ab");
    // An entry of length zero counts as not found, although its place in the block exists.
    EXPECT_FALSE(talvexres::FindString(&FakeBlock, 16 * 7 + 1, text));
    EXPECT_TRUE(talvexres::FindString(&FakeBlock, 16 * 7 + 2, text));
    // The pair 0xD83D 0xDE00 joins to 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, held in one
    // wchar_t, so this expects a wchar_t wider than 16 bits.
    EXPECT_EQ(text, std::wstring(1, static_cast<wchar_t>(0x1F600)));
    // The length unit is at 7, so five characters would need units 8 to 12, but the block ends
    // after unit 8.
    EXPECT_FALSE(talvexres::FindString(&FakeBlock, 16 * 7 + 3, text));
    EXPECT_FALSE(talvexres::FindString(&FakeBlock, 16 * 7 + 9, text)); // past the end
}

TEST(TalvexResLoader, LoadsFromTheLibraryFoundByThePathRule)
{
    // "<add-in folder>lang\<language>\TalvexRes.dll", as the add-in forms it.
    const std::wstring path = FromUtf8(OMBRIX_BIN_DIR) + L"/lang\\english\\TalvexRes.dll";
    // The path mixes a forward slash with backslashes, and the load has to find the file in spite
    // of that.
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr);
    std::wstring text;
    EXPECT_TRUE(talvexres::LoadModuleString(module, 9, text));
    EXPECT_EQ(text, L"Mesh");
    EXPECT_TRUE(talvexres::LoadModuleString(module, 787, text)); // entry 3 of block 50
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(talvexres::LoadModuleString(module, 0, text));
    EXPECT_FALSE(talvexres::LoadModuleString(nullptr, 9, text));
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(TalvexResStrings, CommandTooltipsSayMoreThanTheCommandsName)
{
    // A tooltip that only repeats its command's name tells the user nothing
    // new; so does a name that covers only part of what the command does.
    struct Command {
        unsigned name, tip;
    };
    for (const Command& c : {Command{kIdsCmdScanName, kIdsCmdScanTip}, Command{kIdsCmdMeshPrepName, kIdsCmdMeshPrepTip},
                             Command{kIdsCmdManipName, kIdsCmdManipTip},
                             Command{kIdsCmdCurveWizardName, kIdsCmdCurveWizardTip},
                             Command{kIdsCmdSurfWizardName, kIdsCmdSurfWizardTip},
                             Command{kIdsCmdDevAnalysisName, kIdsCmdDevAnalysisTip}}) {
        const auto lower = [](std::wstring text) {
            for (wchar_t& ch : text)
                ch = static_cast<wchar_t>(std::towlower(ch));
            return text;
        };
        const std::wstring name = lower(Load(c.name)), tip = lower(Load(c.tip));
        SCOPED_TRACE(ToUtf8(name));
        const auto words = [](const std::wstring& text) {
            std::set<std::wstring> out;
            std::wstring word;
            // The added space ends the last word, which would otherwise stay in word and never
            // reach the set.
            for (wchar_t ch : text + L" ") {
                if (std::iswalpha(ch)) {
                    word += ch;
                } else if (!word.empty()) {
                    out.insert(word);
                    word.clear();
                }
            }
            return out;
        };
        const std::set<std::wstring> own = words(name);
        int more = 0;
        // Only distinct words that the name lacks are counted. For a name "mesh tools", the tip
        // "mesh tools, mesh repair" adds just "repair", which is one and too few.
        for (const std::wstring& w : words(tip))
            more += own.count(w) ? 0 : 1;
        EXPECT_GE(more, 2) << ToUtf8(tip);
    }
    // Looks at the text as stored, not at the lowered copy, so the match depends on the capital M.
    EXPECT_EQ(Load(kIdsCmdManipName).find(L"Move"), std::wstring::npos);
}
