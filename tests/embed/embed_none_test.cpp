/*
 * Checks that file and folder lookups, the empty name included, find nothing in a program without
 * embedded files.
 */
#include <gtest/gtest.h>

#include "core/embed/embed.h"

TEST(EmbedNone, ProgramWithoutFilesFindsNothing) {
    EXPECT_FALSE(nolt::embedded::file("payload/NoltCS.exe").has_value());
    EXPECT_FALSE(nolt::embedded::file("").has_value());
    EXPECT_FALSE(nolt::embedded::list("").has_value());
    EXPECT_FALSE(nolt::embedded::list("ui").has_value());
}
