/*
 * Tests the wide-string formatter, the UTF-8 decoder, CText, CError chains and CErrorManager
 * against literal values. Warnings are collected in an ErrorCapture created before the call it
 * watches, and ChainOf turns a thrown error into lists of messages and class names, outermost
 * first. Some tests change state of the whole process, namely the locale, LOCPATH and the message
 * box handlers; they undo it before a macro that can leave the body early, so that later tests are
 * not affected.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <platform/ui.h>

#include "ErrorCapture.h"
#include "shared/Text.h"
#include "shared/WinFormat.h"

// Windows wide formatting reads %s as a wide string and %hs as a narrow one, while the standard
// wide functions read a plain %s as narrow. The 64-bit case uses 2 to the 40th, whose low 32 bits
// are zero, so an argument cut to 32 bits would print 0.
TEST(WinFormat, DirectivesHaveTheirWindowsMeaning)
{
    struct Case {
        std::wstring got, want;
    } cases[] = {
        {drumlin::Format(L"%s|%c", L"wide", L'x'), L"wide|x"},
        {drumlin::Format(L"%hs", "narrow"), L"narrow"},
        {drumlin::Format(L"%I64d", static_cast<long long>(1) << 40), L"1099511627776"},
        {drumlin::Format(L"%08lx-%04x", 0xabcdefUL, 0x1fu), L"00abcdef-001f"},
        {drumlin::Format(L"%.4f %.06f", -3.25, 0.25), L"-3.2500 0.250000"},
        {drumlin::Format(L"100%%"), L"100%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

namespace {
// Sets a process locale whose decimal separator is a comma: an installed
// one, or one compiled for the test from the system's locale sources.
bool SetCommaLocale(std::string& compiledIn)
{
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_ALL, name))
            return true;
    char tmpl[] = "/tmp/drumlin-locale-XXXXXX";
    if (!mkdtemp(tmpl))
        return false;
    // Stored before the build runs, so that the caller can delete the folder even when localedef
    // fails.
    compiledIn = tmpl;
    std::string build = "localedef -i de_DE -f UTF-8 " + compiledIn + "/de_DE.UTF-8 >/dev/null 2>&1";
    // localedef can exit non-zero on mere warnings and still write the locale, so a readable
    // LC_NUMERIC counts as success.
    if (std::system(build.c_str()) != 0 && access((compiledIn + "/de_DE.UTF-8/LC_NUMERIC").c_str(), R_OK) != 0)
        return false;
    // Must come before the setlocale call, which looks in this folder only once LOCPATH names it.
    setenv("LOCPATH", compiledIn.c_str(), 1);
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}
}  // namespace

TEST(WinFormat, NumbersUseAPeriodWhateverTheProcessLocale)
{
    // A null locale only asks for the current name. The copy is needed because a later setlocale
    // may overwrite the returned buffer.
    std::string saved = std::setlocale(LC_ALL, nullptr);
    std::string compiledIn;
    bool comma = SetCommaLocale(compiledIn);
    if (comma) {
        wchar_t native[16];
        std::swprintf(native, 16, L"%.2f", 1.5);
        EXPECT_STREQ(native, L"1,50");  // the process really formats with a comma
    }
    EXPECT_EQ(drumlin::Format(L"%.2f", 1.5), L"1.50");
    EXPECT_DOUBLE_EQ(drumlin::WideToDouble(L"  2.5e1xyz"), 25.0);
    EXPECT_DOUBLE_EQ(CText(L"1.25").ToDouble(), 1.25);
    EXPECT_DOUBLE_EQ(drumlin::WideToDouble(L"2,5"), 2.0);  // a comma ends the number
    std::setlocale(LC_ALL, saved.c_str());
    if (!compiledIn.empty()) {
        unsetenv("LOCPATH");
        std::system(("rm -rf " + compiledIn).c_str());
    }
    // Comes last because GTEST_SKIP returns from the body, which would pass over the restore and
    // the cleanup above.
    if (!comma)
        GTEST_SKIP() << "no comma locale could be set; checked in the current locale only";
}

// The decoder writes one U+FFFD for a byte it cannot use and tries again at the next byte: E2 82
// before an x gives two marks, then the x itself. C0 AF would decode to 2F, a slash, and ED A0 80
// to the surrogate D800; both are refused. The four-byte case fits one wchar_t only where that
// type has 32 bits.
TEST(WinFormat, Utf8ConversionMarksEachInvalidByte)
{
    struct Case {
        std::string in;
        std::wstring want;
    } cases[] = {
        {"abc", L"abc"},
        {"\xC3\xA9t\xC3\xA9", L"\u00E9t\u00E9"},
        {"\xF0\x9F\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600))},
        {"a\xFFz", L"a\uFFFDz"},
        {"\xC3", L"\uFFFD"},                      // cut sequence at the end
        {"\xE2\x82x", L"\uFFFD\uFFFDx"},          // cut sequence in the middle
        {"\xC0\xAF", L"\uFFFD\uFFFD"},            // over-long form
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
    };
    for (const auto& c : cases)
        EXPECT_EQ(drumlin::Utf8ToWide(c.in.data(), c.in.size()), c.want) << c.in;
}

// GetText gives null both for a text never set and for one set to an empty string, yet operator==
// tells them apart. Empty() leads back to the never-set state.
TEST(Text, EmptyAndNullStatesDiffer)
{
    CText fresh, emptied(L"x");
    CText setEmpty;
    setEmpty.SetText(L"");
    EXPECT_EQ(fresh.GetText(), nullptr);
    EXPECT_EQ(setEmpty.GetText(), nullptr);
    EXPECT_FALSE(fresh == setEmpty);
    emptied.Empty();
    EXPECT_TRUE(fresh == emptied);
    EXPECT_EQ(CText(setEmpty).GetBuffer(), nullptr);  // a copy takes GetText
}

TEST(Text, SetAppendAndIndex)
{
    CText t(L"abcdef");
    t.SetText(t.GetText(), 3);  // the same text: the equality check comes first
    EXPECT_STREQ(t.GetText(), L"abcdef");
    CText u;
    u.SetText(L"abcdef", 3);
    EXPECT_STREQ(u.GetText(), L"abc");
    u.Append(L"");
    EXPECT_STREQ(u.GetText(), L"abc");
    CText v;
    v.Append(L"xy");
    EXPECT_STREQ(v.GetText(), L"xy");
    v.Append(L"z");
    EXPECT_STREQ(v.GetText(), L"xyz");
    EXPECT_EQ(v[2], L'z');
    // Index 3 is the length of xyz; here and at 100, indexing gives 0 instead of reading outside
    // the text.
    EXPECT_EQ(v[3], 0);
    EXPECT_EQ(v[100], 0);
    // A source inside the text's own buffer is copied before the buffer goes.
    CText w(L"hello");
    w.SetText(w.GetText() + 2);
    EXPECT_STREQ(w.GetText(), L"llo");
}

TEST(Text, ComparisonsAndNumbers)
{
    EXPECT_TRUE(CText(L"ABC").EqualsNoCase(CText(L"abc")));
    EXPECT_FALSE(CText(L"ABC") == CText(L"abc"));
    EXPECT_TRUE(CText().Equals(nullptr));
    EXPECT_FALSE(CText(L"a").Equals(nullptr));
    // Conversion skips leading blanks and takes the number at the front, so the abc after -7.5 is
    // ignored; with no number, or for a text never set, the result is 0.
    EXPECT_DOUBLE_EQ(CText(L"   -7.5abc").ToDouble(), -7.5);
    EXPECT_DOUBLE_EQ(CText(L"abc").ToDouble(), 0.0);
    EXPECT_DOUBLE_EQ(CText().ToDouble(), 0.0);
    EXPECT_FLOAT_EQ(CText(L"0.1").ToFloat(), 0.1f);
}

TEST(Text, FormatLimits)
{
    std::wstring longText(1500, L'q');
    CText t;
    t.Format(L"%s", longText.c_str());
    EXPECT_EQ(t.GetLength(), 1023u);

    ErrorCapture capture;
    CText s;
    // The size counts the terminator: 8 leaves room for seven characters, the first word and its
    // blank. The cut is reported as a warning and does not throw.
    s.FormatWithSize(L"%s", 8, L"twenty characters!!!");
    EXPECT_STREQ(s.GetText(), L"twenty ");
    ASSERT_EQ(capture.warnings.size(), 1u);
    EXPECT_EQ(capture.warnings[0].type, L"warning");
    EXPECT_EQ(capture.warnings[0].name, L"TextObject");
    EXPECT_EQ(capture.warnings[0].chain[0], L"Input buffer size 8 not large enough to complete format text");
}

TEST(Error, MessagesChainsAndReports)
{
    std::wstring longText(1100, L'm');
    CError cut(nullptr, nullptr);
    cut.SetMessage(L"%s", longText.c_str());
    EXPECT_EQ(std::wcslen(cut.GetMessage()), 1024u);

    CError e(nullptr, nullptr);
    // SetMessage drops tabs, carriage returns and line feeds, while AppendString lets the tab
    // through.
    e.SetMessage(L"a\tb\rc\nd");
    EXPECT_STREQ(e.GetMessage(), L"abcd");
    e.AppendString(L"x\ty");
    EXPECT_STREQ(e.GetMessage(), L"abcdx\ty");

    CError sentence(nullptr, L"Tried to set a new path in method SetPath()");
    sentence.AppendString(L" An unknown (...) error occurred.");
    EXPECT_STREQ(sentence.GetMessage(), L"Tried to set a new path in method SetPath() An unknown (...) error occurred.");

    CError emptyThenFormat(nullptr, nullptr);
    emptyThenFormat.AppendString(L"n=%d", 5);
    EXPECT_STREQ(emptyThenFormat.GetMessage(), L"n=5");

    CError percent(nullptr, L"100% %s %d");  // taken as plain text, reads no argument
    EXPECT_STREQ(percent.GetMessage(), L"100% %s %d");

    ErrorCapture capture;
    CError warn(nullptr, L"w");
    warn.Warn(nullptr, nullptr);
    ASSERT_EQ(capture.warnings.size(), 1u);
    EXPECT_EQ(capture.warnings[0].type, L"NoTypeGiven");
    EXPECT_EQ(capture.warnings[0].name, L"NoNameGiven");

    // The macro throws a CError pointer, which the handler hands to Wrap as the cause of a new
    // CTextError. ChainOf then lists the wrapper first and the null pointer error second.
    auto chain = ChainOf([] {
        try {
            VALIDATE_POINTER_DRUMLIN(static_cast<void*>(nullptr));
        } catch (CError* inner) {
            EXPECT_EQ(inner->GetLine(), 0);
            EXPECT_EQ(inner->GetFile(), nullptr);
            EXPECT_STREQ(inner->GetClassName(), L"CNullPointerError");
            throw drumlin::Wrap<CTextError>(inner, false, 1, L"f", L"outer %d", 2);
        }
    });
    ASSERT_EQ(chain.chain.size(), 2u);
    EXPECT_EQ(chain.chain[0], L"outer 2");
    EXPECT_EQ(chain.classes[0], L"CTextError");
    EXPECT_EQ(chain.chain[1], L"NULL Pointer in VALIDATE_POINTER_DRUMLIN");
}

TEST(ErrorManager, ShowsInnermostOrOutermostAndKeepsNoLogFile)
{
    CErrorManager manager;
    ErrorCapture capture;
    struct Listener : IErrorListener {
        std::vector<std::wstring> shown;
        int logged = 0;
        void OnShowError(CError* e) override { shown.push_back(e->GetMessage()); }
        void OnLogError(CError*) override { ++logged; }
        void OnWarning(CError*, const wchar_t*, const wchar_t*) override {}
    } listener;
    manager.SetListener(&listener);
    std::vector<platform::MessageBoxRequest> boxes;
    // SetUiHandlers returns the handlers it replaces. This one answers IDOK at once, so no real
    // box waits for a user.
    platform::UiHandlers previous = platform::SetUiHandlers(platform::UiHandlers{
        [&boxes](const platform::MessageBoxRequest& r) {
            boxes.push_back(r);
            return IDOK;
        }});
    // The first argument switches the message box on or off; the second picks the innermost
    // message of the chain when true and the outermost when false.
    manager.SetShowMessages(false, true);
    CError* chain = new CError(new CError(new CError(nullptr, L"first"), L"middle"), L"outer");
    manager.ShowError(chain);
    EXPECT_EQ(listener.shown.size(), 1u);  // the listener hears it with the box off
    EXPECT_TRUE(boxes.empty());
    manager.SetShowMessages(true, true);
    manager.ShowError(chain);
    manager.SetShowMessages(true, false);
    manager.ShowError(chain);
    // Put back before the ASSERT below, which may leave the body while the handler still refers to
    // the local boxes.
    platform::SetUiHandlers(previous);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, L"first");
    EXPECT_EQ(boxes[1].text, L"outer");
    EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONWARNING);
    manager.LogError(chain, 0);
    EXPECT_EQ(listener.logged, 1);
    delete chain;  // deletes all three
}

TEST(ErrorManager, InitializeCreatesTheLogFolderOuterFirst)
{
    char tmpl[] = "/tmp/drumlin-errlog-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::wstring root = drumlin::Utf8ToWide(tmpl, std::strlen(tmpl));
    CErrorManager manager;
    // Initialize returns false here, where the path is relative, but stores the path all the same.
    EXPECT_FALSE(manager.Initialize(true, true, true, L".\\error.log", true));
    EXPECT_STREQ(manager.GetLogFilePath(), L".\\error.log");
    std::wstring path = root + L"\\one\\two\\error.log";
    EXPECT_TRUE(manager.Initialize(false, true, false, path.c_str(), true));
    struct stat st{};
    EXPECT_EQ(stat((std::string(tmpl) + "/one/two").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_NE(stat((std::string(tmpl) + "/one/two/error.log").c_str(), &st), 0);  // no file is written
    EXPECT_TRUE(manager.Initialize(false, true, false, path.c_str(), true));       // existing folders are fine
    EXPECT_FALSE(manager.IsShowingMessages());
    EXPECT_FALSE(manager.GetOptionFlag());
    std::system((std::string("rm -rf ") + tmpl).c_str());
}
