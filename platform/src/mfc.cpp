/*
 * Provides an MFC-style class layer over stdio, the platform's window calls and a list of
 * application objects. A file object owns one stdio stream; Open reports failure by its return
 * value, while reads, writes and seeks throw a heap-allocated CFileException. Window messages
 * enter at FrameworkWindowProc, which finds the CWnd bound to the handle and passes them to its
 * WindowProc, where message maps are tried before default handling. Dialogs are built from
 * registered item lists, and modal ones get their answer from a handler instead of a message loop.
 * Application objects register on construction and are started or stopped as their module loads or
 * unloads.
 */
#include "platform/mfc.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>

#include "internal/modules.h"
#include "internal/windows_internal.h"
#include "platform/dll.h"
#include "platform/path.h"
#include "platform/text.h"

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Exceptions.

std::wstring CFileException::Message() const
{
  const wchar_t* what;
  switch (m_cause) {
    case fileNotFound:
      what = L"was not found";
      break;
    case badPath:
      what = L"has a path that does not exist";
      break;
    case tooManyOpenFiles:
      what = L"could not be opened: too many files are open";
      break;
    case accessDenied:
      what = L"could not be accessed";
      break;
    case diskFull:
      what = L"could not be written: the disk is full";
      break;
    case endOfFile:
      what = L"ended unexpectedly";
      break;
    case badSeek:
      what = L"could not be positioned";
      break;
    // Hard I/O errors and operations on a closed file end up here too, so they share the generic
    // wording.
    default:
      what = L"could not be read or written";
  }
  // For a.txt with cause fileNotFound this gives: The file "a.txt" was not found.
  return L"The file \"" + m_strFileName + L"\" " + what + L".";
}

// Throws a pointer, so a handler has to catch CFileException* and takes over the heap object.
void AfxThrowFileException(int cause, LONG osError, LPCWSTR fileName) { throw new CFileException(cause, osError, fileName); }

// ---------------------------------------------------------------------------
// Files.

namespace {

int CauseFromErrno(int error, const std::string& path)
{
  switch (error) {
    // ENOENT does not tell which part of the path is missing, so the parent is checked. For
    // a/b.txt the cause is badPath if a is not a directory and fileNotFound if it is; a bare b.txt
    // has an empty parent and counts as a missing file.
    case ENOENT: {
      std::error_code ec;
      fs::path parent = fs::path(path).parent_path();
      return !parent.empty() && !fs::is_directory(parent, ec) ? CFileException::badPath : CFileException::fileNotFound;
    }
    case ENOTDIR:
      return CFileException::badPath;
    case EACCES:
    case EPERM:
    // Opening a directory for writing fails with this code, while Open itself turns away one
    // opened for reading with EACCES; both end as accessDenied.
    case EISDIR:
    case EROFS:
      return CFileException::accessDenied;
    case EMFILE:
    case ENFILE:
      return CFileException::tooManyOpenFiles;
    case ENOSPC:
      return CFileException::diskFull;
    default:
      return CFileException::genericException;
  }
}

// Decodes a line of text-mode bytes: UTF-8 when it is valid UTF-8, else
// each byte as a Latin-1 character.
std::wstring DecodeTextLine(std::string_view bytes)
{
  // The check relies on FromUtf8 putting kReplacementChar where it could not decode the input.
  std::wstring text = FromUtf8(bytes);
  std::size_t replacements = std::count(text.begin(), text.end(), platform::kReplacementChar);
  if (replacements == 0)
    return text;
  // A replacement character may also be genuine text, stored as the bytes EF BF BD. If the input
  // holds as many of these as the decoded text has replacements, all were genuine and the UTF-8
  // result stands; a surplus in the text means that bad bytes were replaced.
  std::size_t encoded = 0;
  for (std::size_t at = bytes.find("\xEF\xBF\xBD"); at != std::string_view::npos; at = bytes.find("\xEF\xBF\xBD", at + 3))
    ++encoded;
  if (encoded == replacements)
    return text;
  // Latin-1 byte values equal their code points, so byte 0xE9 becomes U+00E9. The cast to unsigned
  // char keeps bytes above 0x7F from being sign-extended.
  std::wstring latin(bytes.size(), L'\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    latin[i] = static_cast<unsigned char>(bytes[i]);
  return latin;
}

} // namespace

CFile::CFile() = default;

// Uses Abort because Close can throw, which a destructor must not do. A caller that needs to know
// whether the last buffered bytes were written has to call Close first.
CFile::~CFile() { Abort(); }

// Opens a descriptor first and wraps it in a stream afterwards, so the file type can be checked
// before the object takes on any state. A file that was already open is dropped at the start, even
// if the new open then fails.
BOOL CFile::Open(LPCWSTR fileName, UINT openFlags, CFileException* error)
{
  Abort();
  const std::wstring name = fileName ? fileName : L"";
  const std::string native = platform::ToNativePath(name);
  // The low two bits select the access; a value other than modeRead or modeWrite opens for both.
  const UINT access = openFlags & 3;
  int flags = O_CLOEXEC | (access == modeRead ? O_RDONLY : access == modeWrite ? O_WRONLY : O_RDWR);
  // modeNoTruncate matters only together with modeCreate. Without modeCreate a missing file is an
  // error and an existing one keeps its content.
  if (openFlags & modeCreate)
    flags |= O_CREAT | ((openFlags & modeNoTruncate) ? 0 : O_TRUNC);
  auto fail = [&](int err) {
    DWORD code = platform::LastErrorFromErrno(err);
    if (error) {
      error->m_cause = CauseFromErrno(err, native);
      error->m_lOsError = static_cast<LONG>(code);
      error->m_strFileName = name;
    }
    return FALSE;
  };
  // CauseFromErrno sees an empty parent for the empty path, so the cause becomes fileNotFound.
  if (native.empty())
    return fail(ENOENT);
  // A file opened for reading must be a regular file: a FIFO or a device
  // would block or never end.  O_NONBLOCK keeps the open itself from
  // waiting for a FIFO's writer.
  const bool reading = access == modeRead;
  int fd = ::open(native.c_str(), flags | (reading ? O_NONBLOCK : 0), 0666);
  if (fd < 0)
    return fail(errno);
  // open accepts a directory for reading, so the type has to be checked on the descriptor. The
  // regular-file rule applies to pure read access, so a device can still be opened for writing.
  struct stat st {};
  if (fstat(fd, &st) == 0 && (S_ISDIR(st.st_mode) || (reading && !S_ISREG(st.st_mode)))) {
    ::close(fd);
    return fail(EACCES);
  }
  // Removes just O_NONBLOCK and keeps the other status flags, so later reads behave as ordinary
  // blocking ones.
  if (reading)
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // fdopen does not truncate, not even for "wb"; that was settled by O_TRUNC above. The mode must
  // agree with the access the descriptor was opened with.
  std::FILE* stream = ::fdopen(fd, access == modeRead ? "rb" : access == modeWrite ? "wb" : "r+b");
  if (!stream) {
    // close may change errno, so the value is saved first.
    int err = errno;
    ::close(fd);
    return fail(err);
  }
  m_pStream = stream;
  // The handle is the descriptor plus one, so descriptor 0 becomes 1 and is not mistaken for a
  // null handle. Subtract one to get the descriptor back.
  m_hFile = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(fd) + 1);
  m_strFileName = name;
  // CStdioFile::Open sets the text mode after this function returns, so the reset here does not
  // undo it.
  m_bTextMode = false;
  m_nLastOp = 0;
  return TRUE;
}

