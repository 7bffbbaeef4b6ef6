// The feature-tree manager as Kestora sees it: a part in the headless host,
// entities in the part's model, macro features made by ProgID through the
// registry and a class factory, and a stand-in for the part's selection
// handler that listens to the document's events under the echo guards.
#include "features/CKestoraREFeatureManager.h"
#include "features/EventSink.h"
#include "features/FeatureGuards.h"
#include "features/TalvexServices.h"

#include "common/TalvexModel.h"
#include "kernel/ReCurve.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"
#include "kestora/host.h"
#include "objects.h"

#include <platform/atl.h>
#include <platform/registry.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// --- the add-in's macro-feature class, as far as the host needs it ----------

constexpr CLSID kMacroFeatureClsid = {0x5d0f1e21, 0x7a44, 0x4c1b, {0x8e, 0x51, 0x21, 0x6a, 0x90, 0x3c, 0x11, 0x7e}};

// Reference counted and created on the heap: the count starts at zero, so whoever creates one must
// take a reference before doing anything else with it. The Release that brings the count back to
// zero deletes the object. It answers to IUnknown alone.
class MacroFeatureObject final : public IUnknown {
public:
    STDMETHOD(QueryInterface)(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = riid == IID_IUnknown ? static_cast<IUnknown*>(this) : nullptr;
        // An interface it doesn't know leaves the caller's pointer null and the count untouched;
        // only a successful query hands out a reference.
        if (!*out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
    STDMETHOD_(ULONG, Release)() override
    {
        // The decremented value is kept in a local because the member can't be read any more once
        // the object has deleted itself.
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<ULONG> m_refs{0};
};

// Lives as one global for the whole process, so its reference counting is a formality: AddRef and
// Release return constants, and QueryInterface hands out the pointer without counting it.
class MacroFeatureFactory : public IClassFactory {
public:
    STDMETHOD(QueryInterface)(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = (riid == IID_IUnknown || riid == IID_IClassFactory) ? static_cast<IClassFactory*>(this) : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    // Fixed non-zero answers keep a caller from concluding that it dropped the last reference.
    // They carry no information about how many references are out.
    STDMETHOD_(ULONG, AddRef)() override { return 2; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    // Holds a temporary reference across the query. On success the count goes 0, 1, 2, 1 and the
    // caller keeps the last one; for an unsupported interface it goes 0, 1, 0 and the final
    // Release deletes the new object.
    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** out) override
    {
        // A non-null outer object asks for aggregation, which the macro-feature object has no
        // support for.
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* object = new MacroFeatureObject;
        object->AddRef();
        const HRESULT hr = object->QueryInterface(riid, out);
        object->Release();
        return hr;
    }
    STDMETHOD(LockServer)(BOOL) override { return S_OK; }
};

// Registered by address in SetUpTestSuite and used by later feature creation, so it needs static
// lifetime.
MacroFeatureFactory g_factory;

// Creates or opens the key at the path and writes its default value, the one without a name. False
// means that either the key or the value could not be written.
bool WriteString(HKEY root, const std::wstring& path, const std::wstring& value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // The size is in bytes and includes the terminating zero: a class identifier string of 38
    // characters is passed as 39 * sizeof(wchar_t).
    const LONG rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

// --- what the manager asks of the part ---------------------------------------

char g_partToken;
// An address used purely as an identity: the manager gets it from SetPart, and the services
// compare against it. No part object lies behind it, so it must not be dereferenced.
CKestoraPart* const kPart = reinterpret_cast<CKestoraPart*>(&g_partToken);
IKestoraDoc* g_partDoc = nullptr;
// Two distinct addresses stand for two configurations. Entities keep their per-configuration
// properties under these pointers; the integers' values are not used.
int g_configA = 0, g_configB = 0;
const void* g_activeConfig = &g_configA;
int g_hidingPageOpen = 0;
IKestoraApp* g_app = nullptr;
std::vector<int> g_progress;
int g_progressStarted = 0, g_progressEnded = 0;

// Answers the manager's questions from the globals above, so a test steers it by changing a
// global, such as g_activeConfig or g_hidingPageOpen, between two calls on the manager.
struct TestServices : TalvexServices {
    IKestoraApp* Application() override { return g_app; }
    // Just the document of the running test has a part. Another document, or one left from an
    // earlier test, yields null.
    CKestoraPart* FindPart(IKestoraDoc* doc) override { return doc == g_partDoc ? kPart : nullptr; }
    const void* ActiveConfiguration(CKestoraPart* part) override { return part == kPart ? g_activeConfig : nullptr; }
    bool HidingPageOpen(CKestoraPart*) override { return g_hidingPageOpen != 0; }
    // The folder given here has to agree with kBmps, which the icon expectations are built from.
    std::wstring BitmapPath(const std::wstring& file) override { return L"/talvex/bmps/" + file; }
    void StartProgress(const std::wstring&, int, int) override { ++g_progressStarted; }
    // The callback records the positions for the batch test to compare and returns 1, the answer
    // that lets a run continue; StopAfterSome shows the other answer, 0.
    ReProgressCallback ProgressCallback() override
    {
        return [](int position, const std::wstring&) {
            g_progress.push_back(position);
            return 1;
        };
    }
    void EndProgress() override { ++g_progressEnded; }
};

// The services object is a function-local static, so the pointer handed over stays valid from one
// test to the next, and installing it again in each SetUp is harmless.
void InstallLinks()
{
    static TestServices services;
    SetServices(&services);
}

// --- the part's selection handler ----------------------------------------------

// The IDispatch side of a test event sink for one event interface.  Its
// reference count never frees it: the sinks live on the test's stack.
class TestSink : public IDispatch {
public:
    // The identifier is kept by reference, so it must outlive the sink. Both derived sinks pass a
    // global constant.
    explicit TestSink(const IID& events) : m_events(events) {}
    virtual ~TestSink() = default;

    // Answering to the event interface's own identifier lets a connection point accept the sink in
    // Advise. The pointer returned is the IDispatch one, because dispatch events arrive through
    // Invoke.
    STDMETHOD(QueryInterface)(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = (riid == IID_IUnknown || riid == IID_IDispatch || riid == m_events) ? static_cast<IDispatch*>(this)
                                                                                   : nullptr;
        if (!*out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
    STDMETHOD_(ULONG, Release)() override { return --m_refs; }
    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }

private:
    const IID& m_events;
    ULONG m_refs = 1;
};

// Listens to the part's events as the part object does: while the selection
// guard is 1 a selection change clears the entities' pick flags and marks
// the entities of the selected features; while it is 0 the event is an echo.
class PartSink : public TestSink {
public:
    explicit PartSink(CKestoraREFeatureManager& manager) : TestSink(DIID_DPartDocEvents), m_manager(manager) {}

    // Does two separate jobs: it removes entities for deleted features when a test asks for that,
    // and it turns a selection change in Kestora into selected flags on entities. Other events are
    // accepted and ignored.
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // A feature notification counts here only when its first argument is 3 and the test has
        // switched removal on. The second argument then carries the feature's name.
        if (id == kestora::kPartFeatureNotify && removeOnDelete && DispLong(params, 0) == 3) {
            // As the part does: the entity of a deleted feature leaves with it.
            CComQIPtr<IKestoraPartDoc> part(g_partDoc);
            CComPtr<IKestoraFeature> feature;
            CComBSTR name(DispText(params, 1).c_str());
            if (part)
                part->FindFeatureByName(name, &feature);
            // When the name leads to no feature, or the feature to no entity, the lookup gives
            // null and nothing is removed.
            if (ReEntity* entity = m_manager.FindEntityByFeature(feature))
                m_manager.RemoveEntityOfFeature(entity, feature, 1);
            return S_OK;
        }
        if (id != kestora::kPartSelectionChange)
            return S_OK;
        // The manager lowers this guard around selection changes it causes itself. Acting on such
        // an echo would overwrite the pick flags while the manager is still at work, so it is only
        // counted.
        if (!g_bHostSelectionEvents) {
            ++echoes;
            return S_OK;
        }
        ++handled;
        // The flags are rebuilt from Kestora's complete selection list at each event. Clearing
        // first is what makes a deselected feature's entity lose its flag, since the event is not
        // examined for what changed.
        m_manager.ClearPickFlags();
        CComPtr<IKestoraSelectionList> list;
        g_partDoc->QuerySelectionList(&list);
        long count = 0;
        list->QuerySelectedCount(&count);
        // The selection list is indexed from 1, so the last valid index equals the count.
        for (long i = 1; i <= count; ++i) {
            CComPtr<IUnknown> object;
            list->QuerySelectedObject(i, &object);
            // A selected object that is not a feature gives a null pointer here, and the entity
            // lookup then finds nothing to mark.
            CComQIPtr<IKestoraFeature> feature(object);
            if (ReEntity* entity = m_manager.FindEntityByFeature(feature))
                entity->SetSelected(1);
        }
        return S_OK;
    }

    int handled = 0;
    int echoes = 0;
    // Off unless a test sets it, so a deletion in Kestora normally leaves the entity in the model
    // and the tree. StoredEntitiesBindToTheirFeaturesAgain relies on that.
    bool removeOnDelete = false;

private:
    CKestoraREFeatureManager& m_manager;
};

// The view's clear-selection handler: counts the events it would act on and
// the echoes it ignores.
class ViewSink : public TestSink {
public:
    ViewSink() : TestSink(DIID_DModelViewEvents) {}
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // The guard picks the counter: 1 means the view would act on the clearing, 0 means the
        // manager caused it and the view must stay quiet.
        if (id == kestora::kViewClearSelection)
            ++(g_bHostClearSelectionEvents ? handled : echoes);
        return S_OK;
    }

    int handled = 0;
    int echoes = 0;
};

// Gives each test a fresh host with a new part, an empty model and a manager wired to both, plus
// live sinks on the document and its active view. The registry entries and the class factory are
// set up once and shared by the suite.
class FeatureManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A registry file already chosen by the environment is respected. Otherwise the process id
        // goes into the file name, so that test processes running side by side don't write to the
        // same registry.
        if (!getenv("OMBRIX_REGISTRY")) {
            const fs::path file = fs::temp_directory_path() / ("features-registry-" + std::to_string(getpid()));
            setenv("OMBRIX_REGISTRY", file.c_str(), 1);
        }
        // ProgID to CLSID is the first half of creating a macro feature, CLSID to factory the
        // second. This text must spell the same identifier as kMacroFeatureClsid, or the lookup
        // ends at a class nobody registered.
        ASSERT_TRUE(WriteString(HKEY_CLASSES_ROOT, std::wstring(kTalvexMacroFeatureProgId) + L"\\CLSID",
                                L"{5D0F1E21-7A44-4C1B-8E51-216A903C117E}"));
        // A local cookie, separate from the fixture's member of the same name. It is not kept, so
        // the factory stays registered for the rest of the process.
        DWORD cookie = 0;
        ASSERT_EQ(S_OK, CoRegisterClassObject(kMacroFeatureClsid, &g_factory, CLSCTX_INPROC_SERVER,
                                              REGCLS_MULTIPLEUSE, &cookie));
        CTalvexModel resources;
        resources.SetResourceDll((fs::path(OMBRIX_BIN_DIR) / "lang" / "english" / "TalvexRes.so").wstring());
    }

    void SetUp() override
    {
        // The document has to exist first, since the services, the manager and both connection
        // points refer to it. The globals are put back here because earlier tests change them.
        std::string error;
        ASSERT_TRUE(host.NewPart(&error)) << error;
        g_partDoc = host.ActiveDocument();
        g_app = host.Application();
        g_activeConfig = &g_configA;
        g_hidingPageOpen = 0;
        g_progress.clear();
        g_progressStarted = g_progressEnded = 0;
        // Installed before the manager is given its model, document and part, so that a question
        // it asks from then on reaches this test's globals.
        InstallLinks();
        manager.SetModel(&model);
        manager.SetDocument(g_partDoc);
        manager.SetPart(kPart);

        // The sink is connected like a real listener, through the document's connection point, so
        // the tests exercise the event route rather than calling the sink directly. The cookie is
        // needed again in TearDown.
        CComQIPtr<IConnectionPointContainer> container(g_partDoc);
        ASSERT_TRUE(container);
        ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID_DPartDocEvents, &point));
        ASSERT_EQ(S_OK, point->Advise(static_cast<IDispatch*>(&sink), &cookie));

        // Clearing of the selection is announced by the model view and not by the document, hence
        // a second connection with its own cookie.
        CComPtr<IKestoraModelView> view;
        g_partDoc->QueryActiveView(&view);
        CComQIPtr<IConnectionPointContainer> viewContainer(view);
        ASSERT_TRUE(viewContainer);
        ASSERT_EQ(S_OK, viewContainer->FindConnectionPoint(DIID_DModelViewEvents, &viewPoint));
        ASSERT_EQ(S_OK, viewPoint->Advise(static_cast<IDispatch*>(&viewSink), &viewCookie));
    }

