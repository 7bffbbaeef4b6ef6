// CGenericContainer: a counted sequence container whose operations go
// through a container adapter; every layer adds its sentence to a failure.
#pragma once

#include <vector>

#include "DrumlinError.h"
#include "RefCounted.h"

// Carries no operations, only a virtual destructor. CGenericContainer calls its adapter through
// the concrete type named by Family, so a new adapter must match the method names and not override
// anything here.
template <class T>
class CGenericContainerAdapter {
public:
    virtual ~CGenericContainerAdapter() = default;
};

template <class T>
class CGenericIteratorAdapter {
public:
    virtual ~CGenericIteratorAdapter() = default;
};

// One element per type T, built on first use, so T must be default constructible. The iterator
// hands it out when it has no current element.
template <class T>
const T& GenericDefaultElement()
{
    static const T element{};
    return element;
}

template <class T>
class CGenericSTLVectorContainerAdapter;

// Stores the vector's address and a numeric position, not a std::vector iterator, so a
// reallocation does not invalidate it. An insertion or removal in front of the position changes
// which element it denotes. It must not outlive the adapter's storage.
template <class T>
class CGenericSTLVectorIteratorAdapter : public CGenericIteratorAdapter<T> {
public:
    explicit CGenericSTLVectorIteratorAdapter(const CGenericSTLVectorContainerAdapter<T>& container)
        : m_pStorage(container.Storage())
    {
    }
    bool MoveFirst()
    {
        if (!m_pStorage)
            return false;
        m_position = 0;
        return !m_pStorage->empty();
    }
    // Sets the position to the size and then steps back one: with 3 elements it goes to 3, then 2.
    // On an empty vector it stops at 0 and returns false, since stepping back would wrap the
    // unsigned position.
    bool MoveLast()
    {
        if (!m_pStorage)
            return false;
        m_position = m_pStorage->size();
        if (m_pStorage->empty())
            return false;
        --m_position;
        return true;
    }
    // Off the end, or without storage, this returns the shared default element and raises no
    // error. Check the result of MoveFirst or MoveLast first to know that the reference belongs to
    // the container.
    T& GetCurrent()
    {
        if (m_pStorage && !m_pStorage->empty() && m_position < m_pStorage->size())
            return (*m_pStorage)[m_position];
        return const_cast<T&>(GenericDefaultElement<T>());
    }
    size_t Position() const { return m_position; }

private:
    std::vector<T>* m_pStorage;
    size_t m_position = 0;
};

