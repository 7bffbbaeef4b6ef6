// HashMap: separately chained hash map with owner-supplied key functions.
// TIndex: a HashMap plus the keys in order of first addition, so every
// element also has a dense position.  The counted index wrappers over them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "DrumlinError.h"
#include "RefCounted.h"
#include "Text.h"

template <class T>
struct HashAllocator {
    using value_type = T;
};

using HashFunction = std::uint32_t (*)(const void* key);
using EqualFunction = int (*)(const void* a, const void* b);

// Reads exactly four bytes, as EqualWord does, so the two suit keys of that size such as int and
// unsigned int. The value itself is the hash, which spreads consecutive keys over consecutive
// buckets.
std::uint32_t HashInteger(const void* key);
std::uint32_t HashText(const void* key);
int EqualWord(const void* a, const void* b);
int EqualText(const void* a, const void* b);
int EqualByte(const void* a, const void* b);

// An entry lives in the chain numbered by its hash modulo m_buckets, and a key occurs at most once
// as long as the key functions stay the same. The map owns its entries; keys and values are copied
// into them.
template <class K, class V, class VA = HashAllocator<V>, class KA = HashAllocator<K>>
class HashMap {
public:
    struct cHashtableEntry {
        cHashtableEntry(std::uint32_t h, const K& k, const V& v) : hash(h), key(k), value(v) {}
        virtual ~cHashtableEntry() = default;
        // Kept so that Grow can place the entry again without calling the hash function, and so
        // that lookups can skip most key comparisons.
        std::uint32_t hash;
        K key;
        V value;
        cHashtableEntry* next = nullptr;
    };

    HashMap(std::uint32_t buckets, float loadFactor, HashFunction hash, EqualFunction keyEqual, EqualFunction valueEqual)
        : m_buckets(buckets ? buckets : 1), m_hash(hash), m_keyEqual(keyEqual), m_valueEqual(valueEqual)
    {
        // Only factors strictly between 0 and 1 are accepted; 1.0 also falls back to 0.75. With
        // 128 buckets and 0.75 the threshold is 96.
        m_loadFactor = (loadFactor > 0.0f && loadFactor < 1.0f) ? loadFactor : 0.75f;
        m_threshold = static_cast<std::uint32_t>(static_cast<double>(m_buckets) * m_loadFactor);
        // The trailing parentheses zero the array, so the chains start out empty and can be walked
        // at once.
        m_table = new cHashtableEntry*[m_buckets]();
    }
    // Entries are held by raw pointer, so a member-wise copy would delete them twice.
    HashMap(const HashMap&) = delete;
    HashMap& operator=(const HashMap&) = delete;
    virtual ~HashMap()
    {
        for (std::uint32_t b = 0; b < m_buckets; ++b) {
            cHashtableEntry* e = m_table[b];
            while (e) {
                // The link has to be read before the entry holding it is deleted.
                cHashtableEntry* next = e->next;
                delete e;
                e = next;
            }
            m_table[b] = nullptr;
        }
        m_count = 0;
        delete[] m_table;
    }

    // Entries already present keep the hash they were stored with and are not moved. Call this
    // while the map is empty, or old keys may no longer be found.
    void SetFunctions(HashFunction hash, EqualFunction keyEqual, EqualFunction valueEqual)
    {
        m_hash = hash;
        m_keyEqual = keyEqual;
        m_valueEqual = valueEqual;
    }