    void TearDown() override
    {
        // An assertion that fails in SetUp returns early and may leave these pointers null.
        // Disconnecting here, before the fixture's members are destroyed, keeps the host from
        // calling a sink that is gone.
        if (point)
            point->Unadvise(cookie);
        if (viewPoint)
            viewPoint->Unadvise(viewCookie);
        ExpectGuardsAtRest();
    }

    // The state between two operations: five guards at 1 and the state-changing mark at 0. An
    // operation that leaves by an early return without restoring a guard shows up here. Being
    // static and made of EXPECT checks, it can also be called in the middle of a test and reports
    // each wrong guard.
    static void ExpectGuardsAtRest()
    {
        EXPECT_EQ(1, g_bHostSelectionEvents);
        EXPECT_EQ(1, g_bHostSelectionSync);
        EXPECT_EQ(1, g_bHostClearSelectionEvents);
        EXPECT_EQ(1, g_bFeatureTreeEvents);
        EXPECT_EQ(1, g_bFeatureCallbacksLive);
        EXPECT_EQ(0, g_bFeatureStateChanging);
    }

    // The shown flag is set before the entity joins the model. No feature is made here; that stays
    // a separate step, so tests can also work with entities that have none. The concrete type is
    // returned to spare the caller a cast.
    template <class T>
    T* Add(T* entity, bool shown = true)
    {
        entity->SetShown(shown);
        model.m_Model.AddEntity(entity);
        return entity;
    }
    // One triangle in the plane z = 0. More faces repeat the same three vertices, which is enough
    // for tests that need several faces to select.
    ReMesh* NewMesh(int faces = 1, bool shown = true)
    {
        auto* mesh = new ReMesh;
        mesh->AddVertex(RePoint<float>(0, 0, 0));
        mesh->AddVertex(RePoint<float>(1, 0, 0));
        mesh->AddVertex(RePoint<float>(0, 1, 0));
        for (int i = 0; i < faces; ++i)
            mesh->AddFace(0, 1, 2);
        return Add(mesh, shown);
    }
    // The sub-mesh covers face 0, so the parent needs at least one face. The mark is set directly
    // on the entity because MarkSubMesh works only once a feature exists, and it must be there
    // before the feature is added to decide the name family.
    ReSubMesh* NewSubMesh(ReMesh* parent, bool marked = false)
    {
        auto* sub = Add(new ReSubMesh(std::vector<int>{0}, parent));
        if (marked)
            sub->m_nMark |= RE_SUBMESH_MARKED;
        return sub;
    }

