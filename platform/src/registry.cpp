// The file-backed registry.
//
// File format (UTF-8 text, one record a line, fields separated by tabs, with
// tab, newline, carriage return and backslash escaped in names and text):
//   OMBRIX-REGISTRY 1
//   K <root> <key> <key> ...             a key, by its path
//   V <name> <type> sz <text>            a text value (stored with its NUL)
//   V <name> <type> dw <number>          a 4-byte value
//   V <name> <type> hex <bytes>          any other value
// Values belong to the key line above them.
#include "platform/registry.h"

#include "platform/text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>


namespace {

// --- Names ------------------------------------------------------------------

std::wstring Fold(const std::wstring& name)
{
  // Gives the form in which names are compared and in which children are keyed. ASCII letters are
  // lowered by hand and so do not depend on the locale; the rest goes through towlower.
  std::wstring out(name);
  for (wchar_t& c : out) {
    if (c >= L'A' && c <= L'Z')
      c = static_cast<wchar_t>(c + (L'a' - L'A'));
    else if (c >= 0x80)
      c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  }
  return out;
}

std::wstring Unescape(const std::string& text)
{
  std::string raw;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Reverses Writer::Escaped. An unknown escape yields the character after the backslash, and a
    // lone backslash at the end stays as it is. This works on bytes before the UTF-8 decoding,
    // which cannot go wrong because bytes of a multi-byte sequence never equal a backslash.
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char n = text[++i];
      raw.push_back(n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n == '0' ? '\0' : n);
    } else {
      raw.push_back(text[i]);
    }
  }
  return platform::FromUtf8(raw);
}

std::vector<std::string> SplitTabs(const std::string& line)
{
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    // Empty fields are kept, and there is always at least one, so Parse may look at f[0]
    // unchecked. The default value with empty text has both name and text empty and still splits
    // into the five fields Parse asks for.
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos)
      break;
    start = tab + 1;
  }
  return fields;
}

// --- The tree ---------------------------------------------------------------

struct Value {
  std::wstring name;
  DWORD type = REG_NONE;
  // The raw bytes as the caller passed them. For text that means wchar_t units, with the closing
  // NUL if the caller included it.
  std::string data;
};

struct Key {
  std::wstring name;
  std::map<std::wstring, std::unique_ptr<Key>> children;  // by folded name
  // Kept in the order of insertion and searched one by one; a name occurs once, compared without
  // case.
  std::vector<Value> values;

  // The map keeps ownership. The returned pointer dies when the key is deleted or the file is
  // parsed again, so it must not be kept beyond one Transact call.
  Key* Child(const std::wstring& childName) const
  {
    auto it = children.find(Fold(childName));
    return it == children.end() ? nullptr : it->second.get();
  }
  Value* FindValue(const std::wstring& valueName)
  {
    const std::wstring folded = Fold(valueName);
    for (Value& v : values)
      if (Fold(v.name) == folded)
        return &v;
    return nullptr;
  }
};

// The order is shared by kRootNames, Store::roots and RootIndex. Index 2 is also written out as
// HKEY_LOCAL_MACHINE in Writer::Key and AddMachineDescription, so a reordering has to change all
// of these together.
constexpr int kRootCount = 4;
const wchar_t* const kRootNames[kRootCount] = {L"HKEY_CLASSES_ROOT", L"HKEY_CURRENT_USER", L"HKEY_LOCAL_MACHINE",
                                               L"HKEY_USERS"};

constexpr const wchar_t* kHardwareKey = L"HARDWARE";

struct Store {
  Key roots[kRootCount];
  Store()
  {
    for (int i = 0; i < kRootCount; ++i)
      roots[i].name = kRootNames[i];
  }
  // Empties the roots but leaves their names, which the constructor sets once and Writer::Key
  // needs for the key lines.
  void Clear()
  {
    for (Key& r : roots) {
      r.children.clear();
      r.values.clear();
    }
  }
};

// An open key: its root and path (names as given).
struct OpenKey {
  // A handle stores a path instead of a Key pointer because a reload replaces the whole tree. If
  // the key has gone by the next call, the path no longer resolves and Locate answers
  // ERROR_KEY_DELETED.
  int root;
  std::vector<std::wstring> path;
};