// The members are reset before fclose because fclose gives up the stream even when it fails. When
// the exception leaves, the object already counts as closed and the destructor does not close the
// stream again.
void CFile::Close()
{
  if (!m_pStream)
    return;
  std::FILE* stream = m_pStream;
  m_pStream = nullptr;
  m_hFile = INVALID_HANDLE_VALUE;
  if (std::fclose(stream) != 0)
    ThrowIoError(errno);
}

// Closes without reporting errors and does nothing harmful on a closed file; Open and the
// destructor depend on both.
void CFile::Abort()
{
  if (m_pStream)
    std::fclose(m_pStream);
  m_pStream = nullptr;
  m_hFile = INVALID_HANDLE_VALUE;
}

// op is 1 for a read and 2 for a write, and m_nLastOp is 0 after Open or Seek. A read after a
// write (2, then 1) triggers the seek, while two reads in a row do not, so the read buffer is
// kept.
void CFile::PrepareFor(int op)
{
  if (m_nLastOp != 0 && m_nLastOp != op)
    fseeko(m_pStream, 0, SEEK_CUR);  // stdio needs a positioning call between reads and writes
  m_nLastOp = op;
}

void CFile::ThrowIoError(int error) const
{
  DWORD code = platform::LastErrorFromErrno(error);
  throw new CFileException(error == ENOSPC ? CFileException::diskFull : CFileException::hardIO, static_cast<LONG>(code),
                           m_strFileName.c_str());
}

UINT CFile::Read(void* buffer, UINT count)
{
  if (!m_pStream)
    AfxThrowFileException(CFileException::invalidFile, ERROR_INVALID_HANDLE, m_strFileName.c_str());
  PrepareFor(1);
  std::size_t got = std::fread(buffer, 1, count, m_pStream);
  // fread returns a short count both at end of file and on failure, and ferror tells them apart.
  // With 10 bytes left and a count of 16 the caller gets 10, and then 0.
  if (got < count && std::ferror(m_pStream))
    ThrowIoError(errno);
  return static_cast<UINT>(got);
}

void CFile::Write(const void* buffer, UINT count)
{
  if (!m_pStream)
    AfxThrowFileException(CFileException::invalidFile, ERROR_INVALID_HANDLE, m_strFileName.c_str());
  PrepareFor(2);
  if (std::fwrite(buffer, 1, count, m_pStream) != count)
    ThrowIoError(errno);
}

ULONGLONG CFile::Seek(LONGLONG offset, UINT from)
{
  if (!m_pStream)
    AfxThrowFileException(CFileException::invalidFile, ERROR_INVALID_HANDLE, m_strFileName.c_str());
  // An unknown origin is treated as the beginning of the file.
  int whence = from == current ? SEEK_CUR : from == end ? SEEK_END : SEEK_SET;
  if (fseeko(m_pStream, offset, whence) != 0)
    AfxThrowFileException(CFileException::badSeek, static_cast<LONG>(platform::LastErrorFromErrno(errno)),
                          m_strFileName.c_str());
  // The fseeko above already is the positioning call stdio asks for, so a read or a write may
  // follow directly.
  m_nLastOp = 0;
  return static_cast<ULONGLONG>(ftello(m_pStream));
}

// Reports 0 for a closed file or a failed query instead of throwing, so 0 does not prove that the
// file is at its start.
ULONGLONG CFile::GetPosition() const
{
  if (!m_pStream)
    return 0;
  off_t at = ftello(m_pStream);
  return at < 0 ? 0 : static_cast<ULONGLONG>(at);
}