template <class T>
class CGenericSTLVectorContainerAdapter : public CGenericContainerAdapter<T> {
public:
    ~CGenericSTLVectorContainerAdapter() override
    {
        // A destructor that lets an exception escape ends the program, so a CError is deleted
        // here. After ~CGenericContainer has run Cleanup there is normally nothing left to free.
        try {
            Cleanup();
        } catch (CError* e) {
            delete e;
        }
    }
    // The count is a number of real default elements, not reserved capacity: after
    // CreateContainer(3) GetCount is 3 and AddLast writes index 3. Negative counts are treated as
    // 0.
    void CreateContainer(int count)
    {
        DRUMLIN_TRY
        m_pStorage = new std::vector<T>(count > 0 ? static_cast<size_t>(count) : 0);
        // Set only after the allocation succeeded; if new throws, m_pStorage stays null.
        m_owned = 1;
        DRUMLIN_CATCH_LOG(CGenericSTLVectorContainerAdapterError, L"Tried to create internal container in STL vector container adapter")
    }
    bool IsEmpty() const
    {
        DRUMLIN_TRY
        Check();
        return m_pStorage->empty();
        DRUMLIN_CATCH(CGenericSTLVectorContainerAdapterError, L"Tried to return whether or not an STL vector container was empty")
    }
    // Missing storage counts as 0 here, whereas IsEmpty checks the pointer and treats null as a
    // failure.
    int GetCount() const { return m_pStorage ? static_cast<int>(m_pStorage->size()) : 0; }
    // The reference points into the vector, so an insertion or removal can invalidate it.
    T& GetAt(int index)
    {
        DRUMLIN_TRY
        Check();
        CheckIndex(index, false);
        return (*m_pStorage)[static_cast<unsigned>(index)];
        DRUMLIN_CATCH(CGenericSTLVectorContainerAdapterError, L"Tried to return element from STL vector container at index %d", index)
    }
    void AddFirst(const T& element)
    {
        DRUMLIN_TRY
        Insert(element, 0, false);
        DRUMLIN_CATCH(CGenericSTLVectorContainerAdapterError, L"Tried to add element to the beginning of an STL vector based container")
    }
    void AddLast(const T& element)
    {
        // The index equal to the count is valid only because Insert checks with allowEnd set.
        // Without storage the count is 0 and the Check inside Insert finds the null pointer.
        DRUMLIN_TRY
        Insert(element, static_cast<unsigned>(GetCount()), false);
        DRUMLIN_CATCH(CGenericSTLVectorContainerAdapterError, L"Tried to add element to the end of an STL vector based container")
    }
    void Insert(const T& element, unsigned index, bool after)
    {
        DRUMLIN_TRY
        Check();
        CheckIndex(static_cast<int>(index), true);
        size_t at = index;
        // With a, b, c and index 1, "after" moves the target to 2 and gives a, b, new, c. At index
        // 3, the end, there is nothing to step over, so before and after both append.
        if (after && index < m_pStorage->size())
            ++at;
        m_pStorage->insert(m_pStorage->begin() + static_cast<std::ptrdiff_t>(at), element);
        DRUMLIN_CATCH(CGenericSTLVectorContainerAdapterError, L"Tried to add element to STL vector container %s index %d",
                      after ? L"after" : L"before", static_cast<int>(index))
    }
    // An int of -1 from CGenericContainer::RemoveAt arrives as 4294967295, becomes -1 again for
    // CheckIndex and is rejected there.
    void RemoveAt(unsigned index)
    {
        DRUMLIN_TRY
        Check();
        CheckIndex(static_cast<int>(index), false);
        m_pStorage->erase(m_pStorage->begin() + static_cast<std::ptrdiff_t>(index));
        DRUMLIN_CATCH(CGenericSTLVectorContainerAdapterError, L"Tried to remove element from STL vector container at index %d",
                      static_cast<int>(index))
    }
    void RemoveLast()
    {
        CGenericSTLVectorIteratorAdapter<T> it(*this);
        // Erasing from an empty vector is undefined, so the empty case has to be turned into an
        // error before RemoveAtPosition is reached.
        if (!it.MoveLast())
            throw static_cast<CError*>(new CGenericSTLVectorContainerAdapterError(
                nullptr, L"Asked for the last element in STL list, but the list was empty."));
        RemoveAtPosition(it);
    }
    // The position must denote an existing element; only the storage pointer is tested here.
    // RemoveLast meets this by calling MoveLast first.
    void RemoveAtPosition(CGenericSTLVectorIteratorAdapter<T>& it)
    {
        DRUMLIN_TRY
        Check();
        m_pStorage->erase(m_pStorage->begin() + static_cast<std::ptrdiff_t>(it.Position()));
        DRUMLIN_CATCH(CGenericSTLVectorContainerAdapterError, L"Tried to remove element from STL vector container at specified iterator position")
    }
    void Cleanup()
    {
        DRUMLIN_TRY
        if (m_owned == 1 && m_pStorage) {
            delete m_pStorage;
            // Clearing the pointer makes a repeated Cleanup harmless, which matters because both
            // the container's destructor and the adapter's call it.
            m_pStorage = nullptr;
        }
        DRUMLIN_CATCH(CGenericSTLVectorContainerAdapterError, L"Tried to cleanup internal container in generic container adapter")
    }
    // Lends the vector to iterators; ownership stays with the adapter.
    std::vector<T>* Storage() const { return m_pStorage; }

private:
    void Check() const { VALIDATE_POINTER_DRUMLIN(m_pStorage); }
    // Comparing as unsigned rejects negative indexes with the same test, since -1 becomes
    // 4294967295. With 3 elements, index 3 passes when allowEnd is set, for insertion, and fails
    // for access or removal.
    void CheckIndex(int index, bool allowEnd) const
    {
        unsigned count = static_cast<unsigned>(m_pStorage->size());
        unsigned u = static_cast<unsigned>(index);
        if (allowEnd ? u > count : u >= count) {
            CError* e = new CGenericSTLVectorContainerAdapterError(nullptr, nullptr);
            e->SetMessage(L"The index %d given was invalid (size of the vector %d).", index, static_cast<int>(count));
            throw e;
        }
    }

