#pragma once
// The end-to-end tests' base: each test on a desktop of its own (Xvfb, openbox, xcompmgr, trayer),
// skipped while the launcher is not part of the build. The desktop is a base member, so it goes after
// everything a test's fixture started on it.
#include <gtest/gtest.h>

#include <memory>

#include "tests/e2e/E2eSupport.h"

namespace e2e {

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!VORN_LAUNCHER_BUILT) GTEST_SKIP() << "the launcher program is not part of the build yet";
        desktop_ = std::make_unique<Desktop>();
        ASSERT_TRUE(desktop_->ok()) << desktop_->reason();
    }
    std::unique_ptr<Desktop> desktop_;
};

}  // namespace e2e
