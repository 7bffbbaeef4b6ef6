// The process-wide system context that owns the library's services, the
// path manager, the debug output and the three service lookups.
#pragma once

#include "DrumlinError.h"
#include "Platform.h"
#include "RefCounted.h"
#include "Text.h"

// Paths are kept per numbered slot, with one root beside them. Each getter takes a flag for a
// trailing separator, so callers can append a file name without testing how the path ends. The
// getters return raw pointers that the caller must not free, while CreateFilePath writes into a
// CText the caller owns.
class IPathManager : public virtual IRefCounted {
public:
    virtual const wchar_t* GetRootPath(bool withSeparator) = 0;
    virtual const wchar_t* GetPath(int slot, bool withSeparator) = 0;
    virtual void CreateFilePath(CText& out, int slot, const wchar_t* fileName) = 0;
    virtual void SetRootPath(const wchar_t* path) = 0;
    virtual void SetPath(int slot, const wchar_t* path, bool relativeToRoot) = 0;
};

// Unlike the interfaces around it, this one has no reference count. Whoever creates a listener
// keeps ownership of it and decides when it dies.
class IDebugListener {
public:
    virtual ~IDebugListener() = default;
    virtual int OnReserved() = 0;
    virtual int OnOutput(int value, const wchar_t* text) = 0;
    virtual int OnAction(const wchar_t* name, const wchar_t* text) = 0;
    virtual int OnCheckpoint(const wchar_t* name, const wchar_t* text) = 0;
    virtual int OnComment(const wchar_t* area, const wchar_t* text) = 0;
};

// The format arguments travel as C variadic arguments, which the compiler does not convert. Pass
// plain values and wide string pointers, for example GetText() of a CText and not the CText
// itself.
class IDebugOutput : public virtual IRefCounted {
public:
    virtual int Output(int value, const wchar_t* format, ...) = 0;
    virtual void SetListener(IDebugListener* listener) = 0;
    virtual int RecordAction(const wchar_t* name, const wchar_t* format, ...) = 0;
    virtual int RecordCheckpoint(const wchar_t* name, const wchar_t* format, ...) = 0;
    virtual int RecordComment(const wchar_t* area, const wchar_t* format, ...) = 0;
};

// Deriving virtually from IRefCounted leaves a class that joins several such interfaces with a
// single IRefCounted base, so there is one count per object. Modules built separately must share
// this exact order of virtual methods, because calls are dispatched by position; inserting or
// moving one means rebuilding them all.
class IDrumlinSystem : public virtual IRefCounted {
public:
    virtual void SetComponentA(const CRefPtr<IRefCounted>& component) = 0;
    virtual CRefPtr<IRefCounted> GetComponentA() = 0;
    virtual void InitializeImp() = 0;
    virtual CRefPtr<IPlatformFactory> GetPlatformFactory() = 0;
    virtual CRefPtr<IPlatformFileManager> GetFileManager() = 0;
    virtual CRefPtr<IErrorManager> GetErrorManager() = 0;
    virtual CRefPtr<IPathManager> GetPathManager() = 0;
    virtual CRefPtr<IDebugOutput> GetDebugOutput() = 0;
    virtual CRefPtr<IRefCounted> GetComponentO() = 0;
    virtual CRefPtr<IRefCounted> GetComponentB() = 0;
    virtual CRefPtr<IRefCounted> GetComponentC() = 0;
    virtual CRefPtr<IRefCounted> GetComponentD() = 0;
    virtual CRefPtr<IRefCounted> GetComponentE() = 0;
    virtual CRefPtr<IRefCounted> GetComponentF() = 0;
    virtual CRefPtr<IRefCounted> GetComponentG() = 0;
    virtual CRefPtr<IRefCounted> GetComponentH() = 0;
    virtual CRefPtr<IRefCounted> GetComponentI() = 0;
    virtual CRefPtr<IRefCounted> GetComponentJ() = 0;
    virtual CRefPtr<IRefCounted> GetComponentK() = 0;
    virtual CRefPtr<IRefCounted> GetComponentL() = 0;
    virtual CRefPtr<IRefCounted> GetComponentM() = 0;
    virtual CRefPtr<IRefCounted> GetComponentN() = 0;
    virtual int GetStoredInteger() = 0;
    virtual void SetStoredInteger(int value) = 0;
    virtual void SetComponentO(const CRefPtr<IRefCounted>& component) = 0;
    virtual void SetComponentL(const CRefPtr<IRefCounted>& component) = 0;
    virtual bool GetStoredFlag() = 0;
    virtual void SetStoredFlag(bool flag) = 0;
};