    // Overwrites the value if the key exists, which never grows the table. A new key goes to the
    // head of its chain if the count is below the threshold. With 128 buckets, 96 keys fit, and
    // the 97th first grows the table to 257 buckets with a threshold of 192.
    void Insert(const K& key, const V& value)
    {
        // Starts over after Grow because the bucket number depends on the table size. One growth
        // may not be enough: with 1 bucket and a factor of 0.1 the table goes through 3 and 7 to
        // 15 buckets before the threshold reaches 1.
        for (;;) {
            std::uint32_t h = HashOf(key);
            if (cHashtableEntry* e = FindEntry(key, h)) {
                e->value = value;
                return;
            }
            if (m_count < m_threshold) {
                std::uint32_t b = h % m_buckets;
                auto* e = new cHashtableEntry(h, key, value);
                e->next = m_table[b];
                m_table[b] = e;
                ++m_count;
                return;
            }
            Grow();
        }
    }
    int Contains(const K& key) const { return FindEntry(key, HashOf(key)) ? 1 : 0; }
    // An absent key yields a default-constructed V, which looks the same as a stored default. Use
    // Contains to tell them apart.
    V Find(const K& key) const
    {
        cHashtableEntry* e = FindEntry(key, HashOf(key));
        return e ? e->value : V();
    }
    void Remove(const K& key)
    {
        std::uint32_t h = HashOf(key);
        // Points at the link that leads to the current entry, first the bucket slot and then a
        // next field, so the head and later entries are unlinked the same way. An absent key is
        // ignored.
        cHashtableEntry** link = &m_table[h % m_buckets];
        while (*link) {
            cHashtableEntry* e = *link;
            if (e->hash == h && m_keyEqual(&e->key, &key)) {
                *link = e->next;
                delete e;
                --m_count;
                return;
            }
            link = &e->next;
        }
    }
    std::uint32_t GetEntryCount() const { return m_count; }
    std::uint32_t GetBucketCount() const { return m_buckets; }
    std::uint32_t GetThreshold() const { return m_threshold; }

private:
    // Without a hash function, or if it throws, the hash is 0 and the key shares bucket 0 with
    // others that failed alike. Lookups still work then, only more slowly, provided the same key
    // keeps giving 0.
    std::uint32_t HashOf(const K& key) const
    {
        try {
            return m_hash ? m_hash(&key) : 0;
        } catch (...) {
            return 0;
        }
    }
    // Compares hashes first so that the key function runs only on likely matches. With no key
    // function set, nothing is ever found.
    cHashtableEntry* FindEntry(const K& key, std::uint32_t h) const
    {
        for (cHashtableEntry* e = m_table[h % m_buckets]; e; e = e->next)
            if (e->hash == h && m_keyEqual && m_keyEqual(&e->key, &key))
                return e;
        return nullptr;
    }
    // Sizes go 128, 257, 515. Entries are relinked, not copied, so they keep their addresses,
    // though their order within a chain may change.
    void Grow()
    {
        std::uint32_t buckets = m_buckets * 2 + 1;
        // Allocated before anything is modified, so a failed allocation leaves the map as it was.
        auto** table = new cHashtableEntry*[buckets]();
        for (std::uint32_t b = 0; b < m_buckets; ++b) {
            cHashtableEntry* e = m_table[b];
            while (e) {
                cHashtableEntry* next = e->next;
                std::uint32_t nb = e->hash % buckets;
                e->next = table[nb];
                table[nb] = e;
                e = next;
            }
        }
        delete[] m_table;
        m_table = table;
        m_buckets = buckets;
        m_threshold = static_cast<std::uint32_t>(static_cast<double>(m_buckets) * m_loadFactor);
    }

    std::uint32_t m_count = 0;
    std::uint32_t m_buckets;
    // Count at which the next new key triggers Grow. The product is truncated, so a single bucket
    // at 0.75 gives 0 and the first insertion already grows the table to 3 buckets with a
    // threshold of 2.
    std::uint32_t m_threshold = 0;
    float m_loadFactor = 0.75f;
    cHashtableEntry** m_table = nullptr;
    HashFunction m_hash;
    EqualFunction m_keyEqual;
    EqualFunction m_valueEqual;
};

