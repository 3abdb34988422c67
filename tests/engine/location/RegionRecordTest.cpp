// Region records: defaults, identifiers and descriptions, validation with its messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "engine/app/KXRegion.h"
#include "engine/config/KXSerialize.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/Beacon.h"
#include "platform/ui/BeaconRegion.h"
#include "platform/ui/CircularRegion.h"
#include "support/ConsoleLogCapture.h"

using kx::KXRegion;
using kx::Ref;
using kx::Value;

namespace {

Ref<KXRegion> geofence(double lat, double lon, double radius) {
    auto r = std::make_shared<KXRegion>();
    r->uid_ = "door";
    r->type_ = 1;
    r->latitude_ = lat;
    r->longitude_ = lon;
    r->radius_ = radius;
    return r;
}

Ref<KXRegion> beacon(std::string uuid, int major = -1, int minor = -1) {
    auto r = std::make_shared<KXRegion>();
    r->uid_ = "shop";
    r->type_ = 2;
    r->uuid_ = std::move(uuid);
    r->majorId_ = major;
    r->minorId_ = minor;
    return r;
}

}  // namespace

TEST(KXRegion, IdentifiersAndDescriptions) {
    auto door = geofence(52, 4, 200);
    door->configId_ = "shop";
    EXPECT_EQ(door->getRegisteredId(), "shop-#-door");
    EXPECT_EQ(KXRegion::regionDescription(Value(door)), "shop/door");
    door->configId_.reset();
    EXPECT_EQ(door->getRegisteredId(), "[nil]-#-door");
    EXPECT_EQ(KXRegion::regionDescription(Value(door)), "[unknown]/door");

    struct Case {
        const char* identifier;
        const char* description;
        const char* configId;
        const char* uid;
    } cases[] = {
        {"shop-#-door", "shop/door", "shop", "door"},
        {"plain", "plain", "", ""},
        {"a-#-b-#-c", "a-#-b-#-c", "", ""},
        {"-#-", "/", "", ""},
    };
    for (const Case& c : cases) {
        auto platformRegion = std::make_shared<plat::CircularRegion>(plat::Coordinate2D{}, 100, c.identifier);
        EXPECT_EQ(KXRegion::regionDescription(Value(platformRegion)), c.description) << c.identifier;
        EXPECT_EQ(KXRegion::regionDescription(Value(c.identifier)), c.description) << c.identifier;
        EXPECT_EQ(KXRegion::configIdFromRegion(Value(platformRegion)), c.configId) << c.identifier;
        EXPECT_EQ(KXRegion::uidFromRegion(Value(platformRegion)), c.uid) << c.identifier;
    }
    EXPECT_EQ(KXRegion::regionDescription(Value(42)), "[unknown]");
    EXPECT_EQ(KXRegion::uidFromRegion(Value()), "");
}

