#include <gtest/gtest.h>

#include "main/roles.h"

TEST(Smoke, Builds) { EXPECT_EQ(velmaro::decideRole({}, false), velmaro::Role::Interface); }
