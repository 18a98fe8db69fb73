/*
 * Pins the DOS version that DosVersion reports: 7.10, in two fields.
 */
#include "dos/dos.h"

#include <gtest/gtest.h>

namespace zandrel::dos {
namespace {

TEST(DosVersionTest, ReportsSevenTen) {
  Version v = DosVersion();
  EXPECT_EQ(v.major, 7);
  EXPECT_EQ(v.minor, 10);
}

}  // namespace
}  // namespace zandrel::dos