// The vector turns a position into a key and the map turns a key into a value. Both must hold the
// same keys, with m_count equal to the vector's size. Positions are dense and shift on removal, so
// don't store one as a lasting identifier.
template <class K, class V, class VA = HashAllocator<V>, class KA = HashAllocator<K>>
class TIndex {
public:
    TIndex(std::uint32_t buckets, float loadFactor, HashFunction hash, EqualFunction keyEqual, EqualFunction valueEqual)
    {
        DRUMLIN_TRY
        m_pKeys = new std::vector<K>();
        m_pMap = new HashMap<K, V, VA, KA>(buckets, loadFactor, hash, keyEqual, valueEqual);
        m_hash = hash;
        m_keyEqual = keyEqual;
        m_valueEqual = valueEqual;
        DRUMLIN_CATCH(CIndexError, L"Allocating initial index vector or hash map")
    }
    TIndex(const TIndex&) = delete;
    TIndex& operator=(const TIndex&) = delete;
    virtual ~TIndex()
    {
        try {
            if (m_pKeys)
                m_pKeys->clear();
        } catch (CError* e) {
            drumlin::LogAndDelete(drumlin::Wrap<CIndexError>(e, false, __LINE__, DRUMLIN_SOURCE_FILE, L"Destructing a TIndex"));
        } catch (...) {
            drumlin::LogAndDelete(drumlin::Wrap<CIndexError>(nullptr, true, __LINE__, DRUMLIN_SOURCE_FILE, L"Destructing a TIndex"));
        }
        delete m_pMap;
        delete m_pKeys;
    }

    // The functions are kept twice: the map uses its own for lookups, and this class uses
    // m_keyEqual to scan the key vector. Both copies must agree, so change them only through this
    // method.
    void SetFunctions(HashFunction hash, EqualFunction keyEqual, EqualFunction valueEqual)
    {
        m_hash = hash;
        m_keyEqual = keyEqual;
        m_valueEqual = valueEqual;
        m_pMap->SetFunctions(hash, keyEqual, valueEqual);
    }

    // Returns the position of the key. Adding keys 7, 9, 7 returns 0, 1, 0: the second 7 replaces
    // the value and keeps its place. Replacing scans the vector, so it takes time in proportion to
    // the number of keys, while a new key is simply appended.
    int Add(const K& key, const V& value)
    {
        DRUMLIN_TRY
        if (m_pMap->Contains(key)) {
            m_pMap->Insert(key, value);
            for (size_t p = 0; p < m_pKeys->size(); ++p)
                if (m_keyEqual(&(*m_pKeys)[p], &key) && static_cast<int>(p) < m_count)
                    return static_cast<int>(p);
            // Reached only when the map and the vector have fallen out of step.
            throw static_cast<CError*>(new CIndexError(nullptr, L"A key exists in the Hashmap that does not exist in the vector"));
        }
        m_pMap->Insert(key, value);
        m_pKeys->push_back(key);
        // Returns the old count, which is the position just filled.
        return m_count++;
        DRUMLIN_CATCH(CIndexError, L"Adding an object to an Index")
    }
    // Takes the key by value because the caller's key may live in the entry or vector slot being
    // destroyed, and it is still needed for the scan after the map has let go of it. Unlike
    // HashMap::Remove, an absent key is an error.
    void Remove(K key)
    {
        if (!m_pMap->Contains(key))
            throw static_cast<CError*>(new CIndexError(
                nullptr, L"Tried to remove a key that \t\t\tdid not exist inside of the hashmap inside an index."));
        m_pMap->Remove(key);
        for (int p = 0; p < m_count; ++p) {
            if (m_keyEqual(&m_pKeys->at(static_cast<size_t>(p)), &key)) {
                // Keeps the order of the rest and closes the gap: after removing 7 from 5, 7, 9
                // the key 9 moves from position 2 to 1. A loop that removes while counting upwards
                // would skip the key that moved down.
                m_pKeys->erase(m_pKeys->begin() + p);
                break;
            }
        }
        --m_count;
    }
    // An absent key is not an error; it yields a default-constructed V, as HashMap::Find does.
    V Get(const K& key)
    {
        DRUMLIN_TRY
        return m_pMap->Find(key);
        DRUMLIN_CATCH(CIndexError, L"Retrieving ValueType")
    }
    // Goes through the key: the vector gives the key for the position and the map is then searched
    // for it, so each call costs one hash lookup. Valid positions run from 0 to m_count - 1.
    V At(int position)
    {
        DRUMLIN_TRY
        if (position < 0 || position >= m_count)
            throw static_cast<CError*>(new CIndexError(nullptr, L"Invalid subscript given to the TIndex::At method"));
        K key = (*m_pKeys)[static_cast<size_t>(position)];
        return m_pMap->Find(key);
        DRUMLIN_CATCH(CIndexError, L"Retrieving the value type at index %d", position)
    }
    K KeyAt(int position)
    {
        if (position < 0 || position >= m_count)
            throw static_cast<CError*>(new CIndexError(nullptr, L"Invalid subscript given to the TIndex::KeyAt method"));
        return (*m_pKeys)[static_cast<size_t>(position)];
    }
    bool Contains(const K& key) { return m_pMap->Contains(key) != 0; }
    int GetCount() const { return m_count; }
    const HashMap<K, V, VA, KA>& Map() const { return *m_pMap; }

private:
    std::vector<K>* m_pKeys = nullptr;
    HashMap<K, V, VA, KA>* m_pMap = nullptr;
    int m_count = 0;
    HashFunction m_hash = nullptr;
    EqualFunction m_keyEqual = nullptr;
    EqualFunction m_valueEqual = nullptr;
};

