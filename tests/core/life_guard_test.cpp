// A guard learns that its device was destroyed, whichever class the guard and
// the destructor see the device through.
#include <gtest/gtest.h>

#include <qbxl2/chip_devices.h>

#include "core/life_guard.h"
#include "core/plain_driver.h"

namespace {

// A base before the chip layer: the driver base no longer starts the object.
struct Tag {
    virtual ~Tag() = default;
    long tag = 1;
};

template <class Chip>
class TaggedChip : public Tag, public Chip {
public:
    TaggedChip(char* name, CCANDevice* facade) : Chip(name, facade) {}
};

using TaggedDriver = qbx::test::PlainDriver<TaggedChip<CZelmorSJA1000CANDevice>>;

TEST(LifeGuard, GuardThroughTheDerivedClassIsMarkedByTheBaseDestructor) {
    auto* driver = new TaggedDriver("tagged0");
    // The layout a guard on an untyped address would get wrong.
    ASSERT_NE(static_cast<void*>(driver), static_cast<void*>(static_cast<CCANWin32Device*>(driver)));
    qbx::LifeGuard guard(driver);
    EXPECT_FALSE(guard.Gone());
    delete driver;
    EXPECT_TRUE(guard.Gone());
}

TEST(LifeGuard, OnlyTheGuardsOfTheDestroyedDeviceAreMarked) {
    auto* first = new TaggedDriver("tagged0");
    TaggedDriver second("tagged1");
    qbx::LifeGuard outer(first);
    qbx::LifeGuard inner(&second);
    delete first;
    EXPECT_TRUE(outer.Gone());
    EXPECT_FALSE(inner.Gone());
}

}  // namespace