    // GetEntityFeature hands back a counted reference, which is dropped at once so that tests need
    // no cleanup. The plain pointer is good as long as the feature stays in the document. Null
    // means the entity has no feature.
    kestora::Feature* HostFeature(ReEntity* entity)
    {
        IKestoraFeature* feature = manager.GetEntityFeature(entity);
        if (feature)
            feature->Release();  // the document keeps it alive
        return static_cast<kestora::Feature*>(feature);
    }
    // Returns a copy, empty when there is no feature. A test that then asks for at(0) fails with
    // an exception instead of reading past the end.
    std::vector<std::wstring> Icons(ReEntity* entity)
    {
        kestora::Feature* feature = HostFeature(entity);
        return feature ? feature->icons : std::vector<std::wstring>{};
    }
    // Takes a new snapshot of the host's features at each call and points into it. A result is
    // therefore valid only until the next call, and it doesn't follow later changes in the host.
    const kestora::FeatureInfo* Info(const std::wstring& name)
    {
        features = host.Features();
        for (const auto& f : features)
            if (f.name == name)
                return &f;
        return nullptr;
    }
    // Plays the user changing a feature's appearance in Kestora, past the manager. Values 0 to 2
    // are red, green and blue from 0 to 1, and value 7 is transparency; the nine doubles travel as
    // a SAFEARRAY inside a VARIANT.
    void SetHostMaterial(ReEntity* entity, const std::array<double, 9>& values)
    {
        VARIANT v;
        VariantInit(&v);
        SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, 9);
        void* data = nullptr;
        SafeArrayAccessData(array, &data);
        std::copy(values.begin(), values.end(), static_cast<double*>(data));
        SafeArrayUnaccessData(array);
        v.vt = VT_ARRAY | VT_R8;
        v.parray = array;
        VARIANT none;
        VariantInit(&none);
        VARIANT_BOOL ok = VARIANT_FALSE;
        HostFeature(entity)->SetMaterialValues(v, 2, none, &ok);
        // Clearing the variant also destroys the array it carries, so the array must not be
        // destroyed separately.
        VariantClear(&v);
    }

    // Declaration order matters: members are destroyed in reverse, so the sinks and connection
    // points go before the manager, and the host goes last. The sink also binds to the manager in
    // its initializer and must follow it.
    kestora::Host host;
    CTalvexModel model;
    CKestoraREFeatureManager manager;
    PartSink sink{manager};
    CComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    ViewSink viewSink;
    CComPtr<IConnectionPoint> viewPoint;
    DWORD viewCookie = 0;
    // Storage behind the pointers that Info returns.
    std::vector<kestora::FeatureInfo> features;
};

const std::wstring kBmps = L"/talvex/bmps/";

// Covers the naming families: both kinds of cloud share one counter, while plain and marked
// sub-meshes count separately. That is why the second cloud is number 2 and the marked sub-mesh
// number 1.
TEST_F(FeatureManagerTest, EachScanEntityGetsANamedFeatureOfItsKind)
{
    ReMesh* mesh1 = NewMesh();
    ReMesh* mesh2 = NewMesh();
    auto* cloud = Add(new RePointCloud);
    auto* colourCloud = Add(new ReColorPointCloud);
    manager.AddEntityFeature(mesh1, nullptr, 0);
    manager.AddEntityFeature(mesh2, nullptr, 1);
    manager.AddEntityFeature(cloud, nullptr, 0);
    manager.AddEntityFeature(colourCloud, nullptr, 0);
    ReSubMesh* sub = NewSubMesh(mesh1);
    ReSubMesh* marked = NewSubMesh(mesh1, true);
    manager.AddEntityFeature(sub, mesh1, 0);
    manager.AddEntityFeature(marked, mesh1, 0);

    struct Expect {
        ReEntity* entity;
        std::wstring name;
        std::wstring icon;
        std::wstring parent;
    } const table[] = {
        {mesh1, L"Mesh1", L"mesh", L""},
        {mesh2, L"Mesh2", L"mesh", L""},
        {cloud, L"Point Cloud1", L"pointcloud", L""},
        {colourCloud, L"Point Cloud2", L"pointcloud", L""},
        {sub, L"Sub-mesh1", L"submesh", L"Mesh1"},
        {marked, L"Marked Sub-mesh1", L"submesh", L"Mesh1"},
    };
    // An ASSERT, because the loop below indexes the tree by table position. The table lists the
    // entities in the order they were added.
    ASSERT_EQ(std::size(table), manager.m_TreeEntities.size());
    for (std::size_t i = 0; i < std::size(table); ++i) {
        const Expect& e = table[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.entity, manager.m_TreeEntities[i]);
        EXPECT_EQ(e.name, e.entity->GetName());
        EXPECT_EQ(e.entity, model.m_ModelProperty.mgGetEntity(e.name));
        const kestora::FeatureInfo* info = Info(e.name);
        ASSERT_NE(nullptr, info);
        EXPECT_EQ(kTalvexMacroFeatureProgId, info->progId);
        EXPECT_EQ(e.parent, info->parent);
        EXPECT_FALSE(info->selected);
        // The three icons stand in a fixed order: the normal one, the one for hidden, the one for
        // selected. A shown entity has its display bitmap in the first place.
        EXPECT_EQ((std::vector<std::wstring>{kBmps + e.icon + L"_display.bmp", kBmps + e.icon + L"_hide.bmp",
                                             kBmps + e.icon + L"_select.bmp"}),
                  Icons(e.entity));
        // The stored identifier leads back to the same feature.
        ASSERT_TRUE(e.entity->HasKestoraPersistID());
        // The stored bytes begin with the host's 32-bit identifier, so the two can be compared as
        // numbers.
        EXPECT_EQ(HostFeature(e.entity)->persistId,
                  *reinterpret_cast<const std::uint32_t*>(e.entity->GetKestoraPersistID().data()));
        ASSERT_NE(nullptr, e.entity->GetConfigProperty(&g_configA));
        EXPECT_TRUE(e.entity->GetConfigProperty(&g_configA)->IsShown());
    }
    EXPECT_EQ(2, manager.GetMeshNameCounter());
    EXPECT_EQ(2, manager.GetPointCloudNameCounter());
    EXPECT_EQ(1, manager.GetSubMeshNameCounter());
    EXPECT_EQ(1, manager.GetMarkedSubMeshNameCounter());
    // Kestora echoed its selection changes and selection clearing; the part
    // and the view ignored every one.
    EXPECT_GT(sink.echoes, 0);
    // Adding a feature disturbs the selection in Kestora. The echo counters above zero prove that
    // events did arrive, so a zero here means they were ignored under the guard and not merely
    // absent.
    EXPECT_EQ(0, sink.handled);
    EXPECT_GT(viewSink.echoes, 0);
    EXPECT_EQ(0, viewSink.handled);
}