// ---------------------------------------------------------------------------
// Counted wrappers.  Each owns one TIndex; errors are chained in their own class.

namespace drumlin {
// Declared without a body, so an index over a key type that has no specialization below fails to
// compile instead of using unsuitable functions.
template <class K>
struct IndexKeyFunctions;
template <>
struct IndexKeyFunctions<int> {
    static constexpr HashFunction hash = HashInteger;
    static constexpr EqualFunction equal = EqualWord;
};
template <>
struct IndexKeyFunctions<unsigned int> {
    static constexpr HashFunction hash = HashInteger;
    static constexpr EqualFunction equal = EqualWord;
};
template <>
struct IndexKeyFunctions<CText> {
    static constexpr HashFunction hash = HashText;
    static constexpr EqualFunction equal = EqualText;
};
int EqualRefPtr(const void* a, const void* b);
}  // namespace drumlin

// Gives the shared base class its error type and the sentence for each operation, so that failures
// name the wrapper in use. A new wrapper needs a struct with the same member names.
struct RefPtrIntIndexTraits {
    using Error = CRefPtrIntIndexError;
    static constexpr const wchar_t* construct = L"Constructing a CRefPtrIntIndex";
    static constexpr const wchar_t* add = L"Tried to place an element into a RefPtrIntIndex";
    static constexpr const wchar_t* remove = L"Tried to remove an element from a RefPtrIntIndex";
    static constexpr const wchar_t* nullTest = L"Tried to retrieve an element from a RefPtrIntIndexwith an invalid internal index";
    static constexpr const wchar_t* lookup = L"Tried to retrieve an element from a RefPtrIntIndex, but an unknown (...) error occurred.";
    static constexpr const wchar_t* count = L"Tried to get the size of a RefPtrIntIndex";
};
struct RefPtrUIntIndexTraits {
    using Error = CRefPtrUIntIndexError;
    static constexpr const wchar_t* construct = L"Constructing a CRefPtrUIntIndex";
    static constexpr const wchar_t* add = L"Tried to place an element into a RefPtrUIntIndex";
    static constexpr const wchar_t* remove = L"Tried to remove an element from a RefPtrUIntIndex";
    static constexpr const wchar_t* nullTest = L"Tried to retrieve an element from a RefPtrUIntIndexwith an invalid internal index";
    static constexpr const wchar_t* lookup = L"Tried to retrieve an element from a RefPtrUIntIndex, but an unknown (...) error occurred.";
    static constexpr const wchar_t* count = L"Tried to get the size of a RefPtrUIntIndex";
};
struct RefPtrStringIndexTraits {
    using Error = CRefPtrStringIndexError;
    static constexpr const wchar_t* construct = L"Constructing a CRefPtrStringIndex";
    static constexpr const wchar_t* add = L"Tried to place an element into a RefPtrStringIndex";
    static constexpr const wchar_t* remove = L"Tried to remove an element from a RefPtrStringIndex";
    static constexpr const wchar_t* nullTest = L"Tried to retrieve an element from a RefPtrStringIndex";
    static constexpr const wchar_t* lookup =
        L"Tried to retrieve an element \t\t\t\tfrom a RefPtrStringIndex, but an unknown (...) error occurred.";
    static constexpr const wchar_t* count = L"Tried to get the size of a RefPtrStringIndex";
};

