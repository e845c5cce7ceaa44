/*
 * Carries out the fixture's per-test start and end; a daemon that never comes up stops the test
 * with the launcher's output shown.
 */
#include "ServletFixture.h"

#include "Files.h"

void ServletFixture::SetUp() {
    s.startEngine();
    s.startServlet();
    ASSERT_TRUE(s.waitDaemon()) << s.output();
}

void ServletFixture::TearDown() {
    if (s.daemon > 0 && Daemon::alive(s.daemon)) {
        EXPECT_EQ(s.terminate()["sysResultStatus"], "0");
    }
    EXPECT_TRUE(s.daemonGone());
    EXPECT_FALSE(Files::exists(s.pidPath()));
    EXPECT_TRUE(semaphoreSetsAre(0));
}
