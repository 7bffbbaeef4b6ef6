/*
 * These tests exercise the Windows-style platform layer on a POSIX host: synchronisation objects,
 * threads, files, dates, system information, stored paths and the registry. Most objects come from
 * a shared, reference-counted factory and are used through their interfaces. Threading tests fix
 * the order of events with flags and triggers, since the results depend on who waits first. File
 * and registry tests work in a fresh temporary folder and delete it at the end. Failures appear
 * either as a false result or as a thrown error chain, and the tests fix which one applies.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <thread>

#include "ErrorCapture.h"
#include "shared/FileManager.h"
#include "shared/PlatformInfo.h"
#include "shared/PlatformObjects.h"
#include "shared/WinFormat.h"

namespace {
// GetInstance hands out a counted reference, and the smart pointer takes it over and releases it.
// A raw call needs its own Release, as the singleton test shows.
CRefPtr<IPlatformFactory> Factory() { return CRefPtr<IPlatformFactory>(CPlatformFactory::GetInstance()); }

std::string TempDir()
{
    // mkdtemp replaces the six X characters in place, so it needs a writable array and not a
    // string literal. The returned pointer refers to this local array, and the conversion to
    // std::string copies the name before the array goes away.
    char tmpl[] = "/tmp/drumlin-files-XXXXXX";
    return mkdtemp(tmpl);
}
std::wstring W(const std::string& s) { return drumlin::Utf8ToWide(s.data(), s.size()); }
}  // namespace

TEST(PlatformFactory, GuidTexts)
{
    CText a, b;
    Factory()->CreateGuid(a, 1);
    Factory()->CreateGuid(b, 1);
    ASSERT_EQ(a.GetLength(), 36u);
    // The 36 characters are 32 lower-case hex digits in groups of 8, 4, 4, 4 and 12. The dashes
    // therefore fall at 8, 8+1+4 = 13, 18 and 23.
    for (unsigned i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(a[i], L'-');
        else
            EXPECT_TRUE(std::iswxdigit(a[i]) && !std::iswupper(a[i])) << i;
    }
    EXPECT_FALSE(a == b);
}

TEST(PlatformFactory, SingletonLivesWhileReferenced)
{
    CPlatformFactory* first = CPlatformFactory::GetInstance();
    CPlatformFactory* second = CPlatformFactory::GetInstance();
    EXPECT_EQ(first, second);
    // Each GetInstance call took a reference, so two releases are needed even though both pointers
    // are equal.
    second->Release();
    first->Release();
}

TEST(PlatformObjects, EventsAndLocks)
{
    std::unique_ptr<IPlatformTrigger> event(Factory()->CreateTrigger());
    // A zero time-out polls: the call returns at once and tells whether the trigger is set. A new
    // trigger starts unset.
    EXPECT_FALSE(event->Wait(0));
    event->Set();
    EXPECT_TRUE(event->Wait(0));
    EXPECT_TRUE(event->Wait(0));  // manual reset
    event->Reset();
    EXPECT_FALSE(event->Wait(0));

    std::unique_ptr<IPlatformInstanceTrigger> once(Factory()->CreateInstanceTrigger());
    once->Set();
    // The first successful wait consumes the signal, so one Set lets one waiter through.
    EXPECT_TRUE(once->Wait(0));
    EXPECT_FALSE(once->Wait(0));  // auto reset

    std::unique_ptr<IPlatformLock> lock(Factory()->CreateLock());
    EXPECT_TRUE(lock->Lock(0));
    EXPECT_TRUE(lock->Lock(0));  // re-entrant for its holder
    // Starting from true means that false can only come from the thread's failed attempt. A second
    // thread is needed because the holder itself would be let in again.
    std::atomic<bool> other{true};
    std::thread t([&] { other = lock->Lock(10); });
    t.join();
    EXPECT_FALSE(other.load());
    // The lock was taken twice, so it must be given back twice.
    lock->Unlock();
    lock->Unlock();
}

TEST(PlatformCounter, ConditionsAreReleasedOnePerChange)
{
    std::unique_ptr<IPlatformCounter> counter(Factory()->CreateCounter());
    // The arguments are the value to compare with, the kind of comparison and the time-out. Kind 0
    // tests for equality, and a met condition returns the counter's current value, here 0.
    EXPECT_EQ(counter->WaitForCondition(0, 0, -1), 0);  // already met: returns at once
    // The counter does not reach -1 while these threads wait, so -1 means that a waiter has not
    // returned yet.
    std::atomic<int> first{-1}, second{-1};
    std::atomic<bool> aCalling{false}, bCalling{false};
    // The flag is raised just before the thread enters its wait, so seeing it does not prove that
    // the wait is registered. The pause covers that gap. Thread a must be registered before b
    // starts, or the check on which waiter is released first would mean nothing.
    auto settle = [](std::atomic<bool>& calling) {
        while (!calling.load())
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // it registers right after the flag
    };
    std::thread a([&] {
        aCalling = true;
        first = counter->WaitForCondition(5, 4, 10000);
    });
    settle(aCalling);
    std::thread b([&] {
        bCalling = true;
        second = counter->WaitForCondition(5, 3, 10000);
    });
    settle(bCalling);
    EXPECT_EQ(counter->IncrementCounter(5), 5);  // type 4 is "greater than": 5 meets nothing
    // At 6 both waiting conditions hold, yet one change of the counter lets only one waiter go,
    // the one that registered first.
    EXPECT_EQ(counter->IncrementCounter(1), 6);  // releases the earlier registration only
    a.join();
    EXPECT_EQ(first.load(), 6);
    EXPECT_EQ(second.load(), -1);
    // The second waiter's condition already held at 6, but it needs a further change to be
    // released and so returns 7.
    EXPECT_EQ(counter->IncrementCounter(1), 7);
    b.join();
    EXPECT_EQ(second.load(), 7);
    // The counter may go below zero: 7 - 10 = -3.
    EXPECT_EQ(counter->DecrementCounter(10), -3);
    EXPECT_EQ(counter->WaitForCondition(0, 1, 0), -3);  // signed comparison

    // Kind 7 is not a known comparison, and that is reported as an error and not treated as a
    // condition that is never met.
    auto chain = ChainOf([&] { counter->WaitForCondition(1, 7, 0); });
    ASSERT_EQ(chain.chain.size(), 2u);
    EXPECT_EQ(chain.chain[0], L"Error occurred waiting for a condition.");
    EXPECT_EQ(chain.chain[1], L"Invalid Counter Wait Condition encounterd while determining if the condition is met.");
    // Adding 0 reads the counter without changing it.
    EXPECT_EQ(counter->IncrementCounter(0), -3);  // the lock is free again
    EXPECT_EQ(counter->WaitForCondition(100, 0, 10), 0);  // a time-out gives 0
}

namespace {
std::uint32_t ReturnSeven(std::uintptr_t) { return 7; }
// The error is thrown as a CError pointer from inside the thread function. The thread object
// catches it, puts its own sentence in front of "boom" and reports the chain.
std::uint32_t Throws(std::uintptr_t) { throw static_cast<CError*>(new CError(nullptr, L"boom")); }
// The trigger's address travels as an integer, so the trigger must stay alive until the thread has
// finished. A time-out of -1 waits without limit, which keeps the thread running until the test
// opens the gate.
std::uint32_t WaitOn(std::uintptr_t event)
{
    reinterpret_cast<IPlatformTrigger*>(event)->Wait(-1);
    return 0;
}
}  // namespace

TEST(PlatformThread, RunsReportsAndRestarts)
{
    ErrorCapture capture;
    CRefPtr<IPlatformThread> thread = Factory()->CreateThread();
    // An object that has not spawned anything counts as finished, so waiting, terminating and
    // setting the priority all succeed.
    EXPECT_TRUE(thread->WaitForFinish(0));  // before any spawn
    EXPECT_TRUE(thread->Terminate());
    EXPECT_TRUE(thread->SetPriority(0));

    thread->Spawn(&ReturnSeven, 0);
    EXPECT_TRUE(thread->WaitForFinish(2000));
    EXPECT_FALSE(thread->IsRunning());
    // The exit code is read through the concrete class, so the interface pointer is converted
    // first.
    EXPECT_EQ(CRefPtr<CWin32Thread>(thread)->GetLastExitCode(), 7u);

    // The gate holds the thread inside its function, so the checks for a busy object do not depend
    // on timing.
    std::unique_ptr<IPlatformTrigger> gate(Factory()->CreateTrigger());
    thread->Spawn(&WaitOn, reinterpret_cast<std::uintptr_t>(gate.get()));
    EXPECT_FALSE(thread->WaitForFinish(0));
    // One object runs one thread at a time. Once that thread has finished, the same object can
    // spawn again, as it does for each case in this test.
    auto busy = ChainOf([&] { thread->Spawn(&ReturnSeven, 0); });
    EXPECT_EQ(busy.chain[0], L"Unable to spawn a CWin32Thread.  This thread object is already running a thread.");
    EXPECT_TRUE(thread->SetPriority(-1));  // lowering a running thread's priority is always allowed
    EXPECT_TRUE(thread->SetPriority(-1));
    // Without this the thread would stay blocked and the wait below would run out.
    gate->Set();
    EXPECT_TRUE(thread->WaitForFinish(2000));

    thread->Spawn(&Throws, 0);
    EXPECT_TRUE(thread->WaitForFinish(2000));
    // A thread function that ends by throwing leaves this code in place of a return value.
    EXPECT_EQ(CRefPtr<CWin32Thread>(thread)->GetLastExitCode(), 0xFFFFFFFFu);
    // The crash is reported on the thread after it is marked finished.
    for (int i = 0; i < 200 && capture.warned.load(std::memory_order_acquire) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above polls at most 200 times for 5 ms, about one second in all. The assertion then
    // stops the test before an empty list is indexed.
    ASSERT_EQ(capture.warnings.size(), 1u);
    // A crash in the background arrives under its own type and name, which keeps it apart from
    // ordinary warnings.
    EXPECT_EQ(capture.warnings[0].type, L"quarantine");
    EXPECT_EQ(capture.warnings[0].name, L"BackgroundThreadCrash");
    EXPECT_EQ(capture.warnings[0].chain[0], L"Error in CWin32ThreadMethod.");
    EXPECT_EQ(capture.warnings[0].chain[1], L"boom");
    EXPECT_FALSE(thread->IsRunning());
}

TEST(FileManager, NameOperations)
{
    CWin32FileManager fm;
    // Each row names the operation, the path, the expected text and the expected result. The
    // folder of "C:\dir\sub\model.xml" is given without its trailing backslash, and a name without
    // extension loses only its last part, so "scan.01.xml" gives "scan.01".
    struct Case {
        int op;  // 0 ext, 1 name, 2 name without ext, 3 folder
        const wchar_t* path;
        const wchar_t* text;
        bool result;
    } cases[] = {
        {0, L"C:\\dir.old\\file", L"old\\file", true}, {0, L"C:\\dir\\file.", L"", false},
        {0, L"C:\\dir\\file", L"", false},             {1, L"file.xml", L"file.xml", true},
        {1, L"C:\\dir\\", L"", false},                 {1, L"C:/dir/file.xml", L"C:/dir/file.xml", true},
        {2, L"C:\\dir\\scan.01.xml", L"scan.01", true}, {2, L"C:\\dir\\.hidden", L"", false},
        {2, L"C:\\dir\\", L"", false},                 {3, L"C:\\dir\\sub\\model.xml", L"C:\\dir\\sub", true},
        {3, L"\\model.xml", L"", false},               {3, L"model.xml", L"", false},
    };
    for (const auto& c : cases) {
        // The stale text shows whether a failed extraction clears its output: the rows with a
        // false result expect an empty text, not the old one.
        CText out(L"stale");
        bool r = c.op == 0 ? fm.ExtractFileExt(c.path, out)
               : c.op == 1 ? fm.ExtractFileName(c.path, out)
               : c.op == 2 ? fm.ExtractFileNameNoExt(c.path, out)
                           : fm.ExtractFilePath(c.path, out);
        EXPECT_EQ(r, c.result) << c.op << " " << drumlin::WideToUtf8(c.path);
        // A cleared text may return a null pointer, from which a std::wstring must not be built,
        // so null is replaced by an empty string first.
        EXPECT_EQ(std::wstring(out.GetText() ? out.GetText() : L""), c.text) << drumlin::WideToUtf8(c.path);
    }
}

TEST(FileManager, RelativeAbsoluteAndSegments)
{
    CWin32FileManager fm;
    // A null path counts as relative, but an empty one raises an error because it yields no
    // segments.
    EXPECT_TRUE(fm.IsPathRelative(nullptr));
    EXPECT_EQ(ChainOf([&] { fm.IsPathRelative(L""); }).chain.back(), L"Zero segments returned from non-empty string.");
    EXPECT_FALSE(fm.IsPathRelative(L"C:\\x"));
    EXPECT_FALSE(fm.IsPathRelative(L"\\x"));
    EXPECT_FALSE(fm.IsPathRelative(L"\\\\server\\share"));
    EXPECT_TRUE(fm.IsPathRelative(L"x\\y"));
    // A drive letter alone does not make a path absolute; a backslash has to follow the colon.
    EXPECT_TRUE(fm.IsPathRelative(L"C:x"));

    CText out;
    // Both counters start at 9, so the values checked below must have been written by the call.
    unsigned up = 9;
    int down = 9;
    // Case is ignored, so both paths share "C:\a". From there the base is one folder deep, which
    // gives one step up, and the target adds "c" and "d.xml", which gives two steps down.
    EXPECT_TRUE(fm.MakePathRelative(L"c:\\A\\c\\d.xml", L"C:\\a\\b", out, up, down));
    EXPECT_STREQ(out.GetText(), L"..\\c\\d.xml");
    EXPECT_EQ(up, 1u);
    EXPECT_EQ(down, 2);
    // No relative path leads from one drive to another, so the call fails and clears the output.
    EXPECT_FALSE(fm.MakePathRelative(L"D:\\x", L"C:\\x", out));
    EXPECT_EQ(out.GetText(), nullptr);

    // A null want marks a row that must fail. In the first row ".." removes "b" from "C:\a\b", and
    // "x\y.xml" is then added to "C:\a". Climbing above the drive, as with ".." on "C:", is
    // refused.
    struct Abs {
        const wchar_t *rel, *base, *want;
    } abs[] = {
        {L"..\\x\\y.xml", L"C:\\a\\b", L"C:\\a\\x\\y.xml"}, {L".\\y.xml", L"C:\\a", L"C:\\a\\y.xml"},
        {L"a\\..\\b", L"C:\\d", L"C:\\d\\b"},               {L"a\\..\\..\\b", L"C:\\d\\e", nullptr},
        {L"..", L"C:", nullptr},                            {L"..\\..\\..\\x", L"C:\\a", nullptr},
        {L"C:\\x", L"D:\\y", L"D:\\y\\C:\\x"},
    };
    for (const auto& c : abs) {
        bool ok = fm.MakePathAbsolute(c.rel, c.base, out);
        EXPECT_EQ(ok, c.want != nullptr) << drumlin::WideToUtf8(c.rel);
        if (c.want) {
            EXPECT_STREQ(out.GetText(), c.want);
        }
    }
    // Forward slashes turn into backslashes, existing backslashes stay, and the trailing separator
    // is kept.
    fm.BackSlashPath(L"a/b\\c/", out);
    EXPECT_STREQ(out.GetText(), L"a\\b\\c\\");

    // The leading double backslash stays attached to the server name, so this path has three
    // segments and not five.
    CRefPtr<CTextContainer> segs = fm.SegmentPath(L"\\\\server\\share\\x", L'\\');
    ASSERT_EQ(segs->GetCount(), 3);
    EXPECT_STREQ(segs->GetAt(0).GetText(), L"\\\\server");
    // Doubled and trailing separators produce no empty segments, which leaves "a" and "b".
    segs = fm.SegmentPath(L"a\\\\b\\", L'\\');
    ASSERT_EQ(segs->GetCount(), 2);
    EXPECT_EQ(fm.SegmentPath(L"\\\\server", L'\\')->GetCount(), 1);
}

TEST(FileManager, WebAndArchivePaths)
{
    CWin32FileManager fm;
    CText out;
    const wchar_t* address = L"http://site.example/docs/a/page.html";
    EXPECT_TRUE(fm.ExtractWebSite(address, out));
    EXPECT_STREQ(out.GetText(), L"site.example");
    EXPECT_TRUE(fm.ExtractWebFullPath(address, out));
    EXPECT_STREQ(out.GetText(), L"docs/a/page.html");
    // The page is cut off but the site is kept, whereas ExtractWebPathNoPage drops both.
    EXPECT_TRUE(fm.ExtractWebFullPathNoPage(address, out));
    EXPECT_STREQ(out.GetText(), L"site.example/docs/a");
    EXPECT_TRUE(fm.ExtractWebPathNoPage(address, out));
    EXPECT_STREQ(out.GetText(), L"docs/a");
    EXPECT_TRUE(fm.ExtractWebPage(address, out));
    EXPECT_STREQ(out.GetText(), L"page.html");
    // The scheme is matched in lower case only.
    EXPECT_FALSE(fm.ExtractWebSite(L"HTTP://site/x", out));
    // No folder stands between site and page, so there is no path to return. The variant that
    // includes the site still has something to give and succeeds.
    EXPECT_FALSE(fm.ExtractWebPathNoPage(L"http://site/page.html", out));
    EXPECT_TRUE(fm.ExtractWebFullPathNoPage(L"http://site/page.html", out));
    EXPECT_STREQ(out.GetText(), L"site");

    // The value 99 separates two failures: an unknown archive type sets the type to 0, while a
    // path without a colon leaves it untouched.
    int type = 99;
    // The drive colon is not taken for the archive marker. The text after the later colon names
    // the type, "tar" giving 2, and what follows the slash is the path inside the archive.
    EXPECT_TRUE(fm.ExtractArchiveTypeAndPath(L"C:\\p.zip:tar/a.xml", type, out));
    EXPECT_EQ(type, 2);
    EXPECT_STREQ(out.GetText(), L"a.xml");
    EXPECT_FALSE(fm.ExtractArchiveTypeAndPath(L"C:\\p.zip:rar/a.xml", type, out));
    EXPECT_EQ(type, 0);
    type = 99;
    EXPECT_FALSE(fm.ExtractArchiveTypeAndPath(L"nocolon", type, out));
    EXPECT_EQ(type, 99);
    EXPECT_TRUE(fm.ExtractArchiveTypeAndPath(L"p.zip:zip", type, out));  // ends after the type
    EXPECT_EQ(out.GetText(), nullptr);
    EXPECT_TRUE(fm.ExtractArchiveLocation(L"C:\\data\\project.zip:zip/model.xml", out));
    EXPECT_STREQ(out.GetText(), L"C:\\data\\project.zip");
    // A drive colon alone does not make an archive path.
    EXPECT_FALSE(fm.IsArchivePath(L"C:\\data\\model.xml"));
}

TEST(FileManager, FilesFoldersAndSearches)
{
    std::string dir = TempDir();
    CWin32FileManager fm;
    // The base has forward slashes from the host and the tests append backslashes, so these calls
    // also check that both reach the same files.
    std::wstring base = W(dir);
    EXPECT_FALSE(fm.DoesFileExist(L""));
    EXPECT_TRUE(fm.DoesFileExist((base + L"\\").c_str()));
    // Status 0 stands for a folder and 1 for a file, with or without a trailing backslash.
    EXPECT_EQ(fm.GetPathStatus((base + L"\\").c_str()), 0);
    // With false the call does not create missing parents, so it fails until the true variant
    // creates "a", "b" and "c" together.
    EXPECT_FALSE(fm.MakeDirectory((base + L"\\a\\b\\c").c_str(), false));
    EXPECT_TRUE(fm.MakeDirectory((base + L"\\a\\b\\c").c_str(), true));
    EXPECT_EQ(fm.GetPathStatus((base + L"\\a\\b").c_str()), 0);
    EXPECT_FALSE(fm.MakeDirectory(L"name", true));

    std::wstring file = base + L"\\a\\f.txt";
    CRefPtr<IPlatformFile> f = fm.OpenFile(file.c_str(), eFileWriteNew, eFileTextSequential);
    // The result counts the bytes passed in, not those on disk: 4 go in, but each of the two line
    // feeds gains a carriage return, so the file holds 6.
    EXPECT_EQ(f->WriteBytes("x\ny\n", 4, true, false), 4);
    f->CloseFile();
    EXPECT_EQ(fm.GetPathStatus(file.c_str()), 1);
    EXPECT_TRUE(fm.DoesFileExist((base + L"\\a\\*.txt").c_str()));
    std::ofstream(dir + "/a/x[1].txt") << "x";  // brackets are plain characters
    EXPECT_TRUE(fm.DoesFileExist((base + L"\\a\\x[1].txt").c_str()));
    EXPECT_FALSE(fm.DoesFileExist((base + L"\\a\\x1.txt").c_str()));
    fm.DeleteFile((base + L"\\a\\x[1].txt").c_str());
    // Opening in binary mode shows the stored bytes without translating line ends back.
    f = fm.OpenFile(file.c_str(), eFileRead, eFileBinarySequential);
    EXPECT_EQ(f->GetFileSize(), 6);  // text mode wrote CR LF
    char buf[100];
    // True demands the full amount and turns a short read into an error. False accepts whatever is
    // there.
    auto shortRead = ChainOf([&] { f->ReadBytes(buf, 100, true); });
    EXPECT_EQ(shortRead.chain.back(), L"Tried to read 100 bytes, but only read 6.");
    // Reading from offset 0 consumes the 6 bytes again, so the next plain read starts at the end
    // and returns 0.
    f->ReadBytesAt(buf, 100, 0, false);
    EXPECT_EQ(f->ReadBytes(buf, 100, false), 0);
    EXPECT_TRUE(f->IsEndOfFile());
    f.Reset();

    auto missing = ChainOf([&] { fm.OpenFile((base + L"\\nope.txt").c_str(), eFileRead, eFileBinarySequential); });
    ASSERT_EQ(missing.chain.size(), 3u);
    EXPECT_EQ(missing.chain[2], L"File or path not found.");
    EXPECT_EQ(missing.classes[0], L"CWin32FileManagerError");

    CRefPtr<IPlatformFileInfo> search = fm.FindFirst((base + L"\\a\\*").c_str());
    ASSERT_TRUE(search);
    // FindFirst already delivers the first match, so counting starts at 1. The entries for the
    // folder itself and its parent are not reported.
    int found = 1;
    while (fm.FindNext(search))
        ++found;
    EXPECT_EQ(found, 2);  // b and f.txt
    EXPECT_FALSE(fm.FindFirst((base + L"\\a\\*.none").c_str()));
    // False forbids overwriting: the first copy succeeds because the target is new, and the second
    // copy and the move then fail on the existing file.
    EXPECT_TRUE(fm.CopyFile(file.c_str(), (base + L"\\copy.txt").c_str(), false));
    EXPECT_FALSE(fm.CopyFile(file.c_str(), (base + L"\\copy.txt").c_str(), false));
    EXPECT_FALSE(fm.MoveFile(file.c_str(), (base + L"\\copy.txt").c_str(), false));
    EXPECT_TRUE(fm.DeleteFile((base + L"\\copy.txt").c_str()));
    std::system(("rm -rf " + dir).c_str());
}

TEST(FileManager, WriteStringIsUtf16WithoutTerminator)
{
    std::string dir = TempDir();
    CWin32FileManager fm;
    std::wstring path = W(dir) + L"\\s.bin";
    CRefPtr<IPlatformFile> f = fm.OpenFile(path.c_str(), eFileWriteNew, eFileBinaryRandom);
    // Format arguments are filled in first, and each character is then written as two bytes, low
    // byte first: "A" as 41 00 and the accented letter as E9 00. The null text below adds nothing.
    f->WriteString(L"A%s", L"\u00E9");
    f->WriteString(nullptr);
    // Closing comes before the file is read back through a separate stream, so that all bytes have
    // reached it.
    f->CloseFile();
    std::ifstream in(dir + "/s.bin", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The length 4 is passed explicitly because the expected bytes contain zeros, at which a plain
    // C string would end.
    EXPECT_EQ(bytes, std::string("A\0\xE9\0", 4));
    std::system(("rm -rf " + dir).c_str());
}

TEST(PlatformInfo, DateTimeAndSystemTexts)
{
    CRefPtr<IPlatformDateTime> a = Factory()->CreateDateTime(), b = Factory()->CreateDateTime();
    // New date objects hold no valid time, so comparing them raises an error and does not report
    // them as equal.
    auto fresh = ChainOf([&] { a->Compare(b); });
    ASSERT_EQ(fresh.chain.size(), 2u);
    EXPECT_EQ(fresh.chain[1], L"Couldn't convert form system time to file time.");
    EXPECT_FALSE(a->FromText(nullptr, 0, 0));
    EXPECT_FALSE(a->FromText(L"no date", 0, 0));
    EXPECT_TRUE(a->FromText(L"3/14/2026 1:05:09 PM", 0, 0));
    CText text;
    a->ToText(text, 0, 0);
    EXPECT_STREQ(text.GetText(), L"3/14/2026 1:05:09 PM");
    // Format 3 leaves out the date and prints only the time.
    a->ToText(text, 3, 0);
    EXPECT_STREQ(text.GetText(), L"1:05:09 PM");
    EXPECT_TRUE(b->FromText(L"3/14/2026", 4, 0));
    b->ToText(text, 0, 0);
    EXPECT_STREQ(text.GetText(), L"3/14/2026");  // midnight shows the date alone
    // The result is -1 when the object itself is the earlier one and 0 when both are equal.
    EXPECT_EQ(b->Compare(a), -1);
    EXPECT_EQ(a->Compare(a), 0);
    b->SetToNow();
    // This holds only while the machine's clock is later than the time stored in a.
    EXPECT_EQ(a->Compare(b), -1);

    CText os;
    // The version numbers are passed in, so the text can be checked without depending on the host
    // system.
    CWin32SystemInfo::FormatOSInfo(os, 5, 1, 2600, 2, L"Service Pack 2");
    EXPECT_STREQ(os.GetText(), L"Windows XP | Build 2600 | Service Pack 2");
    auto unknown = ChainOf([&] { CWin32SystemInfo::FormatOSInfo(os, 10, 0, 1, 2, L""); });
    EXPECT_EQ(unknown.chain[0], L"Unknown Win32 system - 10 - (perhaps new version of windows?");

    CRefPtr<IPlatformSystemInfo> info = Factory()->CreateSystemInfo();
    CText total, avail, vt, va;
    info->GetRamInfo(total, avail, vt, va);
    // The sizes arrive as text, so the total is converted to a number before it is compared.
    EXPECT_GT(CText(total).ToDouble(), 0.0);
    auto disk = ChainOf([&] { info->GetHardDiskInfo(total, avail, L"/no/such/folder/anywhere"); });
    ASSERT_EQ(disk.chain.size(), 2u);
    EXPECT_EQ(disk.chain[1], L"Failed to get hard disk info with windows call GetDiskFreeSpaceEx");
}

TEST(SystemContext, PathManagerAndDebugOutput)
{
    CRefPtr<CPathManager> paths(new CPathManager());
    // A slot that was never set gives null, which differs from a slot set to an empty text.
    EXPECT_EQ(paths->GetPath(3, false), nullptr);
    // The trailing backslash is dropped from the result unless the caller asks for it with true,
    // so paths given with or without one behave alike.
    paths->SetPath(3, L"C:\\Data\\", false);
    EXPECT_STREQ(paths->GetPath(3, false), L"C:\\Data");
    EXPECT_STREQ(paths->GetPath(3, true), L"C:\\Data\\");
    paths->SetPath(5, L"", false);
    EXPECT_STREQ(paths->GetPath(5, true), L"\\");
    paths->SetRootPath(L"C:\\Data");
    // True marks the path as relative to the root, so "sub" is read back as "C:\Data\sub".
    paths->SetPath(4, L"sub", true);
    EXPECT_STREQ(paths->GetPath(4, false), L"C:\\Data\\sub");
    CText file;
    // Slot 7 was never set, so the file name stands alone with no separator in front.
    paths->CreateFilePath(file, 7, L"x.xml");
    EXPECT_STREQ(file.GetText(), L"x.xml");
    paths->CreateFilePath(file, 4, L"x.xml");
    EXPECT_STREQ(file.GetText(), L"C:\\Data\\sub\\x.xml");

    CRefPtr<CDebugOutput> debug(new CDebugOutput());
    // The result is the length of the formatted text: "12 items" has 8 characters.
    EXPECT_EQ(debug->Output(1, L"%d items", 12), 8);

    CRefPtr<CSmallDrumlinSystem> system(new CSmallDrumlinSystem());
    EXPECT_TRUE(system->GetComponentB().IsNull());
    EXPECT_TRUE(system->GetErrorManager().IsNull());
}

TEST(PlatformRegistry, SectionsLocationsAndTheIniFallback)
{
    std::string dir = TempDir();
    // This variable directs the registry's storage into the temporary folder. It stays set for the
    // rest of the process, after the folder has been deleted.
    setenv("OMBRIX_REGISTRY", (dir + "/registry").c_str(), 1);
    CRefPtr<IPlatformRegistry> reg = Factory()->CreateRegistry();
    CText out(L"stale");

    reg->GotoProduct(true, L"Drumlin", L"FormatsTest");
    EXPECT_FALSE(reg->GetProperty(L"General", L"Missing", out));
    EXPECT_TRUE(reg->SetProperty(L"General", L"Name", L"value"));
    EXPECT_TRUE(reg->GetProperty(L"General", L"Name", out));
    EXPECT_STREQ(out.GetText(), L"value");
    // Writing a null value deletes the entry, so the next read fails.
    EXPECT_TRUE(reg->SetProperty(L"General", L"Name", nullptr));
    EXPECT_FALSE(reg->GetProperty(L"General", L"Name", out));

    reg->SetLocation(L"HKEY_CURRENT_USER\\Software\\DrumlinTest");
    int kind = 0;
    // Kind 2 stores a number, taken from the leading digits, so "12abc" becomes 12. The kinds
    // reported on reading are numbered the other way round: 1 for a number and 2 for text.
    EXPECT_TRUE(reg->SetLocationProperty(L"Number", L"12abc", true, 2));
    EXPECT_TRUE(reg->GetLocationProperty(L"Number", out, &kind));
    EXPECT_STREQ(out.GetText(), L"12");
    EXPECT_EQ(kind, 1);
    EXPECT_TRUE(reg->SetLocationProperty(L"Text", L"hello", true, 1));
    EXPECT_TRUE(reg->GetLocationProperty(L"Text", out, &kind));
    EXPECT_STREQ(out.GetText(), L"hello");
    EXPECT_EQ(kind, 2);
    // Kinds other than text and number are refused.
    EXPECT_FALSE(reg->SetLocationProperty(L"Other", L"x", true, 3));
    reg->SetLocation(L"hkey_current_user\\Software\\DrumlinTest");  // roots are matched exactly
    EXPECT_FALSE(reg->GetLocationProperty(L"Text", out, &kind));

    // Without a company the product names an initialisation file.
    std::wstring ini = W(dir + "/settings.ini");
    reg->GotoProduct(false, nullptr, ini.c_str());
    // For an initialisation file a missing key still succeeds and gives an empty result, whereas
    // the registry branch returns false. Callers must therefore look at the text as well.
    EXPECT_TRUE(reg->GetProperty(L"Sec", L"Missing", out));
    EXPECT_EQ(out.GetText(), nullptr);
    EXPECT_TRUE(reg->SetProperty(L"Sec", L"Key", L"v1"));
    EXPECT_TRUE(reg->GetProperty(L"Sec", L"Key", out));
    EXPECT_STREQ(out.GetText(), L"v1");

    // The processor query reads the processor's key: its name and its speed,
    // a number that arrives as decimal text.
    reg->SetLocation(L"HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0\\");
    EXPECT_TRUE(reg->SetLocationProperty(L"ProcessorNameString", L"Test CPU", true, 1));
    EXPECT_TRUE(reg->SetLocationProperty(L"~MHz", L"2394", true, 2));
    // The outputs start with other texts, so the checks below show that the query replaced both.
    CText name(L"n"), speed(L"s");
    Factory()->CreateSystemInfo()->GetCpuInfo(name, speed);
    EXPECT_STREQ(name.GetText(), L"Test CPU");
    EXPECT_STREQ(speed.GetText(), L"2394");
    std::system(("rm -rf " + dir).c_str());
}