// Holds one TIndex whose values are counted pointers, so an element stays referenced while it is
// in the index.
template <class K, class T, class Traits>
class CRefPtrIndexBase : public CRefCounted {
public:
    using Key = K;
    using Index = TIndex<K, CRefPtr<T>, HashAllocator<CRefPtr<T>>, HashAllocator<K>>;
    using Error = typename Traits::Error;

    CRefPtrIndexBase()
    {
        DRUMLIN_TRY
        m_pIndex = new Index(128, 0.75f, nullptr, nullptr, nullptr);
        // Must come before the first Add. With the null functions passed at construction, keys
        // would hash to 0 and no stored key would ever match.
        m_pIndex->SetFunctions(drumlin::IndexKeyFunctions<K>::hash, drumlin::IndexKeyFunctions<K>::equal,
                               drumlin::EqualRefPtr);
        DRUMLIN_CATCH_LOG(Error, Traits::construct)
    }
    ~CRefPtrIndexBase() override { delete m_pIndex; }

    int Add(const K& key, const CRefPtr<T>& element)
    {
        DRUMLIN_TRY
        VALIDATE_POINTER_DRUMLIN(m_pIndex);
        return m_pIndex->Add(key, element);
        DRUMLIN_CATCH(Error, Traits::add)
    }
    void Remove(const K& key)
    {
        DRUMLIN_TRY
        VALIDATE_POINTER_DRUMLIN(m_pIndex);
        // Separates the key from the index's own storage before anything is erased.
        K copy(key);
        m_pIndex->Remove(copy);
        DRUMLIN_CATCH(Error, Traits::remove)
    }
    // Works in two stages. A null index is raised as an error, but a CError from the lookup itself
    // is deleted and becomes an empty pointer. Other exceptions are replaced by this wrapper's
    // error. An absent key also gives an empty pointer, so callers must test the result.
    CRefPtr<T> Get(const K& key)
    {
        DRUMLIN_TRY
        VALIDATE_POINTER_DRUMLIN(m_pIndex);
        DRUMLIN_CATCH(Error, Traits::nullTest)
        try {
            return m_pIndex->Get(key);
        } catch (CError* e) {
            delete e;
            return CRefPtr<T>();
        } catch (...) {
            throw static_cast<CError*>(new Error(nullptr, Traits::lookup));
        }
    }
    // A position out of range makes TIndex::At throw, and that error is swallowed here, so the
    // caller receives an empty pointer. KeyAt raises an error for the same position.
    CRefPtr<T> GetAtIndex(int position)
    {
        DRUMLIN_TRY
        VALIDATE_POINTER_DRUMLIN(m_pIndex);
        DRUMLIN_CATCH(Error, Traits::nullTest)
        try {
            return m_pIndex->At(position);
        } catch (CError* e) {
            delete e;
            return CRefPtr<T>();
        } catch (...) {
            throw static_cast<CError*>(new Error(nullptr, Traits::lookup));
        }
    }
    int GetCount()
    {
        DRUMLIN_TRY
        VALIDATE_POINTER_DRUMLIN(m_pIndex);
        return m_pIndex->GetCount();
        DRUMLIN_CATCH(Error, Traits::count)
    }
    K KeyAt(int position)
    {
        DRUMLIN_TRY
        VALIDATE_POINTER_DRUMLIN(m_pIndex);
        return m_pIndex->KeyAt(position);
        DRUMLIN_CATCH(Error, L"Determining the key for the index: %d", position)
    }
    // The way to tell an absent key from one stored with an empty pointer, which Get returns
    // alike.
    bool Contains(const K& key)
    {
        VALIDATE_POINTER_DRUMLIN(m_pIndex);
        return m_pIndex->Contains(key);
    }

protected:
    Index* m_pIndex = nullptr;
};

