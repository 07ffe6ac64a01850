#pragma once

#include "EngineTestSupport.h"
#include "TerrainPageSupport.h"

#include <gtest/gtest.h>

namespace TerrainTest {

// The engine with the GL render system and the generated terrain content, brought up once
// for a whole test suite.
class TerrainEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        environment = new EngineTest::EngineFixture(false);
        content = new TerrainContent();
    }
    static void TearDownTestSuite()
    {
        delete content;
        content = nullptr;
        delete environment;
        environment = nullptr;
    }

    static inline EngineTest::EngineFixture* environment = nullptr;
    static inline TerrainContent* content = nullptr;
};

} // namespace TerrainTest