// Identifies one state of the file. Save renames a new file into place, which shows in the inode;
// edits in place show in the time or size. A missing file gives the default stamp, which equals
// itself, so an absent registry is cached as well.
struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  long long sec = 0, nsec = 0;
  off_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

// Everything else in here is used with mutex held.
struct State {
  std::mutex mutex;
  Store store;
  // Part of the cache check, because FilePath reads the environment on each call and may name
  // another file.
  std::string loadedPath;
  FileStamp stamp;
  bool loaded = false;
  // The open handles. A handle from a caller is looked up here before it is dereferenced.
  std::set<OpenKey*> handles;
};

State& GetState()
{
  // It is never deleted, so calls made from static destructors at exit still find it.
  static State* state = new State;  // lives as long as the process
  return *state;
}

int RootIndex(HKEY key)
{
  if (key == HKEY_CLASSES_ROOT)
    return 0;
  if (key == HKEY_CURRENT_USER)
    return 1;
  if (key == HKEY_LOCAL_MACHINE)
    return 2;
  if (key == HKEY_USERS)
    return 3;
  // Tells the callers that this is no predefined root but, if valid, a handle made by NewHandle.
  return -1;
}

std::vector<std::wstring> SplitPath(LPCWSTR subKey)
{
  // Empty parts are dropped, so "\a\\b\" gives a and b. A null or empty path gives no parts and
  // thus names the key itself. A forward slash is an ordinary character of a name.
  std::vector<std::wstring> parts;
  if (!subKey)
    return parts;
  std::wstring current;
  for (const wchar_t* p = subKey; *p; ++p) {
    if (*p == L'\\') {
      if (!current.empty())
        parts.push_back(current);
      current.clear();
    } else {
      current.push_back(*p);
    }
  }
  if (!current.empty())
    parts.push_back(current);
  return parts;
}

// --- The file ---------------------------------------------------------------

std::string FilePath()
{
  if (const char* env = std::getenv("OMBRIX_REGISTRY"); env && *env)
    return env;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config/ombrix/registry";
}

void MakeParentDirs(const std::string& path)
{
  // The search starts at 1 to skip the leading slash: "/a/b/f" creates "/a" and then "/a/b".
  // Results are ignored because folders that exist already make mkdir fail; a real failure shows
  // when the caller opens the file.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    ::mkdir(path.substr(0, slash).c_str(), 0777);
}

FileStamp StampOf(const std::string& path)
{
  FileStamp s;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.sec = st.st_mtim.tv_sec;
    s.nsec = st.st_mtim.tv_nsec;
    s.size = st.st_size;
  }
  return s;
}

