#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "io/ioFileBuffer.h"

namespace {

// The float reader's short cut must give exactly what the general reader
// gives: the same bits and the same cursor, on every kind of text.
void ExpectSameAsGeneralReader(const std::string& text)
{
    ioTextScan fast(text.data(), text.data() + text.size());
    ioTextScan general(text.data(), text.data() + text.size());
    float a = 1.5f, b = 1.5f;
    const bool okFast = ioReadFloat(fast, a);
    const bool okGeneral = general.ReadReal(b);
    ASSERT_EQ(okFast, okGeneral) << text;
    EXPECT_EQ(fast.Pos(), general.Pos()) << text;
    if (okGeneral) {
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << text << ": " << a << " vs " << b;
    }
}

TEST(TextNumbers, FloatShortCutMatchesGeneralReader)
{
    const char* fixed[] = {"0", "-0", "-0.000000", "  12.5 x", "16777217", "16777219", "33554435",
                           "0.1", "1.", ".5", "+3", "-+3", "1e5", "2.5E-3", "nan", "-inf", "12345678901234567890",
                           "9007199254740993", "9007199254740992.0", "0.0000000000000000000001", "1.00000000000000000000001",
                           "000000000000000000000012", "3.4028236e38", "7-", "-", "", "5\n", "1.5.5", "0x10",
                           "0.30000001192092896", "8388608.5", "8388609.5", "4194304.25", "4194304.75",
                           // The double nearest to these lies halfway between two floats; the
                           // decimals do not.
                           "0.7176917493343353", "0.6479820907115936", "-0.5262115895748138"};
    for (const char* t : fixed) ExpectSameAsGeneralReader(t);

    // Random plain decimals of every length, and floats printed with a
    // few digits, as scanners write them.
    std::mt19937_64 rng(11);
    for (int i = 0; i < 200000; ++i) {
        std::string t;
        if (rng() % 2) t += '-';
        const int whole = int(rng() % 12), frac = int(rng() % 12);
        for (int k = 0; k <= whole; ++k) t += char('0' + rng() % 10);
        if (frac > 0) {
            t += '.';
            for (int k = 0; k < frac; ++k) t += char('0' + rng() % 10);
        }
        t += (rng() % 4 == 0) ? "\r\n" : " ";
        ExpectSameAsGeneralReader(t);
        if (HasFailure()) return;
    }
    for (int i = 0; i < 100000; ++i) {
        const float f = std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(rng);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", int(rng() % 10), double(f));
        ExpectSameAsGeneralReader(buf);
        if (HasFailure()) return;
    }
}

}  // namespace
