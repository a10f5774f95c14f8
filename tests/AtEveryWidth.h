#pragma once

#include "signal_path/VectorWidth.h"

#include <gtest/gtest.h>

#include <string>

// A fixture for tests that send audio through the chain once at every vector width that
// this processor runs: the width's name ends each test's name in the log (…/portable,
// …/avx2, …/avx512), so the log shows which widths ran. Instantiate with
// ZM5_AT_EVERY_WIDTH (Suite).
class AtEveryWidth : public testing::TestWithParam<SignalPath::VectorWidth>
{
protected:
    void SetUp() override
    {
        SignalPath::setActiveWidthForTests (GetParam());
    }

    void TearDown() override
    {
        SignalPath::setActiveWidthForTests (SignalPath::widthsOfThisProcessor().back());
    }
};

inline std::string widthName (const testing::TestParamInfo<SignalPath::VectorWidth>& info)
{
    return SignalPath::nameOf (info.param);
}

#define ZM5_AT_EVERY_WIDTH(Suite)                                                                                      \
    INSTANTIATE_TEST_SUITE_P (EveryWidth, Suite, testing::ValuesIn (SignalPath::widthsOfThisProcessor()), widthName)