ULONGLONG CFile::GetLength() const
{
  if (!m_pStream)
    return 0;
  // fstat sees only what has left the stdio buffer. Without the flush, 10 bytes just written to a
  // new file could still count as 0.
  std::fflush(m_pStream);
  struct stat st {};
  return fstat(fileno(m_pStream), &st) == 0 ? static_cast<ULONGLONG>(st.st_size) : 0;
}

void CFile::SetLength(ULONGLONG length)
{
  if (!m_pStream)
    return;
  // Buffered bytes must reach the file before the cut; written out later, they could extend the
  // file again.
  std::fflush(m_pStream);
  if (ftruncate(fileno(m_pStream), static_cast<off_t>(length)) != 0)
    ThrowIoError(errno);
}

void CFile::Flush()
{
  if (m_pStream && std::fflush(m_pStream) != 0)
    ThrowIoError(errno);
}

std::wstring CFile::GetFileName() const
{
  platform::PathParts parts = platform::SplitPath(m_strFileName);
  return parts.name + parts.ext;
}

// A constructor cannot return FALSE, so failure is thrown. The exception is copied to the heap
// because the local one ends with this scope.
CStdioFile::CStdioFile(LPCWSTR fileName, UINT openFlags)
{
  CFileException error;
  if (!Open(fileName, openFlags, &error))
    throw new CFileException(error);
}

BOOL CStdioFile::Open(LPCWSTR fileName, UINT openFlags, CFileException* error)
{
  if (!CFile::Open(fileName, openFlags, error))
    return FALSE;
  // Text is the default: leaving out typeBinary turns on the CR LF handling.
  m_bTextMode = (openFlags & typeBinary) == 0;
  return TRUE;
}

// Folds CR LF into one line feed in text mode: the bytes A, CR, LF, B come back as A, LF, B, and a
// lone CR stays as it is. The unlocked reads skip stdio's locking, so two threads must not use the
// same stream at once.
int CStdioFile::GetByte()
{
  int c = getc_unlocked(m_pStream);
  if (c == '\r' && m_bTextMode) {
    int next = getc_unlocked(m_pStream);
    if (next == '\n')
      return '\n';
    // The byte after a lone CR belongs to the next call. stdio guarantees one byte of push-back,
    // which is all that is needed.
    if (next != EOF)
      ungetc(next, m_pStream);
  }
  return c;
}

// Reads one little-endian UTF-16 unit, so the bytes 41 00 give 0x0041. Units lie between 0 and
// 0xFFFF, which leaves -1 free to mean end of file.
int CStdioFile::GetUnit()
{
  int lo = getc_unlocked(m_pStream);
  if (lo == EOF)
    return -1;
  int hi = getc_unlocked(m_pStream);
  if (hi == EOF)
    return 0xFFFD;  // a lone final byte
  return lo | (hi << 8);
}

// In text mode count limits the bytes delivered, not those consumed: with a count of 2, the file
// bytes CR, LF, A fill the buffer with LF and A but use up three.
UINT CStdioFile::Read(void* buffer, UINT count)
{
  if (!m_bTextMode)
    return CFile::Read(buffer, count);
  if (!m_pStream)
    AfxThrowFileException(CFileException::invalidFile, ERROR_INVALID_HANDLE, m_strFileName.c_str());
  PrepareFor(1);
  auto* out = static_cast<unsigned char*>(buffer);
  UINT n = 0;
  // The space test comes before GetByte; the other way round, a full buffer would cost one byte
  // that nobody receives.
  for (int c; n < count && (c = GetByte()) != EOF;)
    out[n++] = static_cast<unsigned char>(c);
  if (std::ferror(m_pStream))
    ThrowIoError(errno);
  return n;
}

// In text mode each line feed is written as CR LF and the bytes between are written as whole runs.
// For "ab\ncd" the loop writes ab and CR LF, and the code after it writes cd. Callers are expected
// to pass bare line feeds, since a CR in the input is copied like any other byte.
void CStdioFile::Write(const void* buffer, UINT count)
{
  if (!m_bTextMode) {
    CFile::Write(buffer, count);
    return;
  }
  if (!m_pStream)
    AfxThrowFileException(CFileException::invalidFile, ERROR_INVALID_HANDLE, m_strFileName.c_str());
  PrepareFor(2);
  const auto* in = static_cast<const unsigned char*>(buffer);
  // Marks the first byte not yet written; it moves past each line feed once its CR LF is out.
  const unsigned char* runStart = in;
  for (UINT i = 0; i < count; ++i) {
    if (in[i] != '\n')
      continue;
    std::size_t run = static_cast<std::size_t>(in + i - runStart);
    if (std::fwrite(runStart, 1, run, m_pStream) != run || std::fwrite("\r\n", 1, 2, m_pStream) != 2)
      ThrowIoError(errno);
    runStart = in + i + 1;
  }
  std::size_t rest = static_cast<std::size_t>(in + count - runStart);
  if (std::fwrite(runStart, 1, rest, m_pStream) != rest)
    ThrowIoError(errno);
}

// The result tells an empty line (true, no bytes) from end of file (false). A last line without a
// line feed still counts as a line. Callers must have checked that the stream is open.
bool CStdioFile::ReadLineBytes(std::string& bytes)
{
  bytes.clear();
  PrepareFor(1);
  // One stdio call per line: the bytes through the line feed.
  char* buffer = nullptr;
  std::size_t capacity = 0;
  ssize_t got = getline(&buffer, &capacity, m_pStream);
  if (got > 0) {
    std::size_t n = static_cast<std::size_t>(got);
    if (buffer[n - 1] == '\n') {
      --n;
      if (m_bTextMode && n > 0 && buffer[n - 1] == '\r')
        --n;  // CR LF is one line end in text mode
    }
    bytes.assign(buffer, n);
  }
  // getline may have allocated the buffer even if it failed, so it is freed before an error can be
  // thrown.
  std::free(buffer);
  if (got < 0 && std::ferror(m_pStream))
    ThrowIoError(errno);
  return got > 0;
}