TEST(KXRegion, DefaultsDetailsAndTheStoredForm) {
    KXRegion fresh;
    EXPECT_EQ(fresh.majorId_, -1);
    EXPECT_EQ(fresh.minorId_, -1);
    EXPECT_EQ(fresh.approachBeaconProximity_, "immediate");
    EXPECT_EQ(fresh.retreatBeaconCoolDown_, "60");
    EXPECT_EQ(fresh.dwellThreshold_, 3u);

    auto shop = beacon("e2c56db5-dffb-48d2-b060-d0f5a71096e0", 5, -1);
    EXPECT_EQ(KXRegion::beaconRegionDetail(*shop), "shop/5/any");
    EXPECT_EQ(KXRegion::regionDetail(*shop), "shop/5/any");
    EXPECT_EQ(KXRegion::regionDetail(*geofence(52.5, 4.25, 150)), "door/52.5/4.25/150");
    // Each number in its shortest decimal: never 99.90000000000001 for 99.9.
    EXPECT_EQ(KXRegion::regionDetail(*geofence(0.1 + 0.2, -4.1, 99.9)), "door/0.30000000000000004/-4.1/99.9");
    KXRegion untyped;
    EXPECT_EQ(KXRegion::regionDetail(untyped), "[unknown region type]");

    auto platformRegion = std::make_shared<plat::BeaconRegion>("E2C56DB5-DFFB-48D2-B060-D0F5A71096E0", 5,
                                                               std::nullopt, "mall-#-shop");
    auto heard = std::make_shared<plat::Beacon>("E2C56DB5-DFFB-48D2-B060-D0F5A71096E0", 5, 12,
                                                plat::Proximity::Near, 1.5);
    EXPECT_EQ(KXRegion::beaconDetailInRegion(heard, platformRegion), "shop/5/12");
    EXPECT_EQ(KXRegion::beaconDetailInRegion(nullptr, platformRegion), "shop/[unknown]/[unknown]");

    // Run-time state is not stored; everything else survives the stored form.
    shop->state_ = 1;
    shop->setEnteredOnce("yes");
    Value back = kx::KXSerialize::objectFromData(*kx::KXSerialize::dataFromObject(Value(shop)));
    auto copy = back.as<KXRegion>();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->state_, 0);
    EXPECT_EQ(copy->enteredOnceString(), "");
    EXPECT_TRUE(copy->isEqualToRegion(*shop));
    EXPECT_TRUE(copy->isEqual(*shop));
    copy->majorId_ = 6;
    EXPECT_FALSE(copy->isEqual(*shop));
}

TEST(KXRegion, Validation) {
    struct Case {
        Ref<KXRegion> region;
        bool valid;
        const char* message;  // logged when invalid
    } cases[] = {
        {beacon("E2C56DB5DFFB48D2B060D0F5A71096E0"), true, ""},
        {beacon("e2c56db5-dffb-48d2-b060-d0f5a71096e0", 65535, -1), true, ""},
        {beacon("E2C56DB5DFFB48D2B060D0F5A71096E"), false, "Invalid uuid string for beacon: "},
        {beacon("E2C56DB5-DFFB-48D2-B060-D0F5A71096EG"), false, "Invalid uuid string for beacon: "},
        {beacon("E2C56DB5DFFB48D2B060D0F5A71096E0", -2), false, "Invalid majorId for beacon"},
        {beacon("E2C56DB5DFFB48D2B060D0F5A71096E0", 1, 65536), false, "Invalid minorId for beacon"},
        {geofence(90, -180, 100), true, ""},
        {geofence(0, 180, 7000), true, ""},
        {geofence(0, 0, 99.9), false, "Invalid radius for geofence (100m <= radius <= 7000m): 99.9"},
        {geofence(0, 0, 7000.1), false, "Invalid radius for geofence"},
        {geofence(-90.5, 0, 200), false, "Invalid latitude for geofence (-90 <= latitude <= 90): -90.5"},
        {geofence(0, 181, 200), false, "Invalid longitude for geofence"},
        {geofence(0, std::nan(""), 200), false, "Invalid longitude for geofence"},
        {std::make_shared<KXRegion>(), false, "Region must specify a type"},
    };
    for (const Case& c : cases) {
        log_test::ConsoleLogCapture log;
        EXPECT_EQ(c.region->isValid(), c.valid) << c.message;
        if (c.valid) {
            EXPECT_EQ(log.count("Region is not valid"), 0);
        } else {
            EXPECT_EQ(log.count(c.message), 1) << c.message;
            EXPECT_EQ(log.count("Region is not valid: "), 1) << c.message;
        }
    }

    // Every failed check is logged before the summary; geofence fields of a beacon are not looked at.
    log_test::ConsoleLogCapture log;
    auto bad = geofence(100, 0, 50);
    bad->uid_.reset();
    EXPECT_FALSE(bad->isValid());
    EXPECT_EQ(log.count("Region uid must have a value"), 1);
    EXPECT_EQ(log.count("Invalid latitude"), 1);
    EXPECT_EQ(log.count("Invalid radius"), 1);
    EXPECT_EQ(log.count("Region is not valid: [unknown]/[unknown]"), 1);
    auto shop = beacon("E2C56DB5DFFB48D2B060D0F5A71096E0");
    shop->radius_ = 1;
    EXPECT_TRUE(shop->isValid());
    // The stored uuid is never rewritten.
    EXPECT_EQ(shop->uuid_, "E2C56DB5DFFB48D2B060D0F5A71096E0");
}