// Progress answers for a run of features: every call after the first
// `g_nGoOn` asks to stop.
int g_nGoOn = 0;
// The old value is tested before the decrement: from 2 the answers are 1, 1, 0. A plain function
// can't carry state, so the budget lives in the global and each test must set it before a run.
int StopAfterSome(int, const std::wstring&) { return g_nGoOn-- > 0 ? 1 : 0; }

// An import's run of features names them as one at a time would; a stop
// asked for on the way leaves the entities after it without a feature.
TEST_F(FeatureManagerTest, ARunOfEntitiesGetsFeaturesInOrderAndStopsWhenAsked)
{
    const std::vector<ReEntity*> run{NewMesh(), Add(new RePointCloud), NewMesh(), NewMesh()};
    g_nGoOn = 2;
    // The budget of 2 lets two entities through. The return value is the number of features made,
    // and the tree holds just those two in their order.
    EXPECT_EQ(manager.AddEntityFeatures(run, 1, ReProgress(StopAfterSome)), 2u);
    ASSERT_EQ(manager.m_TreeEntities, (std::vector<ReEntity*>{run[0], run[1]}));
    EXPECT_NE(nullptr, Info(L"Mesh1"));
    EXPECT_NE(nullptr, Info(L"Point Cloud1"));
    // An entity behind the stop is left without an identifier, so it can simply be passed to a
    // later run, as happens next.
    EXPECT_FALSE(run[2]->HasKestoraPersistID());

    g_nGoOn = 100;
    EXPECT_EQ(manager.AddEntityFeatures({run[2], run[3]}, 1, ReProgress(StopAfterSome)), 2u);
    // The second run continues both the tree order and the numbering. The cloud doesn't use up a
    // mesh number, so the fourth entity is the third mesh.
    EXPECT_EQ(manager.m_TreeEntities, run);
    EXPECT_EQ(run[3]->GetName(), L"Mesh3");
    EXPECT_NE(nullptr, Info(L"Mesh3"));
}

// Kestora validates every feature of the part at each rebuild: one rebuild
// per new mesh made a large import quadratic.  A run rebuilds once at its
// end (and not at all when nothing in it asks for one); single additions
// still rebuild each.
TEST_F(FeatureManagerTest, ARunOfNewMeshesRebuildsThePartOnce)
{
    std::vector<ReEntity*> run;
    for (int i = 0; i < 6; ++i)
        run.push_back(NewMesh());
    // A cloud among the meshes must not add a rebuild of its own.
    run.push_back(Add(new RePointCloud));
    int before = host.RebuildCount();
    g_nGoOn = 100;
    EXPECT_EQ(manager.AddEntityFeatures(run, 1, ReProgress(StopAfterSome)), run.size());
    // Measured as a difference, because work before the run may already have rebuilt the part.
    EXPECT_EQ(1, host.RebuildCount() - before);
    EXPECT_EQ(manager.m_TreeEntities, run);

    // Clouds carry no mesh data to rebuild: a run of them rebuilds nothing.
    before = host.RebuildCount();
    EXPECT_EQ(manager.AddEntityFeatures({Add(new RePointCloud), Add(new RePointCloud)}, 1,
                                        ReProgress(StopAfterSome)),
              2u);
    EXPECT_EQ(0, host.RebuildCount() - before);

    before = host.RebuildCount();
    manager.AddEntityFeature(NewMesh(), nullptr, 1);
    manager.AddEntityFeature(NewMesh(), nullptr, 1);
    // Outside a run nothing gathers the rebuilds, so two single additions cost two.
    EXPECT_EQ(2, host.RebuildCount() - before);
}

// A mesh that counts the passes over its vertices for its box.
struct BoxCountingMesh : ReMesh {
    // Counts the pass and then lets the base class do the work, so the box stays correct and can
    // be checked at the end.
    void CalculateBox() override
    {
        ++boxPasses;
        ReMesh::CalculateBox();
    }
    int boxPasses = 0;
};