// Holds every service and component in a CRefPtr and hands each out by value, so a caller gets a
// CRefPtr of its own instead of a reference into this object. The defaulted constructor creates no
// services. The getters return whatever is stored at that moment, without a check or creation on
// demand.
class CSmallDrumlinSystem : public CRefCounted, public IDrumlinSystem {
public:
    CSmallDrumlinSystem() = default;
    ~CSmallDrumlinSystem() override;
    void SetComponentA(const CRefPtr<IRefCounted>& component) override { m_components[0] = component; }
    CRefPtr<IRefCounted> GetComponentA() override { return m_components[0]; }
    // A separate virtual step and not part of construction: a virtual call made inside a base
    // constructor would not reach the override of a derived class.
    void InitializeImp() override;
    CRefPtr<IPlatformFactory> GetPlatformFactory() override { return m_pPlatformFactory; }
    CRefPtr<IPlatformFileManager> GetFileManager() override { return m_pFileManager; }
    CRefPtr<IErrorManager> GetErrorManager() override { return m_pErrorManager; }
    CRefPtr<IPathManager> GetPathManager() override { return m_pPathManager; }
    CRefPtr<IDebugOutput> GetDebugOutput() override { return m_pDebugOutput; }
    CRefPtr<IRefCounted> GetComponentO() override { return m_componentO; }
    CRefPtr<IRefCounted> GetComponentB() override { return m_components[1]; }
    CRefPtr<IRefCounted> GetComponentC() override { return m_components[2]; }
    CRefPtr<IRefCounted> GetComponentD() override { return m_components[3]; }
    CRefPtr<IRefCounted> GetComponentE() override { return m_components[4]; }
    CRefPtr<IRefCounted> GetComponentF() override { return m_components[5]; }
    CRefPtr<IRefCounted> GetComponentG() override { return m_components[6]; }
    CRefPtr<IRefCounted> GetComponentH() override { return m_components[7]; }
    CRefPtr<IRefCounted> GetComponentI() override { return m_components[8]; }
    CRefPtr<IRefCounted> GetComponentJ() override { return m_components[9]; }
    CRefPtr<IRefCounted> GetComponentK() override { return m_components[10]; }
    CRefPtr<IRefCounted> GetComponentL() override { return m_components[11]; }
    CRefPtr<IRefCounted> GetComponentM() override { return m_components[12]; }
    CRefPtr<IRefCounted> GetComponentN() override { return m_components[13]; }
    int GetStoredInteger() override { return m_storedInteger; }
    void SetStoredInteger(int value) override { m_storedInteger = value; }
    void SetComponentO(const CRefPtr<IRefCounted>& component) override { m_componentO = component; }
    // Writes the same entry that GetComponentL reads, index 11. Apart from this one, SetComponentA
    // and SetComponentO are the component setters; the other entries have no public setter here.
    void SetComponentL(const CRefPtr<IRefCounted>& component) override { m_components[11] = component; }
    bool GetStoredFlag() override { return m_storedFlag; }
    void SetStoredFlag(bool flag) override { m_storedFlag = flag; }

protected:
    static CText CurrentFolderLogPath();

    // The index is the letter's place counted from zero: A is 0, B is 1, L is 11 and N is 13.
    // Getters use these numbers directly, so reordering entries means changing each accessor as
    // well.
    CRefPtr<IRefCounted> m_components[14];  // A to N
    CRefPtr<IPlatformFactory> m_pPlatformFactory;
    CRefPtr<IPlatformFileManager> m_pFileManager;
    CRefPtr<IErrorManager> m_pErrorManager;
    CRefPtr<IPathManager> m_pPathManager;
    CRefPtr<IDebugOutput> m_pDebugOutput;
    // Kept apart from the array, whose 14 entries end at N; index 14 would be out of range.
    CRefPtr<IRefCounted> m_componentO;
    int m_storedInteger = 0;
    // Starts as true, so a caller that wants the flag off must clear it explicitly.
    bool m_storedFlag = true;
};

// Inherits all storage and accessors and replaces just the initialization step, so code holding an
// IDrumlinSystem pointer works with either class.
class CDrumlinFileFormatsSystem : public CSmallDrumlinSystem {
public:
    void InitializeImp() override;
};

class CPathManager : public CRefCounted, public IPathManager {
public:
    // Valid slot numbers run from 0 to 49, as this constant sizes both path arrays below.
    static constexpr int kSlotCount = 50;
    const wchar_t* GetRootPath(bool withSeparator) override;
    const wchar_t* GetPath(int slot, bool withSeparator) override;
    void CreateFilePath(CText& out, int slot, const wchar_t* fileName) override;
    void SetRootPath(const wchar_t* path) override;
    void SetPath(int slot, const wchar_t* path, bool relativeToRoot) override;

private:
    static void CheckSlot(int slot);
    // This array and the next are parallel: one slot number selects the same path in both, without
    // and with the trailing separator. A change to a slot has to reach both, or the two forms
    // returned for it would disagree.
    CText m_paths[kSlotCount];
    CText m_pathsWithSeparator[kSlotCount];
};

class CDebugOutput : public CRefCounted, public IDebugOutput {
public:
    int Output(int value, const wchar_t* format, ...) override;
    // Stores the bare pointer without taking a reference. The listener has to outlive this object
    // or be replaced with null before it is destroyed.
    void SetListener(IDebugListener* listener) override { m_pListener = listener; }
    int RecordAction(const wchar_t* name, const wchar_t* format, ...) override;
    int RecordCheckpoint(const wchar_t* name, const wchar_t* format, ...) override;
    int RecordComment(const wchar_t* area, const wchar_t* format, ...) override;

private:
    // Null until SetListener is called, so code that uses it has to allow for having no listener.
    IDebugListener* m_pListener = nullptr;
};

// The process-wide system context pointer (null before loading and after unloading).
IDrumlinSystem*& DrumlinSystemPointer();

// These three return a CRefPtr by value, whereas DrumlinSystemPointer returns a reference to the
// raw global pointer, which a caller can therefore reassign.
CRefPtr<IPlatformFactory> LookupPlatformFactory();
CRefPtr<IPlatformFileManager> LookupFileManager();
CRefPtr<IErrorManager> LookupErrorManager();
