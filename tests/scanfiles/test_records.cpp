/*
 * These tests check how a model keeps scans, families, pins and views reachable by ID, GUID and
 * position at once. Scans enter through AddScan, which fills in missing IDs, GUIDs and families,
 * and later marks or removals must change the model's and the family's lists together. Errors are
 * observed as chains of sentences, outermost first, while duplicate keys only produce warnings.
 * Each test builds its own records, so the tests do not depend on each other's order.
 */
#include <gtest/gtest.h>

#include "ErrorCapture.h"
#include "records/Records.h"

namespace {
// The defaults, ID 0 and a null family GUID, mean "not given", so AddScan has to supply both. The
// raw object goes straight into a smart pointer, which owns it from then on.
CRefPtr<IScanRecord> NewScan(unsigned id = 0, const wchar_t* familyGuid = nullptr, bool attached = false)
{
    CRefPtr<IScanRecord> s(new CScanRecord());
    s->SetID(id);
    s->SetFamilyGUID(familyGuid);
    s->SetAttached(attached);
    return s;
}
}  // namespace

TEST(ModelRecord, IdsGuidsAndFamilies)
{
    CRefPtr<IModelRecord> m(new CModelRecord());
    // A missing ID becomes one more than the highest seen so far: a gets 1, b gets 2, c keeps 7, d
    // gets 8. The lower ID 3 given to e is kept as it is.
    CRefPtr<IScanRecord> a = NewScan(), b = NewScan(), c = NewScan(7), d = NewScan(), e = NewScan(3);
    for (auto* s : {&a, &b, &c, &d, &e})
        m->AddScan(*s);
    EXPECT_EQ(a->GetID(), 1u);
    EXPECT_EQ(b->GetID(), 2u);
    EXPECT_EQ(d->GetID(), 8u);
    EXPECT_EQ(e->GetID(), 3u);
    ASSERT_NE(a->GetGUID(), nullptr);
    EXPECT_STRNE(a->GetGUID(), b->GetGUID());
    // Each scan without a family GUID gets a family of its own.
    EXPECT_EQ(m->GetFamilyCount(0), 5);
    CRefPtr<IFamilyRecord> fa = m->GetFamilyWithGUID(a->GetFamilyGUID());
    ASSERT_TRUE(fa);
    EXPECT_EQ(fa->GetType(), 1);
    EXPECT_FALSE(fa->IsAttached());
    // Order within a family counts from 1, unlike the positions used by GetScanAtIndex, which
    // count from 0.
    EXPECT_EQ(a->GetFamilyOrder(), 1);

    // An equal family GUID puts both scans into one family, so s2 comes second there instead of
    // opening a new family.
    CRefPtr<IScanRecord> s1 = NewScan(0, L"shared"), s2 = NewScan(0, L"shared");
    m->AddScan(s1);
    m->AddScan(s2);
    EXPECT_EQ(s1->GetFamilyID(), s2->GetFamilyID());
    EXPECT_EQ(s2->GetFamilyOrder(), 2);
    EXPECT_STREQ(m->GetFamilyWithID(s1->GetFamilyID())->GetGUID(), L"shared");
    EXPECT_EQ(m->GetScanAtIndex(0, 0).Get(), a.Get());
}

TEST(ModelRecord, MarksMoveScansBetweenSets)
{
    CRefPtr<IModelRecord> m(new CModelRecord());
    CRefPtr<IScanRecord> s = NewScan(0, L"f");
    m->AddScan(s);
    CRefPtr<IFamilyRecord> f = m->GetFamilyWithGUID(L"f");
    // The argument selects a set: 0 covers all scans, 1 the attached ones and 2 the unattached
    // ones. The scan starts unattached, so it is counted in set 2 of both the model and its
    // family.
    EXPECT_EQ(m->GetScanCount(2), 1);
    EXPECT_EQ(f->GetScanCount(2), 1);
    // Marking has to set the scan's own flag and move it in the model's and the family's sets;
    // otherwise the counts would disagree with IsAttached.
    m->MarkScan(s->GetID(), 1);
    EXPECT_TRUE(s->IsAttached());
    EXPECT_EQ(m->GetScanCount(1), 1);
    EXPECT_EQ(m->GetScanCount(2), 0);
    EXPECT_EQ(f->GetScanCount(1), 1);
    // Mark 3 on a scan that is already attached leaves the attached count at 1.
    m->MarkScan(s->GetID(), 3);
    EXPECT_EQ(m->GetScanCount(1), 1);
    // Marking an unknown ID raises an error, while looking one up, as with 42 below, just returns
    // a null pointer. A lookup of ID 0 is an error too, since 0 is reserved for "no ID".
    auto unknown = ChainOf([&] { m->MarkScan(99, 3); });
    EXPECT_EQ(unknown.chain.back(), L"NULL Pointer in VALIDATE_POINTER_DRUMLIN");
    auto zero = ChainOf([&] { m->GetScanWithID(0); });
    ASSERT_EQ(zero.chain.size(), 2u);
    EXPECT_EQ(zero.chain[0], L"Tried to get the scan with ID 0 in method GetScanWithID()");
    EXPECT_EQ(zero.chain[1], L"A zero scan ID was passed to the model record.");
    EXPECT_TRUE(m->GetScanWithID(42).IsNull());
    EXPECT_TRUE(m->GetScanWithGUID(L"unknown").IsNull());
    EXPECT_TRUE(m->GetScanAtIndex(5, 0).IsNull());
    // The same position past the end gives null for set 0 but raises an error for set 1.
    EXPECT_FALSE(ChainOf([&] { m->GetScanAtIndex(5, 1); }).chain.empty());
}