// Kestora tells each feature of one deletion on its own; a pass over every
// entity for the model's box at each made deleting n imported meshes
// quadratic.  One deletion of many passes over a mesh that stays a few
// times, not once per deleted feature, and the box is that of what stays.
TEST_F(FeatureManagerTest, DeletingManyFeaturesAtOncePassesOverTheModelOnce)
{
    // Makes the sink behave like the real part: for each deletion notice it calls back into the
    // manager while DeleteEntities is still running.
    sink.removeOnDelete = true;
    auto* kept = new BoxCountingMesh;
    kept->AddVertex(RePoint<float>(0, 0, 0));
    kept->AddVertex(RePoint<float>(1, 0, 0));
    kept->AddVertex(RePoint<float>(0, 1, 0));
    kept->AddFace(0, 1, 2);
    Add(static_cast<ReMesh*>(kept));
    std::vector<ReEntity*> run{kept};
    std::vector<ReEntity*> doomed;
    for (int i = 0; i < 40; ++i) {
        ReMesh* mesh = NewMesh();
        // Lifts one corner to a height of 10 up to 49. As long as one of these meshes counts, the
        // model's box reaches far above zero, which makes a stale box easy to see.
        mesh->GetVertexAt(0).Set(0, 0, float(10 + i));  // far above the kept one
        doomed.push_back(mesh);
        run.push_back(mesh);
    }
    g_nGoOn = 100;
    ASSERT_EQ(manager.AddEntityFeatures(run, 0, ReProgress(StopAfterSome)), run.size());
    // Adding the features may have computed boxes too; only passes made during the deletion are of
    // interest.
    kept->boxPasses = 0;
    manager.DeleteEntities(doomed);
    sink.removeOnDelete = false;
    EXPECT_EQ(manager.m_TreeEntities, std::vector<ReEntity*>{kept});
    EXPECT_EQ(model.m_Model.GetNumOfEntities(), 1);
    // The bound leaves room for a few passes but lies far below the 40 that one pass per deleted
    // feature would cost.
    EXPECT_LE(kept->boxPasses, 4);
    const ReBox box = model.m_Model.GetMinMaxBox();
    // The kept mesh is flat and one unit wide, so a maximum of 0 in z and 1 in x shows that the
    // deleted meshes no longer count.
    EXPECT_DOUBLE_EQ(box.GetMaxPoint()[2], 0.0);
    EXPECT_DOUBLE_EQ(box.GetMaxPoint()[0], 1.0);
}

TEST_F(FeatureManagerTest, MaterialSentWithTheFeatureFollowsTheEntityColour)
{
    ReMesh* mesh = NewMesh();
    mesh->SetColor(255, 0, 51);
    mesh->SetAlpha(204);
    manager.AddEntityFeature(mesh, nullptr, 0);
    const auto& m = HostFeature(mesh)->material;
    // Colour channels are divided by 255, so 51 becomes 0.2. Alpha is opacity while Kestora stores
    // transparency: 204 / 255 is 0.8, which gives 1 - 0.8 = 0.2 at index 7. The other values come
    // from the material of a new mesh.
    const std::array<double, 9> expected = {1.0, 0.0, 0.2, 1.0, 1.0, 1.0, 0.3, 0.2, 0.0};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(expected[i], m[i], 1e-12) << "value " << i;
}

TEST_F(FeatureManagerTest, CountersKeepRisingWhenTheUserRenamesAFeature)
{
    ReMesh* first = NewMesh();
    ReMesh* second = NewMesh();
    manager.AddEntityFeature(first, nullptr, 0);
    manager.AddEntityFeature(second, nullptr, 0);
    std::string error;
    // After the rename no feature is called Mesh2, yet the next mesh must become Mesh3: numbers
    // come from the running counter, not from the first free name.
    ASSERT_TRUE(host.RenameFeature(L"Mesh2", L"Scan of the housing", &error)) << error;
    ReMesh* third = NewMesh();
    manager.AddEntityFeature(third, nullptr, 0);
    EXPECT_EQ(L"Mesh3", third->GetName());
}

TEST_F(FeatureManagerTest, HiddenEntitiesAndOtherKindsWhenAdded)
{
    auto* cloud = Add(new RePointCloud, false);
    manager.AddEntityFeature(cloud, nullptr, 0);
    // A hidden entity starts with the hide bitmap in the first place, where a shown one has its
    // display bitmap.
    EXPECT_EQ(kBmps + L"pointcloud_hide.bmp", Icons(cloud).at(0));
    ASSERT_NE(nullptr, cloud->GetConfigProperty(&g_configA));
    EXPECT_FALSE(cloud->GetConfigProperty(&g_configA)->IsShown());

    // A curve gets no feature but its hidden state still reaches the configuration.
    auto* curve = Add(new ReLineSeg, false);
    const int before = host.AddinFeatureCount();
    manager.AddEntityFeature(curve, nullptr, 0);
    EXPECT_EQ(before, host.AddinFeatureCount());
    EXPECT_EQ(1u, manager.m_TreeEntities.size());
    ASSERT_NE(nullptr, curve->GetConfigProperty(&g_configA));
    EXPECT_FALSE(curve->GetConfigProperty(&g_configA)->IsShown());

    // A null entity is accepted and changes nothing in the tree.
    manager.AddEntityFeature(nullptr, nullptr, 0);
    EXPECT_EQ(1u, manager.m_TreeEntities.size());
}

TEST_F(FeatureManagerTest, ShownStateSetsIconsAndTheActiveConfiguration)
{
    ReMesh* mesh = NewMesh();
    manager.AddEntityFeature(mesh, nullptr, 0);

    g_activeConfig = &g_configB;
    // Configuration B has no property for the mesh yet; hiding the mesh creates it there, while A
    // keeps the state from when the feature was added.
    manager.SetEntityShown(mesh, 0);
    EXPECT_FALSE(mesh->IsShown());
    // Hiding replaces only the first icon: the second is the hide bitmap in either state and the
    // third stays the selected one.
    EXPECT_EQ((std::vector<std::wstring>{kBmps + L"mesh_hide.bmp", kBmps + L"mesh_hide.bmp",
                                         kBmps + L"mesh_select.bmp"}),
              Icons(mesh));
    // Only the configuration active now changes.
    EXPECT_TRUE(mesh->GetConfigProperty(&g_configA)->IsShown());
    ASSERT_NE(nullptr, mesh->GetConfigProperty(&g_configB));
    EXPECT_FALSE(mesh->GetConfigProperty(&g_configB)->IsShown());

    manager.SetEntityShown(mesh, 1);
    EXPECT_TRUE(mesh->IsShown());
    EXPECT_TRUE(mesh->GetConfigProperty(&g_configB)->IsShown());
    EXPECT_EQ(kBmps + L"mesh_display.bmp", Icons(mesh).at(0));

    manager.ShowAllEntities(0);
    EXPECT_FALSE(mesh->IsShown());
    EXPECT_EQ(kBmps + L"mesh_hide.bmp", Icons(mesh).at(0));
}

TEST_F(FeatureManagerTest, AFeatureWithoutMacroDefinitionStillChangesTheEntity)
{
    // A host folder under the entity's name stands for a feature of another class.
    CComPtr<IKestoraFeatureManager> fm;
    g_partDoc->QueryFeatureManager(&fm);
    CComPtr<IKestoraFeature> folder;
    ASSERT_EQ(S_OK, fm->InsertFolder(2, &folder));
    ASSERT_EQ(S_OK, folder->SetName(CComBSTR(L"Odd one")));
    auto* cloud = Add(new RePointCloud);
    cloud->SetName(L"Odd one");
    // Put into the tree by hand, since AddEntityFeature would make a macro feature. Without a
    // stored identifier the name is what links the entity to the folder.
    manager.m_TreeEntities.push_back(cloud);

    manager.SetEntityShown(cloud, 0);
    EXPECT_FALSE(cloud->IsShown());
    EXPECT_FALSE(cloud->GetConfigProperty(&g_configA)->IsShown());
    EXPECT_TRUE(static_cast<kestora::Feature*>(folder.p)->icons.empty());
    // Checked here as well as in TearDown, because this path ends without icons to set and must
    // still restore the guards.
    ExpectGuardsAtRest();
}