// Text mode decodes a line of bytes, while binary mode collects UTF-16 units. Both drop the line
// feed, but in binary mode a CR before it stays in the line.
BOOL CStdioFile::ReadString(std::wstring& line)
{
  line.clear();
  if (!m_pStream)
    return FALSE;
  if (m_bTextMode) {
    std::string bytes;
    if (!ReadLineBytes(bytes))
      return FALSE;
    line = DecodeTextLine(bytes);
    return TRUE;
  }
  PrepareFor(1);
  std::u16string units;
  // A lone line feed and end of file both leave units empty; this flag keeps an empty line from
  // looking like the end.
  bool any = false;
  for (int u; (u = GetUnit()) >= 0;) {
    any = true;
    if (u == 0x000A)
      break;
    units.push_back(static_cast<char16_t>(u));
  }
  if (std::ferror(m_pStream))
    ThrowIoError(errno);
  line = FromUtf16(units);
  return any ? TRUE : FALSE;
}

// Delivers the bytes undecoded in both modes; the mode only decides whether a CR before the line
// feed is removed.
BOOL CStdioFile::ReadString(std::string& line)
{
  line.clear();
  if (!m_pStream)
    return FALSE;
  return ReadLineBytes(line) ? TRUE : FALSE;
}

// Behaves like fgets: it takes at most maxChars - 1 bytes or units, keeps the line feed and adds a
// terminator. With maxChars 4 the line abcdef arrives as abc, then def, then the line feed alone.
// A maxChars of 1 leaves no room to read and returns null, just like end of file.
LPWSTR CStdioFile::ReadString(LPWSTR buffer, UINT maxChars)
{
  if (!m_pStream || !buffer || maxChars == 0)
    return nullptr;
  PrepareFor(1);
  std::wstring text;
  if (m_bTextMode) {
    // Counted in bytes, so the decoded text always fits.
    std::string bytes;
    for (int c; bytes.size() + 1 < maxChars && (c = GetByte()) != EOF;) {
      bytes.push_back(static_cast<char>(c));
      if (c == '\n')
        break;
    }
    if (bytes.empty())
      return nullptr;
    text = DecodeTextLine(bytes);
  } else {
    std::u16string units;
    for (int u; units.size() + 1 < maxChars && (u = GetUnit()) >= 0;) {
      units.push_back(static_cast<char16_t>(u));
      if (u == 0x000A)
        break;
    }
    if (units.empty())
      return nullptr;
    text = FromUtf16(units);
  }
  std::wmemcpy(buffer, text.data(), text.size());
  buffer[text.size()] = L'\0';
  return buffer;
}

// Text mode stores UTF-8 and binary mode little-endian UTF-16, matching what the wide ReadString
// expects. In text mode Write then turns line feeds into CR LF.
void CStdioFile::WriteString(LPCWSTR text)
{
  if (!text)
    AfxThrowFileException(CFileException::genericException, ERROR_INVALID_PARAMETER, m_strFileName.c_str());
  std::string bytes = m_bTextMode ? ToUtf8(text) : ToUtf16LE(text);
  Write(bytes.data(), static_cast<UINT>(bytes.size()));
}

void CStdioFile::WriteString(const char* text)
{
  if (!text)
    AfxThrowFileException(CFileException::genericException, ERROR_INVALID_PARAMETER, m_strFileName.c_str());
  Write(text, static_cast<UINT>(std::strlen(text)));
}

// ---------------------------------------------------------------------------
// Windows.