std::string BytesOfHex(const std::string& hex)
{
  std::string out;
  // Maps '0' to '9', 'a' to 'f' and 'A' to 'F' to 0 to 15, so "0aff" becomes the bytes 0x0A and
  // 0xFF. The loop takes digits in pairs and leaves out an odd one at the end.
  auto digit = [](char c) { return c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0'; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>((digit(hex[i]) << 4) | digit(hex[i + 1])));
  return out;
}

// The text of a REG_SZ or REG_EXPAND_SZ value without its closing NUL, when
// the value holds exactly such a text.
bool IsPlainText(const Value& v)
{
  // Decides whether the text form can bring back the same bytes. Data without a closing NUL, with
  // a NUL inside, or of a length that is no whole number of wchar_t fails the test and is written
  // as hex.
  if (v.type != REG_SZ && v.type != REG_EXPAND_SZ)
    return false;
  if (v.data.size() < sizeof(wchar_t) || v.data.size() % sizeof(wchar_t) != 0)
    return false;
  const std::size_t n = v.data.size() / sizeof(wchar_t);
  for (std::size_t i = 0; i < n; ++i) {
    wchar_t c;
    std::memcpy(&c, v.data.data() + i * sizeof(wchar_t), sizeof c);
    if (i + 1 == n)
      return c == L'\0';
    // Surrogates and numbers above 0x10FFFF have no UTF-8 form, so they would not survive the trip
    // through the file.
    if (c == L'\0' || static_cast<std::uint32_t>(c) > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      return false;
  }
  return false;
}

// Writes the whole tree into one text.  Every registry change saves the
// file, so this runs once per write: it appends to that text, with the path
// and a value's text in buffers reused from key to key, rather than making
// a stream and strings for every name and value.
class Writer {
 public:
  std::string out;

  void Key(const ::Key& key)
  {
    // Names are held by pointer into the tree, which must not change during the walk. Each call
    // pushes its name and pops it at the end, so path always spells the way from the root to the
    // current key.
    path.push_back(&key.name);
    out += 'K';
    // Every key line carries the full path, even for a key without values; otherwise an empty key
    // would be lost on reload.
    for (const std::wstring* part : path) {
      out += '\t';
      Escaped(*part);
    }
    out += '\n';
    for (const Value& v : key.values) {
      out += "V\t";
      Escaped(v.name);
      out += '\t';
      Number(v.type);
      out += '\t';
      if (IsPlainText(v)) {
        // Leaves out the closing NUL, which Parse adds again.
        text.resize(v.data.size() / sizeof(wchar_t) - 1);
        std::memcpy(text.data(), v.data.data(), text.size() * sizeof(wchar_t));
        out += "sz\t";
        Escaped(text);
      } else if (v.data.size() == 4 && v.type == REG_DWORD) {
        // The short form requires both the type REG_DWORD and four bytes, so a REG_DWORD of 16 is
        // written as dw and 16. Four bytes of another type, or a REG_DWORD of another length, go
        // out as hex.
        std::uint32_t n;
        std::memcpy(&n, v.data.data(), 4);
        out += "dw\t";
        Number(n);
      } else {
        static const char digits[] = "0123456789abcdef";
        out += "hex\t";
        for (unsigned char b : v.data) {
          out += digits[b >> 4];
          out += digits[b & 15];
        }
      }
      out += '\n';
    }
    static const std::wstring hardware = Fold(kHardwareKey);
    for (const auto& [folded, child] : key.children) {
      // This applies just below HKEY_LOCAL_MACHINE, where path holds the root alone; a key named
      // HARDWARE anywhere else is saved. What a caller writes below the skipped key lasts until
      // the next reload.
      if (path.size() == 1 && *path[0] == kRootNames[2] && folded == hardware)
        continue;  // rebuilt from the machine on every load
      Key(*child);
    }
    path.pop_back();
  }

 private:
  void Escaped(const std::wstring& name)
  {
    // Escaping keeps real tabs and newlines out of the fields, which is what lets Parse split on
    // them without further checks.
    for (char c : platform::ToUtf8(name)) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\0': out += "\\0"; break;
        default: out += c; break;
      }
    }
  }
  void Number(std::uint32_t n)
  {
    // Enough room, since a 32-bit number has at most ten digits.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
  }

  std::vector<const std::wstring*> path;
  std::wstring text;
};

std::string Serialize(const Store& store)
{
  Writer w;
  w.out.reserve(std::size_t(1) << 16);
  w.out += "OMBRIX-REGISTRY 1\n";
  for (const Key& root : store.roots)
    w.Key(root);
  // The explicit move avoids copying the whole text, as a member of a local object is not moved on
  // return by itself.
  return std::move(w.out);
}

