// The rider information text both ways: built from the settings in its
// long or short form, and split from the wire into a slot's tables with
// every name checked.
#include <cstring>
#include <string>

#include "net/net_fixture.h"

namespace {

NetRiderSettings given;
void given_settings(NetRiderSettings *out) { *out = given; }

TEST(NetRiderInfo, FormatsTheLongFormOrTheShortOneWhenItWouldNotFit) {
    NetGameHooks saved = net_game_hooks;
    net_game_hooks.rider_settings = given_settings;
    given = {"cr125", "@rider_body-alt1.png", nullptr, "@wheels-x.png", nullptr, "7", "Bo"};
    char buffer[982];
    size_t n = net_format_rider_info(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n), "cr125|@rider_body-alt1.png||@wheels-x.png|\n7\nBo");
    // The long form is 47 characters: it fits a buffer of 48, and a buffer
    // of 47 takes the short form.
    char fits[48];
    n = net_format_rider_info(fits, sizeof fits);
    EXPECT_EQ(n, 47u);
    char small[47];
    n = net_format_rider_info(small, sizeof small);
    EXPECT_EQ(std::string(small, n), "cr125\n7\nBo");
    char tiny[6];
    n = net_format_rider_info(tiny, sizeof tiny);
    EXPECT_EQ(n, 5u);  // cut, never over the buffer
    net_game_hooks = saved;
}

struct NetRiderParse : RaceWorld {
    void SetUp() override {
        RaceWorld::SetUp();
        net_rider_tables_clear();
    }
    void parse(int slot, const std::string &t) {
        net_parse_rider_info(slot, reinterpret_cast<const uint8_t *>(t.data()), t.size());
    }
    static std::string or_none(const char *s) { return s ? s : "(none)"; }
};

TEST_F(NetRiderParse, SplitsFieldsAndChecksEveryName) {
    struct Case {
        const char *text;
        const char *model, *gear, *bike, *wheel, *helmet, *number, *name;
    };
    const Case cases[] = {
        {"cr125|@rider_body-alt1.png|@cr125-alt1.png||@rider_head.png\n7\nBo", "cr125", "@rider_body-alt1.png",
         "@cr125-alt1.png", "(none)", "@rider_head.png", "7", "Bo"},
        // A sixth field is ignored; a number is at most 3 characters; the
        // name ends at the next line end.
        {"kx125|||||extra\n12345\nAnna\nmore", "kx125", "(none)", "(none)", "(none)", "(none)", "123", "Anna"},
        // Plain paths, paths out of the data folders and missing files are
        // refused: the default skin.
        {"cr125|/etc/passwd|@../../secret.png|rider_body.png|@no_such_skin.png\n1\nC", "cr125", "(none)",
         "(none)", "(none)", "(none)", "1", "C"},
        // Control characters are not shown as they are.
        {"cr125\n\x01\x02" "3\nE\x1b[2Jvil", "cr125", "(none)", "(none)", "(none)", "(none)", "??3", "E?[2Jvil"},
    };
    for (const Case &c : cases) {
        net_rider_tables_clear();
        parse(3, c.text);
        EXPECT_EQ(or_none(net_rider_model[3]), c.model) << c.text;
        EXPECT_EQ(or_none(net_rider_gear_texture[3]), c.gear) << c.text;
        EXPECT_EQ(or_none(net_rider_bike_texture[3]), c.bike) << c.text;
        EXPECT_EQ(or_none(net_rider_wheel_texture[3]), c.wheel) << c.text;
        EXPECT_EQ(or_none(net_rider_helmet_texture[3]), c.helmet) << c.text;
        EXPECT_STREQ(net_rider_number[3], c.number) << c.text;
        EXPECT_EQ(or_none(net_rider_name[3]), c.name) << c.text;
    }
}

// Fields a text leaves out keep what the slot had; a slot outside the
// tables is never written.
TEST_F(NetRiderParse, MissingFieldsKeepTheSlotsValues) {
    parse(4, "cr125|@rider_body-alt1.png|||\n9\nDee");
    parse(4, "kx125");
    EXPECT_STREQ(net_rider_model[4], "kx125");
    EXPECT_STREQ(net_rider_gear_texture[4], "@rider_body-alt1.png");
    EXPECT_STREQ(net_rider_number[4], "9");
    EXPECT_STREQ(net_rider_name[4], "Dee");
    parse(40, "cr125\n1\nX");
    parse(-1, "cr125\n1\nX");
    // A long name is cut to what the tables hold.
    parse(4, "cr125\n1\n" + std::string(900, 'n'));
    EXPECT_EQ(strlen(net_rider_name[4]), 63u);
}

}  // namespace