TEST_F(FeatureManagerTest, SelectionTravelsBothWays)
{
    ReMesh* mesh1 = NewMesh();
    ReMesh* mesh2 = NewMesh();
    manager.AddEntityFeature(mesh1, nullptr, 0);
    manager.AddEntityFeature(mesh2, nullptr, 0);

    // The add-in selects: Kestora selects the feature and the part hears of it.
    manager.SelectEntity(mesh1, 1);
    EXPECT_TRUE(Info(L"Mesh1")->selected);
    EXPECT_TRUE(mesh1->IsSelected());
    // Unlike when features are added, the event is let through here: the part handles it once, and
    // that is how the entity gets its flag.
    EXPECT_EQ(1, sink.handled);

    // The user selects in Kestora: the entity follows.
    std::string error;
    ASSERT_TRUE(host.SelectFeature(L"Mesh2", &error)) << error;
    EXPECT_TRUE(mesh2->IsSelected());
    // Selecting in Kestora added to the selection. The sink cleared both flags and then set them
    // again from the list, so the first mesh is still marked.
    EXPECT_TRUE(mesh1->IsSelected());
    host.ClearSelection();
    EXPECT_FALSE(mesh1->IsSelected());
    EXPECT_FALSE(mesh2->IsSelected());

    manager.SelectEntity(mesh2, 1);
    manager.SelectEntity(mesh2, 0);
    EXPECT_FALSE(Info(L"Mesh2")->selected);
    EXPECT_FALSE(mesh2->IsSelected());

    // Without a feature only the entity's flag changes.
    auto* loose = Add(new RePointCloud);
    loose->SetName(L"No feature");
    // Remembered so that the check below shows that no further event was handled: without a
    // feature there is nothing for Kestora to select.
    const int handled = sink.handled;
    manager.SelectEntity(loose, 1);
    EXPECT_TRUE(loose->IsSelected());
    EXPECT_EQ(handled, sink.handled);
}

TEST_F(FeatureManagerTest, HideAndShowSelectedWithSubFeatures)
{
    ReMesh* mesh = NewMesh();
    manager.AddEntityFeature(mesh, nullptr, 0);
    ReSubMesh* sub = NewSubMesh(mesh);
    manager.AddEntityFeature(sub, mesh, 0);
    ReMesh* other = NewMesh();
    manager.AddEntityFeature(other, nullptr, 0);

    // No page open: nothing is remembered.
    mesh->SetSelected(1);
    // The argument 1 takes the sub-features along: the sub-mesh is hidden although it was never
    // selected itself. Hiding also ends the selection, in the entities and in Kestora.
    manager.HideSelectedEntities(1);
    EXPECT_FALSE(mesh->IsShown());
    EXPECT_FALSE(sub->IsShown());
    EXPECT_TRUE(other->IsShown());
    EXPECT_FALSE(mesh->IsSelected());
    EXPECT_EQ(kBmps + L"submesh_hide.bmp", Icons(sub).at(0));
    EXPECT_FALSE(Info(L"Mesh1")->selected);
    EXPECT_FALSE(Info(L"Sub-mesh1")->selected);
    EXPECT_TRUE(manager.m_PageHiddenEntities.empty());

    mesh->SetSelected(1);
    // Hiding has cleared the selection, so the mesh is selected again and given the flag by hand.
    // Showing must remove the flag but keep the mesh selected.
    mesh->m_dwFlag |= RE_FLAG_SELECTED_HIDDEN;
    manager.ShowSelectedEntities(1);
    EXPECT_TRUE(mesh->IsShown());
    EXPECT_TRUE(sub->IsShown());
    EXPECT_TRUE(mesh->IsSelected());
    EXPECT_FALSE(mesh->TestFlag(RE_FLAG_SELECTED_HIDDEN));
    EXPECT_TRUE(Info(L"Mesh1")->selected);

    // With a page open, each hidden entity is listed once and shown again later.
    g_hidingPageOpen = 1;
    // The mesh is still selected from the step before, so this call lists the mesh and its
    // sub-mesh. The second call meets the mesh again and may add only the other one, which gives
    // three entries and not four.
    manager.HideSelectedEntities(1);
    other->SetSelected(1);
    mesh->SetSelected(1);
    manager.HideSelectedEntities(0);
    EXPECT_EQ((std::vector<ReEntity*>{mesh, sub, other}), manager.m_PageHiddenEntities);
    manager.ShowPageHiddenEntities();
    for (ReEntity* e : {static_cast<ReEntity*>(mesh), static_cast<ReEntity*>(sub), static_cast<ReEntity*>(other)}) {
        EXPECT_TRUE(e->IsShown());
        EXPECT_FALSE(e->IsSelected());
    }
    // Showing the listed entities doesn't empty the list; that takes the separate call below.
    EXPECT_EQ(3u, manager.m_PageHiddenEntities.size());
    manager.ClearPageHiddenEntities();
    EXPECT_TRUE(manager.m_PageHiddenEntities.empty());

    // Emptying the model for a load forgets them too: showing them again
    // afterwards must not reach deleted entities.
    other->SetSelected(1);
    manager.HideSelectedEntities(0);
    ASSERT_EQ(1u, manager.m_PageHiddenEntities.size());
    manager.ClearAll();
    EXPECT_TRUE(manager.m_PageHiddenEntities.empty());
    // With an empty list this does nothing. Had ClearAll kept the entry, the call would use a
    // pointer to an entity that is gone.
    manager.ShowPageHiddenEntities();
}