namespace {

// Never destroyed: window objects may be destroyed while the process exits.
std::mutex& g_lock = *new std::mutex;
// Dialog items by template id, guarded by g_lock together with g_wrappers.
std::map<UINT, std::vector<platform::DialogItem>>& g_templates = *new std::map<UINT, std::vector<platform::DialogItem>>;
// Wrappers for windows without an object of their own.
std::map<HWND, std::unique_ptr<CWnd>>& g_wrappers = *new std::map<HWND, std::unique_ptr<CWnd>>;
// The object whose window this thread is creating. Messages arrive before CreateWindowExW returns,
// when the object does not know its handle yet, so WM_NCCREATE picks it up here. Being
// thread-local, it lets several threads create windows at the same time.
thread_local CWnd* t_creating = nullptr;

const wchar_t* FrameworkClass();

// Makes a dialog item the layout does not declare.
HWND EnsureDlgItem(HWND dialog, int id)
{
  if (!dialog)
    return nullptr;
  if (HWND item = ::GetDlgItem(dialog, id))
    return item;
  // The id goes in as the menu argument, which is where GetDlgItem looks for it, so the next call
  // finds this window instead of making another.
  return CreateWindowExW(0, platform::kGenericControlClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, dialog,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

// Carries a validation failure from CDataExchange::Fail out of a half-finished DoDataExchange to
// CDialog::UpdateData.
struct DataExchangeFailed {};

} // namespace

// Binds the waiting object at WM_NCCREATE and releases it at WM_NCDESTROY. An object that was
// merely attached has m_bRouted false, so it gets no messages from here.
LRESULT FrameworkWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
  auto* wnd = static_cast<CWnd*>(platform::detail::GetFrameworkObject(hwnd));
  if (!wnd && message == WM_NCCREATE && t_creating) {
    wnd = t_creating;
    // Cleared at once, so that a child window created while this one handles its messages does not
    // claim the same object.
    t_creating = nullptr;
    wnd->m_hWnd = hwnd;
    wnd->m_bRouted = true;
    platform::detail::SetFrameworkObject(hwnd, wnd);
  }
  if (!wnd || !wnd->m_bRouted)
    return DefWindowProcW(hwnd, message, wParam, lParam);
  LRESULT result = wnd->WindowProc(message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    // The object is fully unlinked before PostNcDestroy, because an override may delete it.
    // Nothing after that call may touch wnd; the result is already in a local.
    platform::detail::SetFrameworkObject(hwnd, nullptr);
    wnd->m_hWnd = nullptr;
    wnd->m_bRouted = false;
    wnd->m_pfnSuper = nullptr;
    wnd->PostNcDestroy();
  }
  return result;
}

namespace {

const wchar_t* FrameworkClass()
{
  // The static initializer registers the class once, even if several threads arrive here together.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = FrameworkWindowProc;
    wc.lpszClassName = L"PlatformWnd";
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  return L"PlatformWnd";
}

} // namespace

namespace platform {

void RegisterDialogTemplate(UINT templateId, std::vector<DialogItem> items)
{
  std::lock_guard lock(g_lock);
  // Registering an id again replaces its list. Dialogs already built are not affected, as they
  // worked from a copy.
  g_templates[templateId] = std::move(items);
}

} // namespace platform

CWnd* AfxGetMainWnd()
{
  HWND main = platform::GetMainWindow();
  return main ? CWnd::FromHandle(main) : nullptr;
}

// A routed object takes its window down with it, while an attached one just gives up the link and
// leaves the window alive.
CWnd::~CWnd()
{
  if (!m_hWnd)
    return;
  if (m_bRouted) {
    // Copied because WM_NCDESTROY clears m_hWnd while DestroyWindow is still running.
    HWND hwnd = m_hWnd;
    if (!::DestroyWindow(hwnd) && platform::detail::GetFrameworkObject(hwnd) == this) {
      // Another thread owns it: at least stop routing to this object.
      platform::detail::SetFrameworkObject(hwnd, nullptr);
      if (m_pfnSuper)
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    }
  } else if (platform::detail::GetFrameworkObject(m_hWnd) == this) {
    platform::detail::SetFrameworkObject(m_hWnd, nullptr);
  }
}

BOOL CWnd::Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id, void*)
{
  return CreateEx(0, className, windowName, style, rect, parent, id, nullptr);
}

// The class name argument is ignored: the window must be of the framework class for its messages
// to reach FrameworkWindowProc. The size comes from the edges, so left 10 and right 110 make a
// width of 100.
BOOL CWnd::CreateEx(DWORD exStyle, LPCWSTR, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                    LPVOID param)
{
  if (m_hWnd)
    return FALSE;
  t_creating = this;
  HWND hwnd = CreateWindowExW(exStyle, FrameworkClass(), windowName, style, rect.left, rect.top, rect.right - rect.left,
                              rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
                              reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, param);
  // If creation failed before WM_NCCREATE, the object would still be waiting and the next window
  // made on this thread would claim it.
  t_creating = nullptr;
  return hwnd ? TRUE : FALSE;
}

BOOL CWnd::DestroyWindow()
{
  if (!m_hWnd)
    return FALSE;
  HWND hwnd = m_hWnd;
  // An unrouted object would not see WM_NCDESTROY and would keep a dead handle, so the link is cut
  // beforehand. A routed one stays linked to receive its destroy messages.
  if (!m_bRouted)
    Detach();
  return ::DestroyWindow(hwnd);
}

// Links to an existing window without taking over its messages. If another object is already
// registered for the window, that one stays registered and this object merely holds the handle.
BOOL CWnd::Attach(HWND window)
{
  if (m_hWnd || !window)
    return FALSE;
  m_hWnd = window;
  if (!platform::detail::GetFrameworkObject(window))
    platform::detail::SetFrameworkObject(window, this);
  return TRUE;
}

HWND CWnd::Detach()
{
  HWND hwnd = m_hWnd;
  // Attach may have left another object registered, and that registration must survive.
  if (hwnd && platform::detail::GetFrameworkObject(hwnd) == this)
    platform::detail::SetFrameworkObject(hwnd, nullptr);
  m_hWnd = nullptr;
  m_bRouted = false;
  return hwnd;
}

CWnd* CWnd::FromHandlePermanent(HWND window)
{
  return window ? static_cast<CWnd*>(platform::detail::GetFrameworkObject(window)) : nullptr;
}

// Prefers the object registered for the window and otherwise hands out a wrapper that is reused
// for the same handle. The caller owns neither.
CWnd* CWnd::FromHandle(HWND window)
{
  if (!window)
    return nullptr;
  if (CWnd* wnd = FromHandlePermanent(window))
    return wnd;
  std::lock_guard lock(g_lock);
  auto& wrapper = g_wrappers[window];
  if (!wrapper) {
    wrapper = std::make_unique<CControlWnd>();
    // The handle is set directly and not through Attach, so the wrapper is not registered and a
    // real object can still claim the window later.
    wrapper->m_hWnd = window;
  }
  return wrapper.get();
}

CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }

// Climbs to the topmost ancestor, and falls back to the main window if this object has no window.
CWnd* CWnd::GetSafeOwner() const
{
  HWND top = m_hWnd;
  while (top && ::GetParent(top))
    top = ::GetParent(top);
  return top ? FromHandle(top) : AfxGetMainWnd();
}

std::wstring CWnd::GetDlgItemText(int id) const { return platform::GetWindowString(::GetDlgItem(m_hWnd, id)); }

