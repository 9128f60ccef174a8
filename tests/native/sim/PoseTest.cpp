#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "corvel/hal/sim/Pose.hpp"

using corvel::hal::sim::composePose;
using corvel::hal::sim::Pose;
using corvel::hal::sim::wrapAngle;

namespace {

constexpr float kPi = 3.1415927F;
constexpr float kTwoPi = 6.2831855F;

struct WrapCase {
    float angle;
    float expected;  // exact: the float result of the repeated additions
};

class WrapAngle : public testing::TestWithParam<WrapCase> {};

TEST_P(WrapAngle, RemovesWholeTurnsOneAtATime) {
    EXPECT_EQ(wrapAngle(GetParam().angle), GetParam().expected) << GetParam().angle;
}

INSTANTIATE_TEST_SUITE_P(
    Angles, WrapAngle,
    testing::Values(WrapCase{kPi, kPi}, WrapCase{-kPi, -kPi}, WrapCase{0.0F, 0.0F},
                    WrapCase{3.2F, 3.2F + -kTwoPi},                // about -3.08
                    WrapCase{7.0F, 7.0F + -kTwoPi},                // about 0.717
                    WrapCase{13.0F, (13.0F + -kTwoPi) + -kTwoPi},  // about 0.434
                    WrapCase{-4.0F, -4.0F + kTwoPi},               // about 2.283
                    WrapCase{-13.0F, (-13.0F + kTwoPi) + kTwoPi},  // about -0.434
                    // Many turns still go one at a time: 159 and 955 additions, rounding
                    // at each.
                    WrapCase{1000.0F, 0.97261333F}, WrapCase{-6000.0F, 0.45707607F}));

TEST(WrapAngleLimits, HugeAnglesEndQuicklyInRange) {
    for (float angle : {1.0e4F, -1.0e4F, 1.0e7F, -3.0e20F, std::numeric_limits<float>::max(),
                        -std::numeric_limits<float>::max()}) {
        const float wrapped = wrapAngle(angle);
        EXPECT_GE(wrapped, -kPi) << angle;
        EXPECT_LE(wrapped, kPi) << angle;
        // Still the same direction, where double arithmetic can still tell.
        if (std::fabs(angle) < 1e8F) {
            EXPECT_NEAR(std::remainder(static_cast<double>(angle) - wrapped, 2.0 * M_PI), 0.0, 1e-3)
                << angle;
        }
    }
}

TEST(WrapAngleLimits, NonFiniteAnglesGiveNaN) {
    for (float angle :
         {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
          std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_TRUE(std::isnan(wrapAngle(angle))) << angle;
    }
}

TEST(ComposePose, ForwardIsAlongTheHeadingAndPositiveYIsToTheLeft) {
    const Pose facingUp{10.0F, 20.0F, kPi / 2};
    const Pose forward = composePose(facingUp, 5.0F, 0.0F, 0.0F);
    EXPECT_NEAR(forward.x, 10.0F, 1e-5);
    EXPECT_NEAR(forward.y, 25.0F, 1e-5);
    EXPECT_EQ(forward.theta, kPi / 2);

    const Pose left = composePose(facingUp, 0.0F, 5.0F, 0.0F);
    EXPECT_NEAR(left.x, 5.0F, 1e-5);
    EXPECT_NEAR(left.y, 20.0F, 1e-5);
}

TEST(ComposePose, EvaluatesInTheWrittenOrderInFloat) {
    // (c * dx + x) - s * dy: any other grouping, or double arithmetic, rounds differently.
    EXPECT_EQ(composePose({10.0F, 20.0F, 1.5707964F}, 5.0F, 1.7F, 0.0F).x, 0x1.09999ap+3F);
}

TEST(ComposePose, TurnIsWrapped) {
    const Pose turned = composePose({0.0F, 0.0F, 3.1F}, 0.0F, 0.0F, 0.1F);
    EXPECT_EQ(turned.theta, (3.1F + 0.1F) + -kTwoPi);  // about -3.08
}

}  // namespace
