#include "logging/App_MultiSampler.h"

#include <gtest/gtest.h>

TEST(TMultiSampler, DefinitionSlotsFillFromTheFirstFreeOne) {
    TMultiSampler sampler(-1, nullptr);
    for (std::int32_t i = 0; i < sampler.DefinitionCount(); ++i)
        EXPECT_EQ(sampler.BaseAddDefinition(std::make_unique<TLogDefinition>("log" + std::to_string(i))), i);
    EXPECT_EQ(sampler.GetFreeDefinitionIndex(), sampler.DefinitionCount());
    EXPECT_EQ(sampler.BaseAddDefinition(std::make_unique<TLogDefinition>("one too many")), -1);

    sampler.BaseRemoveDefinition(3);
    EXPECT_EQ(sampler.GetLogDefinition(3), nullptr);
    EXPECT_EQ(sampler.GetFreeDefinitionIndex(), 3);
    EXPECT_EQ(sampler.BaseAddDefinition(std::make_unique<TLogDefinition>("again")), 3);
    EXPECT_EQ(sampler.GetLogDefinition(3)->GetFileName(), "again");

    for (std::int32_t index : {-1, sampler.DefinitionCount()}) {
        EXPECT_EQ(sampler.GetLogDefinition(index), nullptr);
        sampler.BaseSetEnabled(index, true);
        sampler.BaseRemoveDefinition(index);
    }
    EXPECT_FALSE(sampler.IsLogEnabled());
}

TEST(TMultiSampler, LoggingIsActiveWhileAnyDefinitionWrites) {
    TMultiSampler sampler(-1, nullptr);
    EXPECT_FALSE(sampler.IsLogEnabled());
    const std::int32_t first = sampler.BaseAddDefinition(std::make_unique<TLogDefinition>("a"));
    const std::int32_t second = sampler.BaseAddDefinition(std::make_unique<TLogDefinition>("b"));
    sampler.BaseSetEnabled(first, true);
    sampler.BaseSetEnabled(second, true);
    sampler.BaseSetEnabled(first, false);
    EXPECT_TRUE(sampler.IsLogEnabled());
    sampler.BaseRemoveDefinition(second);
    EXPECT_FALSE(sampler.IsLogEnabled());
}