// Ends the map chain: the null base stops the outer loop of DispatchToMap and the null handler
// stops the inner one.
const platform::MessageMap* CWnd::GetThisMessageMap()
{
  static const platform::MessageMapEntry entries[] = {{0, 0, 0, nullptr}};
  static const platform::MessageMap map{nullptr, entries};
  return &map;
}

const platform::MessageMap* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

// Searches the most derived map first and then its bases, so a derived entry hides a base entry
// for the same message. The result is written only if a handler ran.
bool CWnd::DispatchToMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
  for (const platform::MessageMap* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
    for (const platform::MessageMapEntry* e = map->entries; e->handler; ++e) {
      if (e->message != message)
        continue;
      // The low word of wParam holds the control id and the high word the notification code. A
      // click on control 5 arrives as 0x00000005, since BN_CLICKED is 0, and needs an entry with
      // id 5 and code 0.
      if (message == WM_COMMAND && (e->id != LOWORD(wParam) || e->code != HIWORD(wParam)))
        continue;
      *result = e->handler(this, wParam, lParam);
      return true;
    }
  }
  return false;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
  LRESULT result = 0;
  if (DispatchToMap(message, wParam, lParam, &result))
    return result;
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
  // A subclassed window passes what it does not handle to its earlier procedure and so keeps its
  // built-in behaviour.
  if (m_pfnSuper)
    return CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

// Controls.

void CControlWnd::GetText(int index, std::wstring& text) const
{
  LRESULT n = ::SendMessageW(m_hWnd, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  text.clear();
  // A negative length is the list box's error answer, for instance for an index out of range; the
  // text then stays empty.
  if (n < 0)
    return;
  // LB_GETTEXT also writes a terminating null. A text of 3 characters needs room for 4 and is cut
  // back to 3 afterwards.
  text.resize(static_cast<std::size_t>(n) + 1);
  ::SendMessageW(m_hWnd, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(n));
}

void CControlWnd::GetRange(int& lower, int& upper) const
{
  // wParam picks the limit: TRUE asks for the lower one, FALSE for the upper.
  lower = static_cast<int>(::SendMessageW(m_hWnd, PBM_GETRANGE, TRUE, 0));
  upper = static_cast<int>(::SendMessageW(m_hWnd, PBM_GETRANGE, FALSE, 0));
}

HTREEITEM CControlWnd::InsertItem(LPCWSTR text, HTREEITEM, HTREEITEM after)
{
  int index = platform::InsertControlItem(m_hWnd, after == TVI_FIRST ? 0 : -1, text ? text : L"");
  // The handle is the index plus one, so item 0 gives 1 and null is left to mean failure.
  return index < 0 ? nullptr : reinterpret_cast<HTREEITEM>(static_cast<UINT_PTR>(index) + 1);
}

// Data exchange.

HWND CDataExchange::PrepareCtrl(int id) { return EnsureDlgItem(m_pDlgWnd ? m_pDlgWnd->m_hWnd : nullptr, id); }

void CDataExchange::Fail() { throw DataExchangeFailed{}; }

void DDX_Control(CDataExchange* dx, int id, CWnd& control)
{
  // The first exchange attaches the control; later ones find the handle set and leave it alone,
  // whatever their direction.
  if (!control.m_hWnd)
    control.Attach(dx->PrepareCtrl(id));
}

void DDX_Text(CDataExchange* dx, int id, std::wstring& value)
{
  HWND item = dx->PrepareCtrl(id);
  // True copies from the control into the variable, false from the variable into the control; the
  // other exchange functions follow the same rule.
  if (dx->m_bSaveAndValidate)
    value = platform::GetWindowString(item);
  else
    SetWindowTextW(item, value.c_str());
}

namespace {

// Reads a whole control text as a number; a failure tells the user and
// stops the exchange.
template <class T, class Parse>
void ExchangeNumber(CDataExchange* dx, int id, T& value, const wchar_t* prompt, Parse parse,
                    const std::wstring& shown)
{
  HWND item = dx->PrepareCtrl(id);
  if (!dx->m_bSaveAndValidate) {
    SetWindowTextW(item, shown.c_str());
    return;
  }
  std::wstring text = platform::GetWindowString(item);
  const wchar_t* begin = text.c_str();
  wchar_t* end = nullptr;
  // The parse functions set errno on overflow but do not clear it on success, so an old ERANGE
  // would reject a good number.
  errno = 0;
  auto parsed = parse(begin, &end);
  while (end && *end == L' ')
    ++end;
  // Refuses text without a number, leftover characters, overflow in the parser and values outside
  // T: "12 " passes and "12x" does not. For int, 3000000000 fits the parser's long long but
  // exceeds 2147483647 and fails. The comparisons are negated so that a NaN, for which both are
  // false, fails as well.
  if (end == begin || (end && *end) || errno == ERANGE || !(parsed >= std::numeric_limits<T>::lowest()) ||
      !(parsed <= std::numeric_limits<T>::max())) {
    AfxMessageBox(prompt, MB_ICONEXCLAMATION);
    // Fail throws, so the assignment below is skipped and value keeps its old content.
    dx->Fail();
  }
  value = static_cast<T>(parsed);
}

} // namespace

void DDX_Text(CDataExchange* dx, int id, int& value)
{
  ExchangeNumber(dx, id, value, L"Please enter an integer.",
                 [](const wchar_t* s, wchar_t** e) { return std::wcstoll(s, e, 10); }, std::to_wstring(value));
}

// An index of -1 stands for no selection both ways: CB_GETCURSEL returns it, and CB_SETCURSEL
// clears the selection when given it.
void DDX_CBIndex(CDataExchange* dx, int id, int& index)
{
  HWND item = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate)
    index = static_cast<int>(SendMessageW(item, CB_GETCURSEL, 0, 0));
  else
    SendMessageW(item, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

// Dialogs.

CDialog::~CDialog()
{
  // Destroying the window here lets the closing messages still reach CDialog::WindowProc; by the
  // time ~CWnd runs, virtual calls go to the CWnd versions.
  if (m_hWnd && IsWindow(m_hWnd))
    ::DestroyWindow(m_hWnd);
}

// Makes the frame, then the registered controls, and sends WM_INITDIALOG last so that OnInitDialog
// finds them. The end state is reset first because OnInitDialog may already end the dialog.
BOOL CDialog::CreateDialogWindow(HWND parent)
{
  m_bEnded = false;
  m_nModalResult = -1;
  RECT rect{0, 0, 0, 0};
  t_creating = this;
  HWND hwnd = CreateWindowExW(0, FrameworkClass(), L"", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0, 0, parent, nullptr,
                              nullptr, nullptr);
  t_creating = nullptr;
  (void)rect;
  if (!hwnd)
    return FALSE;
  std::vector<platform::DialogItem> items;
  {
    // The list is copied so that the lock is free again before the children are created. Handlers
    // run during creation may call FromHandle, which takes g_lock, and std::mutex is not
    // recursive.
    std::lock_guard lock(g_lock);
    auto it = g_templates.find(m_nIDHelp);
    if (it != g_templates.end())
      items = it->second;
  }
  for (const platform::DialogItem& item : items)
    CreateWindowExW(0, item.className.c_str(), item.text.c_str(), WS_CHILD | WS_VISIBLE | item.style, 0, 0, 0, 0, hwnd,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)), nullptr, nullptr);
  SendMessageW(hwnd, WM_INITDIALOG, 0, 0);
  return TRUE;
}