TEST(ModelRecord, DuplicateIdsAndGuidsKeepTheIndexesInStep)
{
    // The capture has to exist before the scans are added, because the warnings are raised inside
    // AddScan.
    ErrorCapture capture;
    CRefPtr<IModelRecord> m(new CModelRecord());
    CRefPtr<IScanRecord> first = NewScan(4), second = NewScan(4), third = NewScan(9);
    third->SetGUID(L"same");
    CRefPtr<IScanRecord> fourth = NewScan(10);
    fourth->SetGUID(L"same");
    // The second scan clashes on ID 4 and the fourth on the GUID "same", which gives the two
    // warnings. Neither scan is rejected: the clash is resolved by giving distinct keys, so the
    // count reaches 4.
    for (auto* s : {&first, &second, &third, &fourth})
        m->AddScan(*s);
    ASSERT_EQ(capture.warnings.size(), 2u);
    EXPECT_EQ(capture.warnings[0].chain[0], L"Assumption (m_pScansByID->GetElement(uiScanID).IsNull()) failed.");
    EXPECT_EQ(capture.warnings[0].type, L"warning");
    EXPECT_EQ(capture.warnings[0].name, L"Unknown");
    // Both scans stay reachable under distinct ids and GUIDs.
    EXPECT_NE(first->GetID(), second->GetID());
    EXPECT_EQ(m->GetScanWithID(first->GetID()).Get(), first.Get());
    EXPECT_EQ(m->GetScanWithID(second->GetID()).Get(), second.Get());
    EXPECT_STRNE(third->GetGUID(), fourth->GetGUID());
    EXPECT_EQ(m->GetScanCount(0), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(m->GetScanAtIndex(i, 0).IsNull());
}

TEST(ModelRecord, RemovingScansFamiliesAndViews)
{
    CRefPtr<IModelRecord> m(new CModelRecord());
    // The IDs are added out of numeric order so that position and ID cannot be confused. Family
    // "f" holds 4, 5 and 6, and "g" holds only 9.
    CRefPtr<IScanRecord> s4 = NewScan(4, L"f"), s9 = NewScan(9, L"g"), s5 = NewScan(5, L"f"), s6 = NewScan(6, L"f");
    for (auto* s : {&s4, &s9, &s5, &s6})
        m->AddScan(*s);
    CRefPtr<IPinRecord> mine(new CPinRecord()), mate(new CPinRecord()), back(new CPinRecord());
    mine->SetID(4);
    // Pin 4 of scan 4 names pin 2 of scan 9 as its match. Removing scan 4 follows that link and
    // deletes pin 2, but it does not search other scans for links back.
    mine->SetMatchScanID(9);
    mine->SetMatchPinID(2);
    s4->GetPins()->AddPin(mine);
    mate->SetID(2);
    s9->GetPins()->AddPin(mate);
    back->SetID(3);
    back->SetMatchScanID(4);
    back->SetMatchPinID(4);
    s9->GetPins()->AddPin(back);

    m->RemoveScan(4);
    EXPECT_TRUE(s9->GetPins()->GetPin(2).IsNull());
    EXPECT_FALSE(s9->GetPins()->GetPin(3).IsNull());  // pins pointing at the removed scan stay
    EXPECT_EQ(m->GetScanAtIndex(0, 0).Get(), s9.Get());
    CRefPtr<IFamilyRecord> f = m->GetFamilyWithGUID(L"f");
    EXPECT_EQ(f->GetScanCount(0), 2);
    // Removing a family also removes its remaining scans, here 5 and 6, which leaves scan 9 and
    // its family "g".
    m->RemoveFamily(f->GetID());
    EXPECT_EQ(m->GetScanCount(0), 1);
    EXPECT_EQ(m->GetFamilyCount(0), 1);

    CRefPtr<IViewRecord> v1(new CViewRecord()), v2(new CViewRecord());
    // AddView returns the zero-based position, while the IDs handed out start at 1, so v2 is at
    // position 1 with ID 2.
    EXPECT_EQ(m->AddView(v1), 0);
    EXPECT_EQ(m->AddView(v2), 1);
    EXPECT_EQ(v2->GetID(), 2u);
    auto missing = ChainOf([&] { m->RemoveView(77); });
    EXPECT_EQ(missing.chain[0], L"Tried to remove view with ID 77 in method RemoveView()");
    EXPECT_EQ(missing.chain.back(), L"NULL Pointer in VALIDATE_POINTER_DRUMLIN");
    m->RemoveView(1);
    EXPECT_EQ(m->GetViewAtIndex(0).Get(), v2.Get());
}

TEST(PositionAndPins, JointPointsPinIdsAndColours)
{
    CRefPtr<IPositionRecord> p(new CPositionRecord());
    // Starting from 1 shows that an unset joint point really writes zeros into the outputs.
    float x = 1, y = 1, z = 1;
    p->GetJointPoint(2, &x, &y, &z);
    EXPECT_EQ(x + y + z, 0.0f);
    EXPECT_EQ(p->GetPrecision(), 1000.0);
    p->SetJointPoint(2, 4, 5, 6);
    p->GetJointPoint(2, &x, &y, &z);
    EXPECT_EQ(z, 6.0f);
    // Valid point numbers are 1 and 2, so 0 and 3 are the nearest values on either side.
    for (unsigned bad : {0u, 3u}) {
        auto chain = ChainOf([&] { p->SetJointPoint(bad, 0, 0, 0); });
        ASSERT_EQ(chain.chain.size(), 2u);
        EXPECT_EQ(chain.classes[0], L"CPositionRecordError");
        EXPECT_EQ(chain.chain[1], L"Assumption (( uiWhichPoint > 0 ) && ( uiWhichPoint <= MAX_JOINT_SIZE )) failed.");
    }

    CRefPtr<IPinCollectionRecord> pins(new CPinCollectionRecord());
    CRefPtr<IPinRecord> a(new CPinRecord()), b(new CPinRecord()), ten(new CPinRecord()), next(new CPinRecord()),
        again(new CPinRecord());
    b->SetGUID(L"own");
    ten->SetID(10);
    again->SetID(10);
    // AddPin returns the pin's ID. Adding a second pin with ID 10 replaces the first, so the IDs
    // left at the end are 1, 2, 10, 11, 12 and 2147483647, six pins in all.
    EXPECT_EQ(pins->AddPin(a), 1);
    EXPECT_EQ(pins->AddPin(b), 2);
    EXPECT_EQ(pins->AddPin(ten), 10);
    EXPECT_EQ(pins->AddPin(next), 11);
    EXPECT_EQ(pins->AddPin(again), 10);
    CRefPtr<IPinRecord> top(new CPinRecord()), after(new CPinRecord());
    top->SetID(2147483647);
    EXPECT_EQ(pins->AddPin(top), 2147483647);  // the largest id does not overflow the next id
    EXPECT_EQ(pins->AddPin(after), 12);
    EXPECT_EQ(pins->GetPinCount(), 6);
    EXPECT_EQ(pins->GetPin(10).Get(), again.Get());
    EXPECT_NE(a->GetGUID(), nullptr);
    EXPECT_STREQ(b->GetGUID(), L"own");
    pins->RemovePin(99);
    EXPECT_EQ(pins->GetPinCount(), 6);
    EXPECT_TRUE(pins->GetPinAtIndex(6).IsNull());

    // Colour names match whatever their case, and an unrecognised name gives 0. In the other
    // direction both 0 and 10 lie outside the named colours and give "unknown".
    EXPECT_EQ(PinColorFromText(L"DarkBlue"), 9);
    EXPECT_EQ(PinColorFromText(L"CYAN"), 6);
    EXPECT_EQ(PinColorFromText(L"teal"), 0);
    CText name;
    PinColorToText(0, name);
    EXPECT_STREQ(name.GetText(), L"unknown");
    PinColorToText(10, name);
    EXPECT_STREQ(name.GetText(), L"unknown");
}

TEST(Records, NewRecordsStartEmpty)
{
    CRefPtr<IScanRecord> s(new CScanRecord());
    EXPECT_EQ(s->GetGUID(), nullptr);
    EXPECT_EQ(s->GetFileName(), nullptr);
    EXPECT_EQ(s->GetKind(), 1);
    // A new scan already owns its position and texture records, so callers can use them without
    // creating them, whereas its texts stay null until set.
    EXPECT_FALSE(s->GetPosition().IsNull());
    EXPECT_FALSE(s->GetTexture().IsNull());
    CRefPtr<IFamilyRecord> f(new CFamilyRecord());
    EXPECT_EQ(f->GetType(), 1);
    EXPECT_EQ(f->GetThumbnail(), nullptr);
    CRefPtr<IModelRecord> m(new CModelRecord());
    EXPECT_EQ(m->GetName(), nullptr);
    EXPECT_EQ(m->GetViewCount(), 0);
}
