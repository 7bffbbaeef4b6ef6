// Marker points shown by the view renderer (origin marker, plane handles).
#pragma once

#include "kernel/RePoint.h"

enum utFlagType_e : std::int32_t {
    UT_FLAG_ORIGIN = 1,
    UT_FLAG_DEFAULT = 2,
    UT_FLAG_HANDLE = 3,
};

class utFlag_c : public RePoint<double> {
public:
    // At the origin with the default point colour, kind UT_FLAG_DEFAULT.
    utFlag_c() = default;
    utFlag_c(const RePoint<double>& point, utFlagType_e kind) : RePoint<double>(point), m_FlagType(kind) {}
    utFlag_c(const utFlag_c& other) = default;
    utFlag_c& operator=(const utFlag_c& other);
    ~utFlag_c() override = default;

    utFlag_c* Clone() const override { return new utFlag_c(*this); }

    // Same kind, and x, y and z each closer than 1e-6 (taken in single precision).
    bool operator==(const utFlag_c& other) const;
    bool operator!=(const utFlag_c& other) const { return !(*this == other); }

    void SetFlagType(utFlagType_e kind) { m_FlagType = kind; }
    utFlagType_e GetFlagType() const { return m_FlagType; }
    // The checked state is the flag-word bit 0x100.
    void SetChecked(int on) { SetFlag(RE_FLAG_CHECKED, on); }
    int IsChecked() const { return TestFlag(RE_FLAG_CHECKED); }

    utFlagType_e m_FlagType = UT_FLAG_DEFAULT;
};