void Parse(const std::string& text, Store& store)
{
  store.Clear();
  std::istringstream in(text);
  std::string line;
  Key* current = nullptr;
  // The heading line needs no case of its own: its first field is neither K nor V, so it is passed
  // over.
  while (std::getline(in, line)) {
    if (line.empty())
      continue;
    const std::vector<std::string> f = SplitTabs(line);
    if (f[0] == "K" && f.size() >= 2) {
      // Cleared first, so an unknown root leaves it null and the value lines below that key are
      // skipped instead of landing in the previous key.
      current = nullptr;
      const std::wstring rootName = Unescape(f[1]);
      for (int i = 0; i < kRootCount; ++i)
        if (Fold(rootName) == Fold(kRootNames[i]))
          current = &store.roots[i];
      for (std::size_t i = 2; current && i < f.size(); ++i) {
        const std::wstring name = Unescape(f[i]);
        // Missing keys along the path are created, so a key line does not depend on its parents
        // having appeared earlier. The first spelling of a name is the one kept.
        auto& slot = current->children[Fold(name)];
        if (!slot) {
          slot = std::make_unique<Key>();
          slot->name = name;
        }
        current = slot.get();
      }
    } else if (f[0] == "V" && f.size() >= 5 && current) {
      Value v;
      v.name = Unescape(f[1]);
      v.type = static_cast<DWORD>(std::strtoul(f[2].c_str(), nullptr, 10));
      if (f[3] == "sz") {
        std::wstring t = Unescape(f[4]);
        t.push_back(L'\0');
        v.data.assign(reinterpret_cast<const char*>(t.data()), t.size() * sizeof(wchar_t));
      } else if (f[3] == "dw") {
        const auto n = static_cast<std::uint32_t>(std::strtoul(f[4].c_str(), nullptr, 10));
        v.data.assign(reinterpret_cast<const char*>(&n), 4);
      } else {
        v.data = BytesOfHex(f[4]);
      }
      // If a name is repeated within a key, the later line replaces the earlier value in its
      // place.
      if (Value* existing = current->FindValue(v.name))
        *existing = v;
      else
        current->values.push_back(v);
    }
  }
}