// RunDialogHandler supplies a button id, which is sent as a click so that the dialog's own
// handlers decide what happens. An answer of 0 sends nothing. A return of -1 means that the window
// could not be created.
INT_PTR CDialog::DoModal()
{
  HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  if (!parent)
    parent = platform::GetMainWindow();
  m_bModal = true;
  if (!CreateDialogWindow(parent)) {
    m_bModal = false;
    return -1;
  }
  // OnInitDialog may have ended the dialog during creation, in which case no answer is asked for.
  if (!m_bEnded) {
    int answer = platform::RunDialogHandler(m_hWnd, m_nIDHelp);
    if (!m_bEnded && answer != 0 && m_hWnd)
      SendMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(answer), BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(m_hWnd, answer)));
  }
  // A dialog its user left open (a button that does not end it, or an OK
  // whose data did not validate) ends as cancelled: nothing else can answer.
  INT_PTR result = m_bEnded ? m_nModalResult : IDCANCEL;
  // EndDialog leaves a modal window in place, so it is destroyed here.
  if (m_hWnd)
    ::DestroyWindow(m_hWnd);
  m_bModal = false;
  return result;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent)
{
  if (m_hWnd)
    return FALSE;
  m_nIDHelp = templateId;
  m_pParentWnd = parent;
  m_bModal = false;
  return CreateDialogWindow(parent ? parent->m_hWnd : nullptr);
}

// Records the result without destroying anything: DoModal removes a modal window when it regains
// control, while a modeless one is hidden and keeps existing.
void CDialog::EndDialog(int result)
{
  m_nModalResult = result;
  m_bEnded = true;
  if (!m_bModal && m_hWnd)
    ::ShowWindow(m_hWnd, SW_HIDE);
}

// Returns FALSE if validation failed. The exchange stops at the failing field, so variables
// handled before it already hold their new values.
BOOL CDialog::UpdateData(BOOL saveAndValidate)
{
  CDataExchange dx(this, saveAndValidate);
  try {
    DoDataExchange(&dx);
  } catch (const DataExchangeFailed&) {
    return FALSE;
  }
  return TRUE;
}

// Unlike the CWnd version this creates a missing control, so code can use ids that the registered
// list does not contain.
CWnd* CDialog::GetDlgItem(int id) const { return FromHandle(EnsureDlgItem(m_hWnd, id)); }

BOOL CDialog::OnInitDialog()
{
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK()
{
  // On invalid input the dialog is not ended, so the user's entries stay in the controls.
  if (!UpdateData(TRUE))
    return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
  LRESULT result = 0;
  // Maps come first, so a mapped handler for IDOK or IDCANCEL replaces the built-in call to OnOK
  // or OnCancel.
  if (DispatchToMap(message, wParam, lParam, &result))
    return result;
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog();
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDOK)
        OnOK();
      else if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDCANCEL)
        OnCancel();
      return 0;
    case WM_CLOSE:
      OnCancel();
      return 0;
  }
  return DefWindowProc(message, wParam, lParam);
}

CFileDialog::CFileDialog(BOOL openFileDialog, LPCWSTR defaultExtension, LPCWSTR fileName, DWORD flags, LPCWSTR filter,
                         CWnd* parent)
    : m_bOpenFileDialog(openFileDialog),
      m_strDefExt(defaultExtension ? defaultExtension : L""),
      m_strFilter(filter ? filter : L""),
      m_dwFlags(flags),
      m_pParentWnd(parent),
      m_strPath(fileName ? fileName : L"")
{
}

