/*
 * Assignment and tolerant equality for marker points. Equality ignores the flag word, so a checked
 * and an unchecked marker at one place can be equal.
 */
#include "common/utFlag.h"

#include <cmath>

utFlag_c& utFlag_c::operator=(const utFlag_c& other)
{
    if (this != &other) {
        RePoint<double>::operator=(other);
        m_FlagType = other.m_FlagType;
    }
    return *this;
}

bool utFlag_c::operator==(const utFlag_c& other) const
{
    const double tolerance = static_cast<double>(1e-6f);
    for (int i = 0; i < 3; ++i)
        if (std::fabs((*this)[i] - other[i]) >= tolerance)
            return false;
    return m_FlagType == other.m_FlagType;
}
