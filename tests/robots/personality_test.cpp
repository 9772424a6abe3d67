/*
 * Checks the robot roster, entry by entry, against the tables and data files its names must
 * resolve in. The first test goes by index, because number, personality and model class all follow
 * from an entry's position; the second looks up each named texture in freshly made folders.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "robots/personality.h"
#include "game/settings.h"
#include "sim/bike_model.h"
#include "world/world_fixture.h"

TEST(RobotRoster, NumbersPersonalitiesAndModels) {
    std::set<std::string> numbers;
    for (int k = 0; k < robot_roster_count; k++) {
        const RobotRosterEntry &e = robot_roster[k];
        EXPECT_EQ(std::string(e.number), std::to_string(20 + k));
        numbers.insert(e.number);
        // Position picks the personality in blocks of twenty: entry 45 carries number 65 and must
        // be "corvid", entry 60 starts "tamo".
        const char *wanted = k < 20 ? "corvid" : k < 40 ? "vesk" : k < 60 ? "corvid" : "tamo";
        EXPECT_STREQ(e.personality, wanted) << k;
        // The roster names the 250s by their old names, which the race reset
        // renames to this year's models.
        const char *model = e.model;
        // A model without a rename entry passes through unchanged and is looked up as it stands.
        for (const BikeModelRename &r : bike_model_renames)
            if (std::strcmp(r.old_name, model) == 0) model = r.new_name;
        const BikeModel *m = bike_model_find(model);
        ASSERT_NE(m, nullptr) << e.model;
        if (k < 20) EXPECT_STREQ(m->model_class, "125") << k;
        else EXPECT_STREQ(m->model_class, "250f") << k;
        if (k == 39 || k == 59) {
            EXPECT_STREQ(e.model, "yz250f_se(2006)");
        } else if (k >= 20) {
            EXPECT_TRUE(std::strstr("crf250 kx250f rmz250 yz250f", e.model)) << e.model;
        }
    }
    // The set drops repeats, so equal sizes mean no two robots share a number.
    EXPECT_EQ(numbers.size(), size_t(robot_roster_count));
    // Every roster personality is one of the table's by name.
    for (const RobotRosterEntry &e : robot_roster) {
        bool found = false;
        // The index stays below the count because strcmp cannot take the null that other indices
        // give.
        for (int i = 1; i < robot_personality_count; i++) found |= std::strcmp(robot_personality_name(i), e.personality) == 0;
        EXPECT_TRUE(found) << e.personality;
    }
    EXPECT_EQ(robot_personality_name(5), nullptr);
    EXPECT_EQ(robot_personality_name(-1), nullptr);
}

TEST(RobotRoster, EveryTextureIsInTheDefaultData) {
    world_fixture::fresh_folders(true);
    for (const RobotRosterEntry &e : robot_roster)
        for (const char *t : {e.gear_texture, e.helmet_texture, e.bike_texture, e.wheel_texture}) {
            // An entry may leave a texture null, and then there is no file to find.
            if (!t) continue;
            EXPECT_FALSE(world_fixture::read_data(t).empty()) << t;
        }
}