INT_PTR CFileDialog::DoModal()
{
  // m_strPath goes in as the suggested name and comes out as the choice; cancelling leaves it
  // unchanged.
  platform::FileDialogRequest request{m_bOpenFileDialog != FALSE, m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr, L"",
                                      m_strFilter, m_strDefExt, m_strPath, m_dwFlags};
  std::optional<std::wstring> chosen = platform::RunChooseFile(request);
  if (!chosen)
    return IDCANCEL;
  // When saving with default extension txt, a chosen name of report becomes report.txt.
  m_strPath = *chosen;
  // A save name without an extension gets the default one.
  if (!m_bOpenFileDialog && !m_strDefExt.empty() && platform::SplitPath(m_strPath).ext.empty())
    m_strPath += L"." + m_strDefExt;
  return IDOK;
}

std::wstring CFileDialog::GetFileName() const
{
  platform::PathParts parts = platform::SplitPath(m_strPath);
  return parts.name + parts.ext;
}

CColorDialog::CColorDialog(COLORREF initial, DWORD flags, CWnd* parent)
    : m_cc{initial, flags}, m_pParentWnd(parent)
{
}

INT_PTR CColorDialog::DoModal()
{
  platform::ColorRequest request{m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr, m_cc.rgbResult, m_cc.Flags};
  std::optional<COLORREF> chosen = platform::RunChooseColor(request);
  if (!chosen)
    return IDCANCEL;
  m_cc.rgbResult = *chosen;
  return IDOK;
}

// Remembers the cursor it replaces and the destructor puts it back, so nested objects unwind in
// the right order.
CWaitCursor::CWaitCursor() : m_previous(::SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
CWaitCursor::~CWaitCursor() { ::SetCursor(m_previous); }

// ---------------------------------------------------------------------------
// Application objects.

namespace {

// Tracks whether an app is running: the flag is set before InitInstance and cleared before
// ExitInstance, so an app that was not started is not stopped.
struct AppRecord {
  // Not owned; the CWinApp constructor adds the entry and its destructor removes it.
  CWinApp* app;
  bool started;
};
// Guards both g_apps and g_resourceHandle.
std::mutex& g_appLock = *new std::mutex;
std::vector<AppRecord>& g_apps = *new std::vector<AppRecord>;
HINSTANCE g_resourceHandle = nullptr;

std::wstring ExecutableName()
{
  // If the link cannot be read, the error code absorbs the failure and the name comes out empty.
  std::error_code ec;
  return FromUtf8(fs::read_symlink("/proc/self/exe", ec).stem().string());
}

CWinApp* AppOfModule(HMODULE module)
{
  std::lock_guard lock(g_appLock);
  for (const AppRecord& r : g_apps)
    if (r.app->m_hInstance == module)
      return r.app;
  return nullptr;
}

// Starts the registered apps found in `module` and not yet started.
void StartAppsIn(HMODULE module)
{
  // Apps are gathered under the lock and started after its release, because InitInstance may
  // create app objects or call AfxSetResourceHandle, and both take g_appLock.
  std::vector<CWinApp*> toStart;
  {
    std::lock_guard lock(g_appLock);
    for (AppRecord& r : g_apps) {
      if (r.started)
        continue;
      // The module is looked up from the address of the app object itself, so the app should be a
      // static object of its module and not live on the heap.
      if (!r.app->m_hInstance)
        r.app->m_hInstance = platform::ModuleFromAddress(r.app);
      if (r.app->m_hInstance == module) {
        r.started = true;
        toStart.push_back(r.app);
      }
    }
  }
  for (CWinApp* app : toStart)
    app->InitInstance();
}

} // namespace

// Merely registers the object. InitInstance has to wait for NotifyModuleLoaded, since a virtual
// call from this constructor would not reach the derived class.
CWinApp::CWinApp(LPCWSTR appName)
{
  if (appName)
    m_pszAppName = appName;
  std::lock_guard lock(g_appLock);
  g_apps.push_back(AppRecord{this, false});
}

CWinApp::~CWinApp()
{
  std::lock_guard lock(g_appLock);
  std::erase_if(g_apps, [&](const AppRecord& r) { return r.app == this; });
}

namespace platform::detail {

void NotifyModuleLoaded(HMODULE module) { StartAppsIn(module); }

// The counterpart of StartAppsIn, with ExitInstance likewise called outside the lock. Clearing
// started lets an app that is still registered start again on a later load notification.
void NotifyModuleUnloading(HMODULE module)
{
  std::vector<CWinApp*> toStop;
  {
    std::lock_guard lock(g_appLock);
    for (AppRecord& r : g_apps) {
      if (r.started && r.app->m_hInstance == module) {
        r.started = false;
        toStop.push_back(r.app);
      }
    }
  }
  for (CWinApp* app : toStop)
    app->ExitInstance();
}

} // namespace platform::detail

namespace platform::detail {

HINSTANCE ResourceHandleForAddress(const void* address)
{
  {
    std::lock_guard lock(g_appLock);
    // A handle set through AfxSetResourceHandle wins over the module found from the address;
    // setting it to null brings the address lookup back.
    if (g_resourceHandle)
      return g_resourceHandle;
  }
  return platform::ModuleFromAddress(address);
}

int MessageBoxForAddress(const void* address, LPCWSTR text, UINT type)
{
  CWinApp* app = AppOfModule(platform::ModuleFromAddress(address));
  // Without an app in the calling module, or with an unnamed one, the caption is the executable's
  // name without its extension.
  std::wstring caption = app && !app->m_pszAppName.empty() ? app->m_pszAppName : ExecutableName();
  return MessageBoxW(platform::GetMainWindow(), text, caption.c_str(), type);
}

} // namespace platform::detail

void AfxSetResourceHandle(HINSTANCE module)
{
  std::lock_guard lock(g_appLock);
  g_resourceHandle = module;
}

