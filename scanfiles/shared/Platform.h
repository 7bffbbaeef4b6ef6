// The platform interfaces through which the library reaches the operating
// system, and the factory that makes every platform object.
#pragma once

#include <cstdint>

#include "DrumlinError.h"
#include "RefCounted.h"

// A forward declaration is enough here because the interfaces mention CText only by reference;
// code that creates or reads one needs the full type.
class CText;

// Not reference counted, unlike the interfaces below that derive from IRefCounted, so a CRefPtr is
// not the way to hold one. The virtual destructor lets an implementation be deleted through this
// interface.
class IPlatformTrigger {
public:
    virtual ~IPlatformTrigger() = default;
    virtual bool Wait(int timeoutMs) = 0;
    virtual bool Reset() = 0;
    virtual bool Set() = 0;
};

// Has no Reset(), so a holder of this interface can set and wait but cannot clear the trigger
// again.
class IPlatformInstanceTrigger {
public:
    virtual ~IPlatformInstanceTrigger() = default;
    virtual bool Wait(int timeoutMs) = 0;
    virtual bool Set() = 0;
};

class IPlatformLock {
public:
    virtual ~IPlatformLock() = default;
    virtual bool Lock(int timeoutMs) = 0;
    virtual bool Unlock() = 0;
};

// Lock() takes no timeout and returns nothing, so a caller has no failure result to test, whereas
// IPlatformLock reports through its bool.
class IPlatformInfiniteLock {
public:
    virtual ~IPlatformInfiniteLock() = default;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

class IPlatformCounter {
public:
    virtual ~IPlatformCounter() = default;
    virtual int IncrementCounter(int amount) = 0;
    virtual int DecrementCounter(int amount) = 0;
    virtual int WaitForCondition(int target, int conditionType, int timeoutMs) = 0;
    virtual int GetCounterValue() = 0;
};

using PlatformThreadFunction = std::uint32_t (*)(std::uintptr_t userData);

// The virtual base keeps a single IRefCounted part in a class that reaches it by several paths. It
// also rules out static_cast from IRefCounted down to a derived interface; that direction needs
// dynamic_cast.
class IPlatformThread : public virtual IRefCounted {
public:
    // The entry point is a plain function pointer, so it cannot carry captured state. Whatever the
    // thread needs travels in userData, which is wide enough for a pointer; the object pointed to
    // must outlive its use by the thread.
    virtual void Spawn(PlatformThreadFunction function, std::uintptr_t userData) = 0;
    virtual bool Terminate() = 0;
    virtual bool SetPriority(int priority) = 0;
    virtual bool IsRunning() = 0;
    virtual bool WaitForFinish(int timeoutMs) = 0;
};

// The values start at 1, so a zeroed variable matches none of them. OpenFile() takes mode and kind
// as plain int, so the compiler won't notice if the two arguments are swapped.
enum FileOpenMode { eFileRead = 1, eFileReadWrite = 2, eFileWriteNew = 3, eFileAppend = 4 };
enum FileAccessKind { eFileBinaryRandom = 1, eFileBinarySequential = 2, eFileTextSequential = 3 };

class IPlatformFile : public virtual IRefCounted {
public:
    virtual void OpenFile(const wchar_t* name, int mode, int kind) = 0;
    virtual void CloseFile() = 0;
    virtual int WriteBytes(const void* data, unsigned count, bool all, bool commit) = 0;
    virtual int ReadBytes(void* buffer, unsigned count, bool all) = 0;
    // The offset is an int, which limits positioned reads and writes to the first 2 GiB of a file.
    virtual int WriteBytesAt(const void* data, unsigned count, int offset, bool all, bool commit) = 0;
    virtual int ReadBytesAt(void* buffer, unsigned count, int offset, bool all) = 0;
    // The variable arguments are not checked against the format by the type system, so each must
    // match its conversion exactly; pass raw text pointers, not CText objects.
    virtual void WriteString(const wchar_t* format, ...) = 0;
    virtual int GetFileSize() = 0;
    virtual const wchar_t* GetFileName() = 0;
    virtual bool IsOpen() = 0;
    virtual bool IsEndOfFile() = 0;
};

class IPlatformFileInfo : public virtual IRefCounted {
public:
    virtual void GetName(CText& out) = 0;
    virtual std::uint32_t GetSize() = 0;
};

class IFileDownloader : public virtual IRefCounted {
public:
    virtual int Download(const wchar_t* source, const wchar_t* destination) = 0;
};

class IPlatformFileManager : public virtual IRefCounted {
public:
    virtual CRefPtr<IPlatformFile> OpenFile(const wchar_t* name, int mode, int kind) = 0;
    virtual bool MakeDirectory(const wchar_t* path, bool createParents) = 0;
    virtual bool DeleteDirectory(const wchar_t* path) = 0;
    virtual bool DoesFileExist(const wchar_t* path) = 0;
    // Starts a search and returns the object that carries it; the same object is then handed to
    // FindNext() to move on.
    virtual CRefPtr<IPlatformFileInfo> FindFirst(const wchar_t* pattern) = 0;
    virtual bool FindNext(CRefPtr<IPlatformFileInfo> search) = 0;
    virtual int GetPathStatus(const wchar_t* path) = 0;
    virtual bool CopyFile(const wchar_t* source, const wchar_t* destination, bool overwrite) = 0;
    virtual bool MoveFile(const wchar_t* source, const wchar_t* destination, bool writeThrough) = 0;
    virtual bool DeleteFile(const wchar_t* path) = 0;
    virtual int DownloadFile(const wchar_t* source, const wchar_t* destination) = 0;
    virtual int RegisterFileDownloader(CRefPtr<IFileDownloader> downloader, int type) = 0;
    virtual bool ExtractFileExt(const wchar_t* path, CText& out) = 0;
    virtual bool ExtractFileName(const wchar_t* path, CText& out) = 0;
    virtual bool ExtractFileNameNoExt(const wchar_t* path, CText& out) = 0;
    virtual bool ExtractFilePath(const wchar_t* path, CText& out) = 0;
    virtual bool IsPathRelative(const wchar_t* path) = 0;
    // The two overloads share a name, so a derived class that declares just one of them hides the
    // other from calls made through the derived type.
    virtual bool MakePathRelative(const wchar_t* target, const wchar_t* base, CText& out, unsigned& up, int& down) = 0;
    virtual bool MakePathRelative(const wchar_t* target, const wchar_t* base, CText& out) = 0;
    virtual bool MakePathAbsolute(const wchar_t* relative, const wchar_t* base, CText& out) = 0;
    virtual void BackSlashPath(const wchar_t* path, CText& out) = 0;
    virtual wchar_t GetCurrentDrive() = 0;
    virtual bool IsWebPath(const wchar_t* path) = 0;
    virtual bool ExtractWebSite(const wchar_t* address, CText& out) = 0;
    virtual bool ExtractWebFullPath(const wchar_t* address, CText& out) = 0;
    virtual bool ExtractWebFullPathNoPage(const wchar_t* address, CText& out) = 0;
    virtual bool ExtractWebPage(const wchar_t* address, CText& out) = 0;
    virtual bool ExtractWebPathNoPage(const wchar_t* address, CText& out) = 0;
    virtual bool IsArchivePath(const wchar_t* path) = 0;
    virtual bool ExtractArchiveLocation(const wchar_t* path, CText& out) = 0;
    virtual bool ExtractArchiveTypeAndPath(const wchar_t* path, int& type, CText& out) = 0;
};

class IPlatformDateTime : public virtual IRefCounted {
public:
    virtual void SetToNow() = 0;
    // CWin32DateTime returns -1, 0 or 1 here and reads the other object's stored fields, so both
    // sides must come from the same implementation.
    virtual int Compare(CRefPtr<IPlatformDateTime> other) = 0;
    // In CWin32DateTime, format 3 gives only the time and 4 only the date; other values choose by
    // content.
    virtual void ToText(CText& out, int format, int locale) = 0;
    virtual bool FromText(const wchar_t* text, int format, int locale) = 0;
};

// Works with two separate addresses. GotoProduct() sets the one used by SetProperty() and
// GetProperty(), while SetLocation() sets the one used by the two LocationProperty methods, so the
// matching call must come first.
class IPlatformRegistry : public virtual IRefCounted {
public:
    virtual void GotoProduct(bool currentUser, const wchar_t* company, const wchar_t* product) = 0;
    virtual void SetLocation(const wchar_t* location) = 0;
    virtual bool SetLocationProperty(const wchar_t* name, const wchar_t* value, bool create, int kind) = 0;
    virtual bool SetProperty(const wchar_t* section, const wchar_t* name, const wchar_t* value) = 0;
    virtual bool GetLocationProperty(const wchar_t* name, CText& out, int* kind) = 0;
    virtual bool GetProperty(const wchar_t* section, const wchar_t* name, CText& out) = 0;
};

class IPlatformSystemInfo : public virtual IRefCounted {
public:
    virtual void GetCpuInfo(CText& name, CText& speed) = 0;
    virtual void GetRamInfo(CText& totalPhys, CText& availPhys, CText& totalVirtual, CText& availVirtual) = 0;
    virtual void GetHardDiskInfo(CText& freeForCaller, CText& totalFree, const wchar_t* folder) = 0;
    virtual void GetOSInfo(CText& out) = 0;
    virtual void GetPrimaryMonitorInfo(CText& width, CText& height) = 0;
};

// The synchronisation objects come back as raw pointers because their interfaces have no reference
// count; most of the other objects come back in a CRefPtr.
class IPlatformFactory : public virtual IRefCounted {
public:
    virtual IPlatformTrigger* CreateTrigger() = 0;
    virtual IPlatformInstanceTrigger* CreateInstanceTrigger() = 0;
    virtual IPlatformLock* CreateLock() = 0;
    virtual IPlatformInfiniteLock* CreateInfiniteLock() = 0;
    virtual IPlatformCounter* CreateCounter() = 0;
    virtual CRefPtr<IPlatformThread> CreateThread() = 0;
    virtual CRefPtr<IPlatformFileManager> CreateFileManager() = 0;
    virtual CText& CreateGuid(CText& out, int flag) = 0;
    virtual CRefPtr<IPlatformDateTime> CreateDateTime() = 0;
    virtual CRefPtr<IPlatformRegistry> CreateRegistry() = 0;
    virtual CRefPtr<IPlatformSystemInfo> CreateSystemInfo() = 0;
    virtual IRefCounted* Reserved() = 0;
};

class CPlatformFactory : public CSingleton<CPlatformFactory>, public IPlatformFactory {
public:
    CPlatformFactory();
    ~CPlatformFactory() override;
    IPlatformTrigger* CreateTrigger() override;
    IPlatformInstanceTrigger* CreateInstanceTrigger() override;
    IPlatformLock* CreateLock() override;
    IPlatformInfiniteLock* CreateInfiniteLock() override;
    IPlatformCounter* CreateCounter() override;
    CRefPtr<IPlatformThread> CreateThread() override;
    CRefPtr<IPlatformFileManager> CreateFileManager() override;
    CText& CreateGuid(CText& out, int flag) override;
    CRefPtr<IPlatformDateTime> CreateDateTime() override;
    CRefPtr<IPlatformRegistry> CreateRegistry() override;
    CRefPtr<IPlatformSystemInfo> CreateSystemInfo() override;
    // Gives null by design, so a caller has to test the result before using it.
    IRefCounted* Reserved() override { return nullptr; }

private:
    CRefPtr<IRefCounted> m_pAuxiliary;
};

// An existing instance gets one more reference for each caller. A new one is returned without
// AddRef() here, so the first reference is not added by this function.
template <class T>
T* CSingleton<T>::GetInstance()
{
    if (s_pInstance) {
        s_pInstance->AddRef();
        return s_pInstance;
    }
    // If the constructor throws, the assignment never happens and s_pInstance stays null, so a
    // later call tries again. The catch turns any failure, not just lack of memory, into the same
    // error.
    try {
        s_pInstance = new T();
    } catch (...) {
        // The cast fixes the thrown type as CError*, so handlers must catch that pointer type; one
        // naming CSingletonError* would not match.
        throw static_cast<CError*>(new CSingletonError(nullptr, L"Error allocating memory for a singleton object"));
    }
    return s_pInstance;
}
