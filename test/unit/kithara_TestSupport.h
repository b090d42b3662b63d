// A driver session of the simulated real-time runtime for one test: the configuration is
// reset before, and after the test every object is gone and every thread joined.
#pragma once

#include "KsSim.h"
#include "ks.h"

#include <gtest/gtest.h>

class KitharaSession : public testing::Test {
protected:
    void SetUp() override
    {
        KsSim::resetConfiguration();
        KsSim::clearFailures();
        configure();
        ASSERT_EQ(KS_openDriver(), KS_OK);
    }

    void TearDown() override
    {
        while (KsSim::driverOpenCount() > 0) {
            kernelCloseDriver();
        }
        EXPECT_EQ(KsSim::objectCount(), 0u);
        EXPECT_EQ(KsSim::threadCount(), 0u);
        KsSim::resetConfiguration();
        KsSim::clearFailures();
    }

    // Configuration before the driver opens.
    virtual void configure() {}
};