// A region read from a configuration whose number is no number, or one its field cannot hold,
// is refused with a warning naming the field and the value as given, instead of being watched
// at a value the configuration never gave (a word as 0, a too-wide beacon number wrapped). A
// stored copy of the configuration keeps the region refused.
TEST(KXRegion, ConfiguredNumbersThatAreNoNumbersOrDoNotFitRefuseTheRegion) {
    auto geofenceFields = [] {
        return kx::Dictionary::of({{"KXClass", "KXRegion"}, {"uid", "door"}, {"type", 1}, {"latitude", 52},
                                   {"longitude", 4}, {"radius", 200}});
    };
    auto beaconFields = [] {
        return kx::Dictionary::of(
            {{"KXClass", "KXRegion"}, {"uid", "shop"}, {"type", 2}, {"uuid", "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0"}});
    };
    struct Case {
        const char* label;
        Ref<kx::Dictionary> fields;
        const char* key;
        Value value;
        const char* warning;  // null: the region is valid
        bool storedCopyRefused;
    };
    const Case cases[] = {
        {"latitude as a word", geofenceFields(), "latitude", Value("north"),
         "Invalid latitude for region (not a number it can hold): north", true},
        {"radius as a list", geofenceFields(), "radius", Value(kx::Array::of({200})),
         "Invalid radius for region (not a number it can hold): ", true},
        {"majorId too wide for its field", beaconFields(), "majorId", Value(std::int64_t{4294967303}),
         "Invalid majorId for region (not a number it can hold): 4294967303", true},
        {"minorId with a fraction", beaconFields(), "minorId", Value(7.5),
         "Invalid minorId for region (not a number it can hold): 7.5", true},
        {"type that would wrap to a geofence", geofenceFields(), "type", Value(std::int64_t{4294967297}),
         "Invalid type for region (not a number it can hold): 4294967297", true},
        {"dwell threshold below zero", beaconFields(), "dwellThreshold", Value(-1),
         "Invalid dwellThreshold for region (not a number it can hold): -1", false},
        {"cool-down that is no number", beaconFields(), "approachBeaconCoolDown", Value("soon"),
         "Invalid approachBeaconCoolDown for beacon (a number of seconds): soon", true},
        {"latitude as the text of a number", geofenceFields(), "latitude", Value(" 52.5 "), nullptr, false},
        {"cool-down in seconds", beaconFields(), "retreatBeaconCoolDown", Value("30"), nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        log_test::ConsoleLogCapture log;
        Ref<kx::Dictionary> fields = c.fields->mutableCopy();
        fields->setObjectForKey(c.value, Value(c.key));
        auto region = kx::KXSerialize::objectFromPropertyList(Value(fields)).as<KXRegion>();
        ASSERT_TRUE(region);
        EXPECT_EQ(region->isValid(), c.warning == nullptr);
        if (!c.warning) {
            EXPECT_EQ(log.count("Region is not valid"), 0);
            continue;
        }
        EXPECT_EQ(log.count(c.warning), 1);
        EXPECT_EQ(log.count("Region is not valid: "), 1);
        if (!c.storedCopyRefused) continue;
        Value copy = kx::KXSerialize::objectFromData(*kx::KXSerialize::dataFromObject(Value(region)));
        ASSERT_TRUE(copy.as<KXRegion>());
        EXPECT_FALSE(copy.as<KXRegion>()->isValid()) << "the stored copy";
    }
    Ref<kx::Dictionary> wide = beaconFields()->mutableCopy();
    wide->setObjectForKey(Value(std::int64_t{4294967303}), Value("majorId"));
    EXPECT_NE(kx::KXSerialize::objectFromPropertyList(Value(wide)).as<KXRegion>()->majorId_, 7) << "never wrapped";
}
