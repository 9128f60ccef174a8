#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "corvel/foundation/ChassisVelocity.hpp"
#include "corvel/hal/motor/IMotor.hpp"
#include "corvel/kinematics/IKinematics.hpp"
#include "corvel/kinematics/MotorCommands.hpp"

using corvel::foundation::ChassisVelocity;
using corvel::kinematics::IKinematics;
using corvel::kinematics::MotorCommands;

namespace {

// The interface is shared in binary form with modules built elsewhere, so the position of
// each virtual function is part of the contract. Under the Itanium C++ ABI a pointer to a
// virtual member function holds 1 + its byte offset in the virtual table.
template <typename Member>
std::ptrdiff_t vtableIndex(Member member) {
    struct {
        std::uintptr_t ptr;
        std::ptrdiff_t adjustment;
    } raw;
    static_assert(sizeof(Member) == sizeof(raw));
    std::memcpy(&raw, &member, sizeof(raw));
    return static_cast<std::ptrdiff_t>(raw.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// The destructor takes the first two entries (complete and deleting), so slot n of the
// interface is entry n + 1.
TEST(IKinematicsLayout, VirtualFunctionsKeepTheirSlots) {
    EXPECT_EQ(vtableIndex(&IKinematics::wheel_count), 1 + 1);
    EXPECT_EQ(vtableIndex(&IKinematics::apply_command), 2 + 1);
    EXPECT_EQ(vtableIndex(&IKinematics::estimate_state), 3 + 1);
    EXPECT_EQ(vtableIndex(&IKinematics::hard_stop), 4 + 1);
    EXPECT_EQ(vtableIndex(&IKinematics::supports_lateral_motion), 5 + 1);
    EXPECT_EQ(vtableIndex(&IKinematics::inverse_kinematics), 6 + 1);
    EXPECT_EQ(vtableIndex(&IKinematics::forward_kinematics), 7 + 1);
    EXPECT_EQ(vtableIndex(&IKinematics::motors), 8 + 1);
    EXPECT_EQ(vtableIndex(&IKinematics::set_max_wheel_speed), 9 + 1);
    EXPECT_EQ(vtableIndex(&IKinematics::apply_power_command), 10 + 1);
}

TEST(IKinematicsLayout, ObjectIsItsVirtualTablePointerAlone) {
    static_assert(std::is_polymorphic_v<IKinematics>);
    static_assert(sizeof(IKinematics) == sizeof(void*));
}

TEST(ValueTypes, KeepTheirShapes) {
    static_assert(std::is_trivially_copyable_v<ChassisVelocity>);
    static_assert(std::is_polymorphic_v<corvel::hal::motor::IMotor>);

    // Field order and kinds: a vector of 8-byte values, then one byte, then four bytes.
    MotorCommands commands{{1.0, 2.0}, true, 0.5F};
    static_assert(sizeof(decltype(commands.wheelSpeeds)::value_type) == 8);
    static_assert(sizeof(commands.saturated) == 1 && sizeof(commands.scale) == 4);

    MotorCommands moved(std::move(commands));
    EXPECT_TRUE(commands.wheelSpeeds.empty());
    EXPECT_EQ(moved.wheelSpeeds, (std::vector<double>{1.0, 2.0}));
    MotorCommands copied(moved);
    EXPECT_EQ(copied.wheelSpeeds, moved.wheelSpeeds);
    EXPECT_NE(copied.wheelSpeeds.data(), moved.wheelSpeeds.data());
    EXPECT_TRUE(copied.saturated);
    EXPECT_EQ(copied.scale, 0.5F);
}

}  // namespace