// Holds the cross-process lock on "<file>.lock" for one call.
class FileLock {
 public:
  FileLock(const std::string& path, bool exclusive)
  {
    // The lock sits on a file of its own because Save replaces the registry file by rename. A lock
    // on the registry file would stay with the old inode, and a process opening the new one would
    // not meet it.
    const std::string lockPath = path + ".lock";
    m_fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // On first use the folder may not exist yet, so it is made and the open is tried once more.
    if (m_fd < 0 && errno == ENOENT) {
      MakeParentDirs(path);
      m_fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    }
    if (m_fd >= 0) {
      // Waits until the lock is granted, starting again when a signal interrupts the wait. Readers
      // share it and a writer holds it alone.
      while (::flock(m_fd, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock()
  {
    if (m_fd >= 0) {
      ::flock(m_fd, LOCK_UN);
      ::close(m_fd);
    }
  }
  // A copy would unlock and close the same descriptor twice.
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int m_fd = -1;
};

// HKEY_LOCAL_MACHINE\HARDWARE describes the machine, as on Windows where the
// system rebuilds it at start: it is made from /proc/cpuinfo on every load
// and never written to the file.
struct CpuDescription {
  std::wstring name;
  std::wstring vendor;
  DWORD mhz = 0;
};

const CpuDescription& ThisCpu()
{
  // The lambda runs on the first call and its result stays for the life of the process, so reloads
  // of the tree do not read /proc again.
  static const CpuDescription cpu = [] {
    CpuDescription d;
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    double mhz = 0;
    while (std::getline(in, line)) {
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos)
        continue;
      std::string key = line.substr(0, colon);
      // The names in cpuinfo are padded before the colon, as in "model name" followed by a tab;
      // the padding has to go before the comparisons below.
      while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
        key.pop_back();
      std::string value = line.substr(colon + 1);
      if (!value.empty() && value.front() == ' ')
        value.erase(0, 1);
      // The file repeats its block for each processor; the first non-empty value found is kept.
      if (key == "model name" && d.name.empty())
        d.name = platform::FromUtf8(value);
      else if (key == "vendor_id" && d.vendor.empty())
        d.vendor = platform::FromUtf8(value);
      else if (key == "cpu MHz" && mhz == 0)
        mhz = std::atof(value.c_str());
    }
    if (mhz == 0) {
      // Some machines report the speed only through cpufreq (in kHz).
      std::ifstream freq("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
      double khz = 0;
      if (freq >> khz)
        mhz = khz / 1000.0;
    }
    // Rounds to the nearest whole number, so 2399.6 becomes 2400. If neither source gave a speed,
    // the result is 0.
    d.mhz = static_cast<DWORD>(mhz + 0.5);
    return d;
  }();
  return cpu;
}

void AddMachineDescription(Store& store)
{
  Key* node = &store.roots[2];  // HKEY_LOCAL_MACHINE
  // Walks down from the root and creates what is missing, in the same way as Parse.
  for (const wchar_t* part : {kHardwareKey, L"DESCRIPTION", L"System", L"CentralProcessor", L"0"}) {
    auto& slot = node->children[Fold(part)];
    if (!slot) {
      slot = std::make_unique<Key>();
      slot->name = part;
    }
    node = slot.get();
  }
  const CpuDescription& cpu = ThisCpu();
  // Includes the closing NUL in the bytes, so the values have the same form as text stored through
  // RegistryWriteString.
  auto text = [](const std::wstring& t) {
    std::wstring z = t + L'\0';
    return std::string(reinterpret_cast<const char*>(z.data()), z.size() * sizeof(wchar_t));
  };
  // Without this, values of the same key read from the file would stand beside the fresh ones.
  node->values.clear();
  node->values.push_back({L"ProcessorNameString", REG_SZ, text(cpu.name)});
  node->values.push_back({L"VendorIdentifier", REG_SZ, text(cpu.vendor)});
  node->values.push_back({L"~MHz", REG_DWORD, std::string(reinterpret_cast<const char*>(&cpu.mhz), 4)});
}

// Brings the cached tree up to date with the file (lock held by the caller).
bool Refresh(State& state, const std::string& path)
{
  const FileStamp stamp = StampOf(path);
  // The common case: path and stamp are unchanged, so the cached tree is used without reading the
  // file. The file lock held by the caller keeps cooperating processes from replacing the file
  // between the stamp and the read.
  if (state.loaded && state.loadedPath == path && stamp == state.stamp)
    return true;
  std::string text;
  // A missing file is no error. The text stays empty and the tree starts with nothing but the
  // machine description.
  if (stamp.exists) {
    std::ifstream in(path, std::ios::binary);
    // A file that exists but cannot be opened does count as an error, and it leaves the cached
    // tree and its stamp as they were.
    if (!in)
      return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
  }
  Parse(text, state.store);
  // Has to follow Parse, which clears the roots first.
  AddMachineDescription(state.store);
  state.loaded = true;
  state.loadedPath = path;
  state.stamp = stamp;
  return true;
}

bool Save(State& state, const std::string& path)
{
  const std::string text = Serialize(state.store);
  // The temporary file lies in the same folder, because rename works within one file system. The
  // process id keeps the names of two processes apart, and the state mutex does so for the threads
  // of one.
  const std::string temp = path + ".tmp." + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return false;
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take fewer bytes than offered, so the loop continues from where it stopped.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // The rename makes the new file appear whole or not at all.
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // Records the stamp of the file just written; otherwise the next call would take it for a
  // foreign change and parse it again.
  state.stamp = StampOf(path);
  return true;
}

// One registry call: takes the locks, refreshes, runs `body` on the tree and
// saves when it reports a change.
template <class Body>
LSTATUS Transact(bool write, Body&& body)
{
  State& state = GetState();
  // The mutex comes first and the file lock second, and they are released in the reverse order.
  // The mutex is not recursive, so a body must not call another Reg function, which would wait for
  // itself.
  std::lock_guard<std::mutex> guard(state.mutex);
  const std::string path = FilePath();
  FileLock lock(path, write);
  if (!Refresh(state, path))
    return static_cast<LSTATUS>(ERROR_CANTREAD);
  // The body sets this when it has altered the tree. Calls with write false leave it alone, as
  // they hold just the shared lock and must not save.
  bool changed = false;
  const LSTATUS status = body(state, changed);
  if (changed && !Save(state, path)) {
    // The body has already altered the tree in memory, so after a failed save the cache no longer
    // matches the file.
    state.loaded = false;  // reread the file's truth next time
    return static_cast<LSTATUS>(ERROR_CANTWRITE);
  }
  return status;
}

// Resolves a handle (predefined root or open key) to its root and path.
LSTATUS Resolve(State& state, HKEY key, OpenKey& out)
{
  const int root = RootIndex(key);
  if (root >= 0) {
    out.root = root;
    out.path.clear();
    return ERROR_SUCCESS;
  }
  auto* open = reinterpret_cast<OpenKey*>(key);
  // The pointer is looked up in the set before it is used, so a closed or made-up handle is
  // answered with ERROR_INVALID_HANDLE and its memory is not read.
  if (!key || state.handles.count(open) == 0)
    return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
  out = *open;
  return ERROR_SUCCESS;
}

Key* Walk(Store& store, const OpenKey& at)
{
  // Returns null as soon as one part is missing. An empty path gives the root itself.
  Key* key = &store.roots[at.root];
  for (const std::wstring& part : at.path) {
    key = key->Child(part);
    if (!key)
      return nullptr;
  }
  return key;
}

// The key named by handle + sub-key path, or an error.
LSTATUS Locate(State& state, HKEY handle, LPCWSTR subKey, Key*& key, OpenKey* where = nullptr)
{
  OpenKey at;
  LSTATUS status = Resolve(state, handle, at);
  if (status != ERROR_SUCCESS)
    return status;
  Key* base = Walk(state.store, at);
  // The two failures differ: here the handle's own key has vanished since it was opened, while
  // below a part of the sub-key path does not exist.
  if (!base)
    return static_cast<LSTATUS>(ERROR_KEY_DELETED);
  key = base;
  for (const std::wstring& part : SplitPath(subKey)) {
    key = key->Child(part);
    if (!key)
      return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    at.path.push_back(part);
  }
  if (where)
    *where = at;
  return ERROR_SUCCESS;
}

HKEY NewHandle(State& state, const OpenKey& at)
{
  // Owned by the handles set from here on; RegCloseKey takes it out and deletes it.
  auto* open = new OpenKey(at);
  state.handles.insert(open);
  return reinterpret_cast<HKEY>(open);
}

}  // namespace

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY result,
                        LPDWORD disposition)
{
  if (!result)
    return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  // Takes the exclusive lock even if the key turns out to exist, because that is not known before
  // the tree has been read.
  return Transact(true, [&](State& state, bool& changed) -> LSTATUS {
    OpenKey at;
    LSTATUS status = Resolve(state, key, at);
    if (status != ERROR_SUCCESS)
      return status;
    Key* node = Walk(state.store, at);
    if (!node)
      return static_cast<LSTATUS>(ERROR_KEY_DELETED);
    bool created = false;
    for (const std::wstring& part : SplitPath(subKey)) {
      auto& slot = node->children[Fold(part)];
      // Creates each missing level. With "A\B" and A present, just B is added, and the disposition
      // still says REG_CREATED_NEW_KEY.
      if (!slot) {
        slot = std::make_unique<Key>();
        slot->name = part;
        created = true;
      }
      node = slot.get();
      at.path.push_back(part);
    }
    // Opening a key that was there already leaves the file unwritten.
    changed = created;
    if (disposition)
      *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = NewHandle(state, at);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result)
{
  if (!result)
    return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  // Works under the shared lock. The handle set it adds to belongs to this process and is covered
  // by the mutex.
  return Transact(false, [&](State& state, bool&) -> LSTATUS {
    Key* node = nullptr;
    OpenKey at;
    LSTATUS status = Locate(state, key, subKey, node, &at);
    if (status != ERROR_SUCCESS)
      return status;
    *result = NewHandle(state, at);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCloseKey(HKEY key)
{
  // The predefined roots are constants rather than allocated handles, so closing one does nothing.
  if (RootIndex(key) >= 0)
    return ERROR_SUCCESS;
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.mutex);
  auto* open = reinterpret_cast<OpenKey*>(key);
  // erase tests and removes in one step, so closing a handle twice gives ERROR_INVALID_HANDLE the
  // second time instead of a double delete. The file is not involved, hence no Transact.
  if (!key || state.handles.erase(open) == 0)
    return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
  delete open;
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size)
{
  if (!data && size != 0)
    return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  return Transact(true, [&](State& state, bool& changed) -> LSTATUS {
    Key* node = nullptr;
    LSTATUS status = Locate(state, key, nullptr, node);
    if (status != ERROR_SUCCESS)
      return status;
    Value v;
    // A null name means the default value of the key, which is stored under the empty name.
    v.name = valueName ? valueName : L"";
    v.type = type;
    v.data.assign(reinterpret_cast<const char*>(data), size);
    // Writing what is already there leaves the file alone: registration
    // writes the same values on every start.
    if (Value* existing = node->FindValue(v.name)) {
      // The comparison has to come before the two assignments. The stored spelling of the name is
      // kept even if the caller writes it in another case.
      changed = existing->type != v.type || existing->data != v.data;
      existing->type = v.type;
      existing->data = v.data;
    } else {
      node->values.push_back(v);
      changed = true;
    }
    return ERROR_SUCCESS;
  });
}

namespace {

// Copies a value out following RegQueryValueExW's buffer rules.
LSTATUS CopyOut(const Value& v, LPDWORD type, LPBYTE data, LPDWORD size)
{
  if (type)
    *type = v.type;
  const auto needed = static_cast<DWORD>(v.data.size());
  // A null buffer asks just for type and size, which lets a caller measure first and then read.
  if (!data) {
    if (size)
      *size = needed;
    return ERROR_SUCCESS;
  }
  if (!size)
    return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  // Nothing is copied when the buffer is too small; the caller learns the size needed and can try
  // again. Sizes are in bytes here.
  if (*size < needed) {
    *size = needed;
    return static_cast<LSTATUS>(ERROR_MORE_DATA);
  }
  if (needed)
    std::memcpy(data, v.data.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
  return Transact(false, [&](State& state, bool&) -> LSTATUS {
    Key* node = nullptr;
    LSTATUS status = Locate(state, key, nullptr, node);
    if (status != ERROR_SUCCESS)
      return status;
    const Value* v = node->FindValue(valueName ? valueName : L"");
    if (!v)
      return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    return CopyOut(*v, type, data, size);
  });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName)
{
  return Transact(true, [&](State& state, bool& changed) -> LSTATUS {
    Key* node = nullptr;
    LSTATUS status = Locate(state, key, nullptr, node);
    if (status != ERROR_SUCCESS)
      return status;
    const std::wstring folded = Fold(valueName ? valueName : L"");
    // Searches like FindValue, but erase needs an iterator rather than a pointer.
    auto it = std::find_if(node->values.begin(), node->values.end(),
                           [&](const Value& v) { return Fold(v.name) == folded; });
    if (it == node->values.end())
      return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    node->values.erase(it);
    changed = true;
    return ERROR_SUCCESS;
  });
}

namespace {

LSTATUS DeleteKey(HKEY key, LPCWSTR subKey, bool tree)
{
  return Transact(true, [&](State& state, bool& changed) -> LSTATUS {
    Key* node = nullptr;
    OpenKey at;
    LSTATUS status = Locate(state, key, subKey, node, &at);
    if (status != ERROR_SUCCESS)
      return status;
    if (tree && (!subKey || !*subKey)) {
      // Empties the key itself and keeps it.
      changed = !node->children.empty() || !node->values.empty();
      node->children.clear();
      node->values.clear();
      return ERROR_SUCCESS;
    }
    // Reached for a root handle with an empty sub-key when tree is false. An open key handle with
    // an empty sub-key has a path and goes on to be deleted itself.
    if (at.path.empty())
      return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);  // a root
    // Without tree a key that still has sub-keys is refused; its values do not matter.
    if (!tree && !node->children.empty())
      return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
    OpenKey parentAt = at;
    parentAt.path.pop_back();
    // The parent exists, since Locate has just walked the same path under the same locks. Erasing
    // the entry frees the key with everything below it; handles open on those keys stay in the set
    // and get ERROR_KEY_DELETED from then on.
    Key* parent = Walk(state.store, parentAt);
    parent->children.erase(Fold(at.path.back()));
    changed = true;
    return ERROR_SUCCESS;
  });
}

}  // namespace

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey)
{
  // A null sub-key is refused here, whereas RegDeleteTreeW passes it on to empty the key itself.
  if (!subKey)
    return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  return DeleteKey(key, subKey, false);
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) { return DeleteKey(key, subKey, true); }

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD, LPWSTR keyClass,
                      LPDWORD classSize, FILETIME* lastWrite)
{
  if (!name || !nameSize)
    return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  return Transact(false, [&](State& state, bool&) -> LSTATUS {
    Key* node = nullptr;
    LSTATUS status = Locate(state, key, nullptr, node);
    if (status != ERROR_SUCCESS)
      return status;
    if (index >= node->children.size())
      return static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS);
    // Children are counted in the order of their folded names. Adding or deleting a key between
    // calls shifts the indexes, so a caller that deletes while going through them should start
    // from the highest.
    auto it = node->children.begin();
    std::advance(it, index);
    const std::wstring& childName = it->second->name;
    // The size counts characters, with the NUL on the way in and without it on success. The name
    // "abc" needs 4 and reports 3; if the buffer is too small, 4 is reported.
    if (*nameSize < childName.size() + 1) {
      *nameSize = static_cast<DWORD>(childName.size() + 1);
      return static_cast<LSTATUS>(ERROR_MORE_DATA);
    }
    std::wmemcpy(name, childName.c_str(), childName.size() + 1);
    *nameSize = static_cast<DWORD>(childName.size());
    // No class names are stored, so the class is always reported as empty.
    if (keyClass && classSize && *classSize > 0)
      keyClass[0] = L'\0';
    if (classSize)
      *classSize = 0;
    if (lastWrite)
      *lastWrite = FILETIME{0, 0};
    return ERROR_SUCCESS;
  });
}

LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classSize, LPDWORD, LPDWORD subKeys,
                         LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength,
                         LPDWORD maxValueLength, LPDWORD securityDescriptor, FILETIME* lastWrite)
{
  return Transact(false, [&](State& state, bool&) -> LSTATUS {
    Key* node = nullptr;
    LSTATUS status = Locate(state, key, nullptr, node);
    if (status != ERROR_SUCCESS)
      return status;
    if (keyClass && classSize && *classSize > 0)
      keyClass[0] = L'\0';
    if (classSize)
      *classSize = 0;
    // Name lengths are in characters without the NUL, so a name buffer needs one more. The longest
    // value is in bytes.
    DWORD maxKey = 0, maxName = 0, maxData = 0;
    for (const auto& [folded, child] : node->children)
      maxKey = std::max<DWORD>(maxKey, static_cast<DWORD>(child->name.size()));
    for (const Value& v : node->values) {
      maxName = std::max<DWORD>(maxName, static_cast<DWORD>(v.name.size()));
      maxData = std::max<DWORD>(maxData, static_cast<DWORD>(v.data.size()));
    }
    if (subKeys)
      *subKeys = static_cast<DWORD>(node->children.size());
    if (maxSubKeyLength)
      *maxSubKeyLength = maxKey;
    if (maxClassLength)
      *maxClassLength = 0;
    if (values)
      *values = static_cast<DWORD>(node->values.size());
    if (maxValueNameLength)
      *maxValueNameLength = maxName;
    if (maxValueLength)
      *maxValueLength = maxData;
    if (securityDescriptor)
      *securityDescriptor = 0;
    // No write times are kept, so the time is reported as zero.
    if (lastWrite)
      *lastWrite = FILETIME{0, 0};
    return ERROR_SUCCESS;
  });
}

namespace platform {

bool RegistryReadString(HKEY root, const std::wstring& subKey, const std::wstring& valueName, std::wstring* value)
{
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  DWORD type = 0, size = 0;
  bool ok = false;
  // The first query measures and the second one reads. Each is a transaction of its own, so the
  // value may change in between; if it outgrows the buffer, the second query fails and so does
  // this function.
  if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    // The extra character covers a size that is no whole number of wchar_t. With wchar_t of four
    // bytes, 12 bytes lead to 4 characters and a buffer of 16 bytes.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &got) ==
        ERROR_SUCCESS) {
      text.resize(got / sizeof(wchar_t));
      // Stored text may end in one NUL, several or none; the result carries none of them.
      while (!text.empty() && text.back() == L'\0')
        text.pop_back();
      // With a null value pointer the call just tells whether the text exists.
      if (value)
        *value = text;
      ok = true;
    }
  }
  RegCloseKey(key);
  return ok;
}

bool RegistryWriteString(HKEY root, const std::wstring& subKey, const std::wstring& valueName, const std::wstring& value)
{
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  // The size includes the closing NUL, so ordinary text passes IsPlainText and is saved in
  // readable form instead of hex.
  const LSTATUS status = RegSetValueExW(key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

}  // namespace platform
