// What every contract suite's fixture shares: the backend's test bed, made for each test, and the skip
// where the backend cannot run.
#pragma once

#include <gtest/gtest.h>

#include <memory>

namespace PlatformContract {

template <class TBed> class ContractTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TBed::Available()) {
            GTEST_SKIP() << "this backend cannot run here";
        }
        m_bed = std::make_unique<TBed>();
    }

    std::unique_ptr<TBed> m_bed;
};

} // namespace PlatformContract