TEST_F(FeatureManagerTest, ColourTravelsBothWays)
{
    ReMesh* mesh = NewMesh();
    ReSubMesh* sub = NewSubMesh(mesh);
    auto* cloud = Add(new RePointCloud);
    manager.AddEntityFeature(mesh, nullptr, 0);
    manager.AddEntityFeature(sub, mesh, 0);
    manager.AddEntityFeature(cloud, nullptr, 0);

    manager.SetEntityColor(mesh, ReColor(0, 128, 255));
    // A reference into the host's feature, read right after the call. Green 128 arrives as 128 /
    // 255, about 0.502.
    const auto& sent = HostFeature(mesh)->material;
    EXPECT_NEAR(0.0, sent[0], 1e-12);
    EXPECT_NEAR(128 / 255.0, sent[1], 1e-12);
    EXPECT_NEAR(1.0, sent[2], 1e-12);
    EXPECT_EQ(128, mesh->GetConfigProperty(&g_configA)->m_Color.GetGreen());

    // The user's colour in Kestora wins at the next repaint.
    SetHostMaterial(mesh, {0.5, 0.25, 1.0, 0.9, 0.8, 0.7, 0.6, 0.2, 0.1});
    manager.SyncEntityColorsFromHost();
    // Channels are cut off, not rounded: 0.5 * 255 = 127.5 gives 127 and 0.25 * 255 = 63.75 gives
    // 63. Transparency 0.2 becomes an opacity of 204.
    EXPECT_EQ(127, mesh->GetColor().GetRed());
    EXPECT_EQ(63, mesh->GetColor().GetGreen());
    EXPECT_EQ(255, mesh->GetColor().GetBlue());
    EXPECT_EQ(204, mesh->GetAlpha());
    // The kernel keeps the five remaining values in another order than Kestora: host values 3, 4,
    // 8, 6 and 5 land in places 0 to 4. Using a different number for each makes a swap visible.
    const float floats[5] = {0.9f, 0.8f, 0.1f, 0.6f, 0.7f};
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(floats[i], mesh->GetMaterial().m_Values[i]);
    EXPECT_EQ(127, mesh->GetConfigProperty(&g_configA)->m_Color.GetRed());
    EXPECT_EQ(204, mesh->GetConfigProperty(&g_configA)->m_Material.m_Opacity);

    // No material in Kestora: kernel defaults for meshes and clouds, the
    // document colour (setting 185, green in the host) for sub-meshes.
    for (ReEntity* e : {static_cast<ReEntity*>(mesh), static_cast<ReEntity*>(sub), static_cast<ReEntity*>(cloud)})
        SetHostMaterial(e, {});
    // Colours that differ from the defaults, so that the sync has to change them for the checks to
    // pass. Nine zeros in the host count as no material.
    mesh->SetColor(1, 2, 3);
    cloud->SetColor(1, 2, 3);
    manager.SyncEntityColorsFromHost();
    EXPECT_TRUE(ReMesh().GetColor().GetRed() == mesh->GetColor().GetRed() &&
                ReMesh().GetColor().GetGreen() == mesh->GetColor().GetGreen() &&
                ReMesh().GetColor().GetBlue() == mesh->GetColor().GetBlue());
    EXPECT_TRUE(RePointCloud().GetColor().GetRed() == cloud->GetColor().GetRed() &&
                RePointCloud().GetColor().GetBlue() == cloud->GetColor().GetBlue());
    EXPECT_EQ(0, sub->GetColor().GetRed());
    EXPECT_EQ(255, sub->GetColor().GetGreen());
    EXPECT_EQ(0, sub->GetColor().GetBlue());
    // Taken literally, the zeros would mean no transparency and an alpha of 255. The 204 from the
    // earlier sync shows that only the colour was replaced.
    EXPECT_EQ(204, mesh->GetAlpha());  // the material stays
}

TEST_F(FeatureManagerTest, SuppressedStateComesFromKestora)
{
    ReMesh* mesh = NewMesh();
    manager.AddEntityFeature(mesh, nullptr, 0);
    std::string error;
    ASSERT_TRUE(host.SuppressFeature(L"Mesh1", true, &error)) << error;
    // Suppressing a feature in the host doesn't by itself show in the entity here; the flag is
    // read from Kestora when this is called, in both directions.
    manager.UpdateSuppressedFlags();
    EXPECT_TRUE(mesh->TestFlag(RE_FLAG_SUPPRESSED));
    ASSERT_TRUE(host.SuppressFeature(L"Mesh1", false, &error)) << error;
    manager.UpdateSuppressedFlags();
    EXPECT_FALSE(mesh->TestFlag(RE_FLAG_SUPPRESSED));
}

TEST_F(FeatureManagerTest, InvertSelectionTouchesShownEntitiesAndTheirTriangles)
{
    ReMesh* shown = NewMesh(3);
    ReMesh* hidden = NewMesh(2, false);
    manager.AddEntityFeature(shown, nullptr, 0);
    manager.AddEntityFeature(hidden, nullptr, 0);
    for (ReMesh* m : {shown, hidden}) {
        // Both meshes start in per-element selection with face 0 selected, so an untouched mesh
        // can be told from an inverted one.
        m->m_dwFlag |= RE_FLAG_ELEMENT_SELECTION;
        m->m_pFaces[0].m_dwFlag |= RE_FLAG_SELECTED;
    }
    // On the shown mesh the faces go from 1, 0, 0 to 0, 1, 1. The hidden mesh keeps 1, 0, as its
    // faces are not to change while the user can't see them.
    manager.InvertSelection();
    EXPECT_FALSE(shown->IsSelected());  // toggled on, then cleared for per-element selection
    EXPECT_EQ(0, shown->m_pFaces[0].TestFlag(RE_FLAG_SELECTED));
    EXPECT_EQ(1, shown->m_pFaces[1].TestFlag(RE_FLAG_SELECTED));
    EXPECT_EQ(1, shown->m_pFaces[2].TestFlag(RE_FLAG_SELECTED));
    EXPECT_FALSE(hidden->IsSelected());
    EXPECT_EQ(1, hidden->m_pFaces[0].TestFlag(RE_FLAG_SELECTED));
    EXPECT_EQ(0, hidden->m_pFaces[1].TestFlag(RE_FLAG_SELECTED));

    // Without per-element selection the toggle of the entity itself remains: it was off after the
    // first call and is on now.
    shown->m_dwFlag &= ~RE_FLAG_ELEMENT_SELECTION;
    manager.InvertSelection();
    EXPECT_TRUE(shown->IsSelected());
}