    std::vector<T>* m_pStorage = nullptr;
    int m_owned = 0;
};

// The three names a Family must supply to CGenericContainer. Another storage type can be plugged
// in by a struct with the same names.
template <class T>
struct CGenericSTLVectorAdapter {
    using Element = T;
    using ContainerAdapter = CGenericSTLVectorContainerAdapter<T>;
    using IteratorAdapter = CGenericSTLVectorIteratorAdapter<T>;
};

template <class Family>
class CGenericContainer : public CRefCounted {
public:
    using T = typename Family::Element;

    explicit CGenericContainer(int count = 0)
    {
        DRUMLIN_TRY
        m_adapter.CreateContainer(count);
        DRUMLIN_CATCH_LOG(CGenericContainerError, L"Tried to create a generic container")
    }
    ~CGenericContainer() override
    {
        DRUMLIN_TRY
        m_adapter.Cleanup();
        DRUMLIN_CATCH_LOG(CGenericContainerError, L"Tried to cleanup a generic container")
    }
    bool IsEmpty()
    {
        DRUMLIN_TRY
        return m_adapter.IsEmpty();
        DRUMLIN_CATCH(CGenericContainerError, L"Tried to return whether or not a generic container was empty")
    }
    int GetCount()
    {
        DRUMLIN_TRY
        return m_adapter.GetCount();
        DRUMLIN_CATCH(CGenericContainerError, L"Tried to return the # of elements inside of a generic container")
    }
    T& GetAt(int index)
    {
        DRUMLIN_TRY
        return m_adapter.GetAt(index);
        DRUMLIN_CATCH(CGenericContainerError, L"Tried to return element from generic container at index %d", index)
    }
    T& GetFirst()
    {
        DRUMLIN_TRY
        typename Family::IteratorAdapter it(m_adapter);
        // Without this test GetCurrent would hand out the shared default element as though it were
        // stored in the container.
        if (!it.MoveFirst())
            throw static_cast<CError*>(new CGenericContainerError(nullptr, L"There are no elements in the generic container."));
        return it.GetCurrent();
        DRUMLIN_CATCH(CGenericContainerError, L"Tried to return element at the beginning of the generic container")
    }
    T& GetLast()
    {
        DRUMLIN_TRY
        typename Family::IteratorAdapter it(m_adapter);
        if (!it.MoveLast())
            throw static_cast<CError*>(new CGenericContainerError(nullptr, L"There are no elements in the generic container."));
        return it.GetCurrent();
        DRUMLIN_CATCH(CGenericContainerError, L"Tried to return element at the end of the generic container")
    }
    void AddFirst(const T& element)
    {
        DRUMLIN_TRY
        m_adapter.AddFirst(element);
        DRUMLIN_CATCH(CGenericContainerError, L"Tried to add element to the beginning of a generic container")
    }
    void AddLast(const T& element)
    {
        DRUMLIN_TRY
        m_adapter.AddLast(element);
        DRUMLIN_CATCH(CGenericContainerError, L"Tried to add element to the end of a generic container")
    }
    void Insert(const T& element, unsigned index, bool after)
    {
        m_adapter.Insert(element, index, after);
    }
    void RemoveAt(int index)
    {
        DRUMLIN_TRY
        m_adapter.RemoveAt(static_cast<unsigned>(index));
        DRUMLIN_CATCH(CGenericContainerError, L"Tried to remove element from generic container at index %d", index)
    }
    void RemoveLast()
    {
        DRUMLIN_TRY
        m_adapter.RemoveLast();
        DRUMLIN_CATCH(CGenericContainerError, L"Tried to remove element from the end of a generic container")
    }
    // The copy must be made before RemoveLast, because GetLast returns a reference to the element
    // that is about to be destroyed. On an empty container GetLast throws, so nothing is removed.
    T Pop()
    {
        DRUMLIN_TRY
        T copy = GetLast();
        RemoveLast();
        return copy;
        DRUMLIN_CATCH(CGenericContainerError, L"Tried to pop an element at the end of a generic container")
    }

private:
    typename Family::ContainerAdapter m_adapter;
};
