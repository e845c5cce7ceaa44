// A GoogleTest fixture with one servlet program running for each test case.
// SetUp starts the fake engine and the program and waits for its daemon.
// TearDown ends the daemon with "Terminate" unless the test already ended
// it, then checks that the daemon, its pid file and its semaphore sets are
// gone.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ServletHarness.h"

class ServletFixture : public testing::Test {
protected:
    explicit ServletFixture(const std::string& program) : s(program) {}

    void SetUp() override;
    void TearDown() override;

    ServletHarness s;
};
