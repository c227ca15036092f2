#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/shelf/TestShelf.hpp"

namespace korvan::test {

// A fixture whose suite shares one test shelf: starting the shelf process costs far more than
// resetting it, so a suite starts it once and each test resets what it changed.
class SharedShelfTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { shelf_ = std::make_unique<TestShelf>(); }
    static void TearDownTestSuite() { shelf_.reset(); }

    static TestShelf& shelf() { return *shelf_; }

  private:
    static inline std::unique_ptr<TestShelf> shelf_;
};

}  // namespace korvan::test
