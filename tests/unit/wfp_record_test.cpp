#include <gtest/gtest.h>

#include "tunnel/wfp_record.h"

namespace velmaro {
namespace {

const LeakBlockPlan kPlan{.device = "velmarovpn",
                          .endpointHost = "vpn.example",
                          .endpoints = {"192.0.2.7:51820"},
                          .dns4 = {"10.77.0.1"},
                          .addresses4 = {"10.77.0.2"},
                          .persist = true};
const WfpRecord kRecord{.provider = "6f1c3a52-90d4-4b8e-a1f7-2c5d8e9b0a13",
                        .sublayer = "c2e8b7d1-4a3f-4e96-b05c-7d1a9f3e8b24",
                        .filters = {"00112233-4455-6677-8899-aabbccddeeff"}};

TEST(WfpRecord, TheRecordIsThePlanWithTheEnginesKeysBesideIt) {
    const std::string text = leakBlockRecordText(kPlan, kRecord);
    auto plan = leakBlockFromJson(text);
    ASSERT_TRUE(plan) << plan.error().text;
    EXPECT_EQ(*plan, kPlan);
    auto wfp = wfpRecordOf(text);
    ASSERT_TRUE(wfp && *wfp);
    EXPECT_EQ(**wfp, kRecord);
}

TEST(WfpRecord, ARecordWithoutTheMemberHoldsNothingOfTheEngine) {
    auto wfp = wfpRecordOf(leakBlockToJson(kPlan));
    ASSERT_TRUE(wfp);
    EXPECT_FALSE(*wfp);
}

TEST(WfpRecord, AMalformedRecordIsAnErrorNotAnEmptyOne) {
    const std::string good = R"("provider": "6f1c3a52-90d4-4b8e-a1f7-2c5d8e9b0a13",
                                "sublayer": "c2e8b7d1-4a3f-4e96-b05c-7d1a9f3e8b24")";
    const std::vector<std::string> texts = {
        "",
        "[]",
        "{\"wfp\": ",
        R"({"wfp": []})",
        R"({"wfp": {)" + good + "}}",
        R"({"wfp": {)" + good + R"(, "filters": "00112233-4455-6677-8899-aabbccddeeff"}})",
        R"({"wfp": {)" + good + R"(, "filters": ["00112233-4455-6677-8899-aabbccddeefg"]}})",
        R"({"wfp": {)" + good + R"(, "filters": ["{00112233-4455-6677-8899-aabbccddeeff}"]}})",
        R"({"wfp": {)" + good + R"(, "filters": ["00112233-4455-6677-8899-AABBCCDDEEFF"]}})",
        R"({"wfp": {"provider": "", "sublayer": "", "filters": []}})",
    };
    for (const auto& t : texts) {
        auto r = wfpRecordOf(t);
        ASSERT_FALSE(r) << t;
        EXPECT_EQ(r.error().text, "relevé du pare-feu illisible");
    }
}

} // namespace
} // namespace velmaro