template <class T>
class CRefPtrIntIndex : public CRefPtrIndexBase<int, T, RefPtrIntIndexTraits> {};
template <class T>
class CRefPtrUIntIndex : public CRefPtrIndexBase<unsigned int, T, RefPtrUIntIndexTraits> {};
template <class T>
class CRefPtrStringIndex : public CRefPtrIndexBase<CText, T, RefPtrStringIndexTraits> {};

// The counterpart of CRefPtrIndexBase for plain values, stored by copy. Errors from lookups are
// not swallowed here: each guarded method reports them as CBasicIndexError.
template <class K, class V>
class CBasicIndex : public CRefCounted {
public:
    using Index = TIndex<K, V, HashAllocator<V>, HashAllocator<K>>;

    CBasicIndex()
    {
        DRUMLIN_TRY
        m_pIndex = new Index(128, 0.75f, nullptr, nullptr, nullptr);
        // Replaces the null functions while the index is still empty, so no entry carries a hash
        // from before the change.
        m_pIndex->SetFunctions(drumlin::IndexKeyFunctions<K>::hash, drumlin::IndexKeyFunctions<K>::equal, EqualByte);
        DRUMLIN_CATCH_LOG(CBasicIndexError, L"Constructing a CBasicIndex")
    }
    ~CBasicIndex() override { delete m_pIndex; }

    int Add(const K& key, const V& value)
    {
        DRUMLIN_TRY
        VALIDATE_POINTER_DRUMLIN(m_pIndex);
        return m_pIndex->Add(key, value);
        DRUMLIN_CATCH(CBasicIndexError, L"Tried to place an element into a BasicIndex")
    }
    void Remove(const K& key)
    {
        DRUMLIN_TRY
        VALIDATE_POINTER_DRUMLIN(m_pIndex);
        m_pIndex->Remove(key);
        DRUMLIN_CATCH(CBasicIndexError, L"Tried to remove an element from a BasicIndex")
    }
    // An absent key gives a default V, for example 0 when V is int. Call Contains first where 0 is
    // also a legal value.
    V Get(const K& key)
    {
        DRUMLIN_TRY
        VALIDATE_POINTER_DRUMLIN(m_pIndex);
        return m_pIndex->Get(key);
        DRUMLIN_CATCH(CBasicIndexError, L"Tried to get a value matching a key.")
    }
    bool Contains(const K& key)
    {
        DRUMLIN_TRY
        VALIDATE_POINTER_DRUMLIN(m_pIndex);
        return m_pIndex->Contains(key);
        DRUMLIN_CATCH(CBasicIndexError, L"Tried to get a value matching a key.")
    }
    // A null index counts as empty here, while the other methods treat it as a failure.
    int GetCount() { return m_pIndex ? m_pIndex->GetCount() : 0; }
    // Positions are those of TIndex: 0 to GetCount() - 1, in order of first addition, and they
    // shift down after a removal.
    K KeyAt(int position)
    {
        DRUMLIN_TRY
        VALIDATE_POINTER_DRUMLIN(m_pIndex);
        return m_pIndex->KeyAt(position);
        DRUMLIN_CATCH(CBasicIndexError, L"Determining the key for the index: %d", position)
    }

private:
    Index* m_pIndex = nullptr;
};
