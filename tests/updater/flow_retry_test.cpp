// A copy into the root tried again while the destination is blocked, on a
// retry policy whose pauses release the blocker.
#include <gtest/gtest.h>

#include <string>

#include "tests/updater/flow_fixture.h"

namespace nolt::updater {
namespace {

TEST_F(UpdaterFlow, CopyRetriesWhileTheDestinationIsBlocked) {
    archives.write("source.txt", "fresh");
    struct Case {
        int freeAfter;  // pauses until the destination is free (0: never)
        bool copied;
        int pauses;
    };
    for (const Case c : {Case{3, true, 3}, Case{15, false, 15}, Case{0, false, 15}}) {
        SCOPED_TRACE(c.freeAfter);
        Blocker blocker(root, "target.txt");
        RetryPolicy policy;
        int pauses = 0;
        policy.sleep = [&](std::int64_t ms) {
            EXPECT_EQ(ms, 200);
            if (++pauses == c.freeAfter) blocker.release();
        };
        auto copied = copyFileRetry(archives.at("source.txt"), root.at("target.txt"), policy);
        EXPECT_EQ(copied.has_value(), c.copied);
        EXPECT_EQ(pauses, c.pauses);
        if (c.copied) {
            EXPECT_EQ(root.read("target.txt"), "fresh");
        }
        blocker.release();
        (void)fs::removeAll(root.at("target.txt"));
    }
}

}  // namespace
}  // namespace nolt::updater
