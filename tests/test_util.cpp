#include <gtest/gtest.h>
#include "brivalex.h"
TEST(Crc, CheckValue) { uint16_t c = 0; for (const char* p = "123456789"; *p; ++p) c = crcu8(static_cast<uint8_t>(*p), c); EXPECT_EQ(c, 0xbb3d); }