TEST_F(FeatureManagerTest, StoredEntitiesBindToTheirFeaturesAgain)
{
    ReMesh* mesh = NewMesh();
    auto* cloud = Add(new RePointCloud);
    manager.AddEntityFeature(mesh, nullptr, 0);
    manager.AddEntityFeature(cloud, nullptr, 0);
    // Copies, because ClearAll below removes the entities that hold the identifiers.
    const std::vector<BYTE> meshId = mesh->GetKestoraPersistID();
    const std::vector<BYTE> cloudId = cloud->GetKestoraPersistID();
    std::string error;
    // The rename makes stored name and feature name differ, so a binding by identifier can be told
    // from one by name. The cloud's feature is deleted to leave its identifier without a target.
    ASSERT_TRUE(host.RenameFeature(L"Mesh1", L"Front scan", &error)) << error;
    ASSERT_TRUE(host.SelectFeature(L"Point Cloud1", &error)) << error;
    ASSERT_TRUE(host.DeleteSelection(&error)) << error;

    // A stored model comes back as new entities.
    manager.ClearAll();
    EXPECT_TRUE(manager.m_TreeEntities.empty());
    EXPECT_EQ(0, model.m_Model.GetNumOfEntities());
    // The name counters survive ClearAll, so emptying the model doesn't start the numbering again.
    EXPECT_EQ(1, manager.GetMeshNameCounter());

    ReMesh* readMesh = NewMesh();
    readMesh->SetName(L"Mesh1");
    // Returns 1 when the identifier still leads to a feature. The entity then joins the tree and
    // takes the feature's current name in place of the outdated one it was read with.
    EXPECT_EQ(1, manager.AttachEntityByPersistID(readMesh, static_cast<long>(meshId.size()), meshId.data()));
    EXPECT_EQ(L"Front scan", readMesh->GetName());
    EXPECT_EQ(readMesh, manager.FindEntityByFeature(HostFeature(readMesh)));

    // Its feature was deleted meanwhile: nothing to bind to.
    auto* readCloud = Add(new RePointCloud);
    // Returns 0, and the entity stays out of the tree.
    EXPECT_EQ(0, manager.AttachEntityByPersistID(readCloud, static_cast<long>(cloudId.size()), cloudId.data()));
    EXPECT_EQ(1u, manager.m_TreeEntities.size());

    // Older streams bind by name; the entity keeps its name.
    manager.ClearAll();
    ReMesh* byName = NewMesh();
    byName->SetName(L"Front scan");
    manager.AttachEntityByName(byName, L"Front scan");
    ASSERT_EQ(1u, manager.m_TreeEntities.size());
    // Binding by name also stores the feature's identifier in the entity, so later binding can go
    // by identifier.
    EXPECT_EQ(meshId, byName->GetKestoraPersistID());
    auto* missing = Add(new RePointCloud);
    manager.AttachEntityByName(missing, L"Nowhere");
    EXPECT_EQ(1u, manager.m_TreeEntities.size());

    // The whole model at once.
    manager.ClearAll();
    ReMesh* again = NewMesh();
    // Carries the identifier but no matching name. AddModelFeatures has to find the existing
    // feature through it and bind to that, again taking over the feature's name.
    again->SetKestoraPersistID(meshId.data(), static_cast<int>(meshId.size()));
    manager.AddModelFeatures();
    EXPECT_EQ((std::vector<ReEntity*>{again}), manager.m_TreeEntities);
    EXPECT_EQ(L"Front scan", again->GetName());
}

TEST_F(FeatureManagerTest, MarkingASubMeshRenamesItIntoTheOtherFamily)
{
    ReMesh* mesh = NewMesh();
    manager.AddEntityFeature(mesh, nullptr, 0);
    ReSubMesh* sub = NewSubMesh(mesh);
    manager.AddEntityFeature(sub, mesh, 0);

    // Marking moves the sub-mesh into the other name family, with a new number from that family's
    // counter, and renames entity and feature together.
    manager.MarkSubMesh(sub);
    EXPECT_TRUE(sub->m_nMark & RE_SUBMESH_MARKED);
    EXPECT_EQ(L"Marked Sub-mesh1", sub->GetName());
    EXPECT_NE(nullptr, Info(L"Marked Sub-mesh1"));
    manager.UnmarkSubMesh(sub);
    EXPECT_FALSE(sub->m_nMark & RE_SUBMESH_MARKED);
    // Number 1 was used up by the first name and isn't given out again, so the way back leads to
    // 2.
    EXPECT_EQ(L"Sub-mesh2", sub->GetName());
    EXPECT_EQ(sub, model.m_ModelProperty.mgGetEntity(L"Sub-mesh2"));

    // Without a feature the mark stays as it is.
    ReSubMesh* loose = NewSubMesh(mesh);
    loose->SetName(L"Loose");
    // A mark without a feature to rename would let the flag and the name family disagree, so the
    // call leaves the flag alone.
    manager.MarkSubMesh(loose);
    EXPECT_FALSE(loose->m_nMark & RE_SUBMESH_MARKED);

    manager.RenameEntity(mesh, L"Housing");
    EXPECT_EQ(L"Housing", mesh->GetName());
    EXPECT_NE(nullptr, Info(L"Housing"));
}

TEST_F(FeatureManagerTest, SubMeshBatchReportsProgressUnderTheParent)
{
    ReMesh* mesh = NewMesh();
    manager.AddEntityFeature(mesh, nullptr, 0);
    std::vector<ReEntity*> subs;
    for (int i = 0; i < 4; ++i)
        subs.push_back(NewSubMesh(mesh, i == 2));
    // The third sub-mesh is marked and takes its name from the other counter, so the fourth one
    // becomes Sub-mesh3 and not Sub-mesh4.
    manager.AddSubMeshFeatures(subs, mesh);

    const std::wstring names[] = {L"Sub-mesh1", L"Sub-mesh2", L"Marked Sub-mesh1", L"Sub-mesh3"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(names[i], subs[i]->GetName());
        const kestora::FeatureInfo* info = Info(names[i]);
        ASSERT_NE(nullptr, info);
        EXPECT_EQ(L"Mesh1", info->parent);
        EXPECT_TRUE(subs[i]->HasKestoraPersistID());
    }
    EXPECT_EQ(5u, manager.m_TreeEntities.size());
    // One report after each of the four, in percent: 1 of 4 is 25, 4 of 4 is 100. The whole batch
    // shares a single progress display.
    EXPECT_EQ((std::vector<int>{25, 50, 75, 100}), g_progress);
    EXPECT_EQ(1, g_progressStarted);
    EXPECT_EQ(1, g_progressEnded);
}

TEST_F(FeatureManagerTest, NewMacroFeatureIsBareAndClearAllDropsHeldObjects)
{
    IKestoraFeature* bare = nullptr;
    // Made without an entity, so there is nothing to choose icons by. The tree and the counters
    // are not involved in what is checked here.
    manager.NewMacroFeature(&bare);
    ASSERT_NE(nullptr, bare);
    EXPECT_TRUE(static_cast<kestora::Feature*>(bare)->icons.empty());
    EXPECT_EQ(kTalvexMacroFeatureProgId, static_cast<kestora::Feature*>(bare)->progId);

    // The manager's own references go with ClearAll.
    manager.m_pFolderFeature = bare;
    manager.m_CreatedFeatures.push_back(bare);
    bare->AddRef();
    manager.m_nFolderCount = 3;
    manager.ClearAll();
    EXPECT_EQ(nullptr, manager.m_pFolderFeature);
    EXPECT_TRUE(manager.m_CreatedFeatures.empty());
    // The folder count is kept by ClearAll, like the name counters.
    EXPECT_EQ(3, manager.m_nFolderCount);
    EXPECT_GT(bare->Release(), 0u);  // the document still holds it

    // After the document went away the lists are emptied without releasing.
    manager.m_CreatedObjects.push_back(bare);
    manager.m_SnapshotFeatures.push_back(bare);
    // AddRef returns the new count, so one less is the count before the test took its own
    // reference. If ResetAll released anything, the Release at the end would return less than
    // this.
    const ULONG held = bare->AddRef() - 1;
    manager.ResetAll();
    EXPECT_TRUE(manager.m_CreatedObjects.empty());
    EXPECT_TRUE(manager.m_SnapshotFeatures.empty());
    EXPECT_EQ(held, bare->Release());
}

} // namespace
