#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/stream.h"
#include "support/gl_fixture.h"
#include "world/terrain.h"
#include "world/tile_surface.h"
#include "world_fixture.h"

using namespace world_fixture;

namespace {

Terrain tiles_record;

Terrain *read_tiles(const std::string &text, bool texturelist = false) {
    std::string path = test_make_dir("tiles") + "/tiles.txt";
    test_write_file(path, text);
    Stream *s = stream_new(path.c_str(), "rb");
    EXPECT_NE(s, nullptr);
    terrain_reset(&tiles_record);
    tile_surfaces_reset(&tiles_record);
    clear_console();
    if (texturelist)
        texturelist_read(&tiles_record, s);
    else
        tileinfo_read(&tiles_record, s);
    stream_delete(s);
    return &tiles_record;
}

const char *good_tile =
    "texture @none.png\n"
    "friction 0.9 40\nfriction 1.1 10\nfriction 1.0 20\n"
    "roll_resist 8 20 60\nroll_resist 5 15 1\n"
    "roost size=0.3 grow=3 count=10 r=120 g=92 b=66 fade_a=-200\n"
    "addtile\n";

class TileSurfaces : public GlTest {};

}  // namespace

TEST_F(TileSurfaces, TileinfoFillsTheTables) {
    std::string text = std::string(good_tile) +
                       "  \t\n"
                       "texture @other.png\r\n"
                       "friction -1 0\n"
                       "roost splash=1 fade_a=-256 texture=\"@my roost.png\" r=300\n"
                       "roost\n"
                       "addtile\n";
    Terrain *t = read_tiles(text);
    ASSERT_EQ(t->tile_count, 2);
    // Friction points sorted by speed; slots beyond them keep the defaults.
    EXPECT_FLOAT_EQ(t->friction_speed[0][0], 10);
    EXPECT_FLOAT_EQ(t->friction_coefficient[0][0], 1.1f);
    EXPECT_FLOAT_EQ(t->friction_speed[0][1], 20);
    EXPECT_FLOAT_EQ(t->friction_speed[0][2], 40);
    EXPECT_FLOAT_EQ(t->friction_coefficient[0][2], 0.9f);
    EXPECT_FLOAT_EQ(t->friction_speed[0][3], 0);
    EXPECT_FLOAT_EQ(t->friction_coefficient[0][3], 1);
    EXPECT_FLOAT_EQ(t->rolling_speed[0][0], 1);
    EXPECT_FLOAT_EQ(t->rolling_coefficient[0][0][1], 15);
    EXPECT_FLOAT_EQ(t->rolling_coefficient[0][1][0], 8);
    const RoostType &r = t->roost_types[0][0];
    EXPECT_EQ(r.kind, 1);
    EXPECT_FLOAT_EQ(r.size, 0.3f);
    EXPECT_FLOAT_EQ(r.count, 10);
    EXPECT_EQ(r.color[0], 120);
    EXPECT_EQ(r.color[3], 255);
    EXPECT_EQ(r.fade[3], -1);  // -200 per second is -1.5625 per tick
    EXPECT_EQ(t->roost_types[0][1].kind, 0);
    // Negative coefficient and zero speed are raised to their floors.
    EXPECT_FLOAT_EQ(t->friction_coefficient[1][0], 0);
    EXPECT_FLOAT_EQ(t->friction_speed[1][0], 1.0f / 1048576);
    EXPECT_EQ(t->roost_types[1][0].kind, 2);
    EXPECT_EQ(t->roost_types[1][0].fade[3], -2);
    EXPECT_EQ(t->roost_types[1][0].color[0], 255);
    EXPECT_EQ(t->roost_types[1][1].kind, 1);
    EXPECT_FALSE(console_has("warning"));
}

TEST_F(TileSurfaces, BadLinesWarnAndLeaveTheOtherTilesIntact) {
    struct Case {
        const char *line;
        const char *message;
    };
    const Case cases[] = {
        {"friction 0.5\n", "tileinfo warning: bad friction parameters"},
        {"friction x y\n", "tileinfo warning: bad friction parameters"},
        {"friction nan 3\n", "tileinfo warning: bad friction parameters"},
        {"roll_resist 1 2\n", "tileinfo warning: bad roll_resist parameters"},
        {"roost count=lots\n", "tileinfo warning: bad count"},
        {"roost fade_g=?\n", "tileinfo warning: bad fade_g"},
        {"roost colour=3\n", "tileinfo warning: unknown roost parameter 'colour'"},
        {"roost\nroost\nroost\nroost\nroost\n", "tileinfo warning: too many roost types"},
        {"friction 1 1\nfriction 1 2\nfriction 1 3\nfriction 1 4\nfriction 1 5\nfriction 1 6\nfriction 1 7\n"
         "friction 1 8\nfriction 1 9\n",
         "tileinfo warning: too many friction points"},
        {"grip 5\n", "tileinfo warning: Unknown identifier 'grip'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // The bad line sits inside the second of three tiles.
        std::string text = std::string(good_tile) + "friction 0.6 5\n" + c.line + "addtile\n" + good_tile;
        Terrain *t = read_tiles(text);
        EXPECT_TRUE(console_has(c.message));
        ASSERT_EQ(t->tile_count, 3);
        for (int tile : {0, 2}) {
            EXPECT_FLOAT_EQ(t->friction_speed[tile][0], 10);
            EXPECT_FLOAT_EQ(t->friction_coefficient[tile][2], 0.9f);
            EXPECT_EQ(t->roost_types[tile][0].color[1], 92);
        }
        // The bad tile keeps what it had before the bad line.
        bool kept = false;
        for (int j = 0; j < tile_curve_points; j++) kept |= t->friction_coefficient[1][j] == 0.6f;
        EXPECT_TRUE(kept);
    }
    // Eight points fit; the ninth is the one refused.
    Terrain *t = read_tiles(std::string("friction 1 1\nfriction 1 2\nfriction 1 3\nfriction 1 4\nfriction 1 5\n") +
                            "friction 1 6\nfriction 1 7\nfriction 2 8\nfriction 3 9\naddtile\n");
    EXPECT_FLOAT_EQ(t->friction_coefficient[0][7], 2);
}

TEST_F(TileSurfaces, TexturelistLines) {
    Terrain *t = read_tiles("0.8 4 12 grass.png\n\n   dirt.png\n", true);
    ASSERT_EQ(t->tile_count, 2);
    EXPECT_FLOAT_EQ(t->friction_coefficient[0][0], 0.8f);
    EXPECT_FLOAT_EQ(t->friction_speed[0][0], 1);
    EXPECT_FLOAT_EQ(t->rolling_coefficient[0][0][0], 4);
    EXPECT_FLOAT_EQ(t->rolling_coefficient[0][0][1], 12);
    EXPECT_EQ(t->roost_types[0][0].kind, 1);
    EXPECT_FLOAT_EQ(t->friction_coefficient[1][0], 1);
    EXPECT_FLOAT_EQ(t->rolling_coefficient[1][0][1], 15);
}

TEST_F(TileSurfaces, OverLongLinesAreDroppedWhole) {
    // 1023 characters fit; one more and the line goes, tail and all: its tail
    // must not be read as a line of its own ("addtile" would add a tile).
    std::string fits = "friction 0.5 3" + std::string(1023 - 14, ' ') + "\n";
    std::string too_long = "friction 0.7 4" + std::string(1024 - 14, ' ') + "addtile\n";
    Terrain *t = read_tiles(fits + too_long + "addtile\n");
    ASSERT_EQ(t->tile_count, 1);
    EXPECT_FLOAT_EQ(t->friction_coefficient[0][0], 0.5f);
    EXPECT_FLOAT_EQ(t->friction_speed[0][1], 0);  // the long line's point was not added

    t = read_tiles("a.png" + std::string(1100, ' ') + "b.png\n0.5 4 12 c.png\n", true);
    ASSERT_EQ(t->tile_count, 1);
    EXPECT_FLOAT_EQ(t->friction_coefficient[0][0], 0.5f);
}

TEST_F(TileSurfaces, TextureNamesStayInTheDataFolders) {
    Terrain *t = read_tiles(std::string(good_tile) + "texture /etc/hostname\nroost texture=@../../x.png size=2\naddtile\n" +
                            good_tile);
    EXPECT_TRUE(console_has("Refusing file name '/etc/hostname' in 'tileinfo'"));
    EXPECT_TRUE(console_has("Refusing file name '@../../x.png' in 'tileinfo'"));
    // The tile keeps its place with no texture; the roost keeps its default picture.
    ASSERT_EQ(t->tile_count, 3);
    EXPECT_EQ(t->tile_textures[1], 0u);
    EXPECT_EQ(t->roost_types[1][0].texture, t->roost_types[0][0].texture);
    EXPECT_FLOAT_EQ(t->roost_types[1][0].size, 2);

    t = read_tiles("grass.png\n1 5 15 ../../../etc/passwd\ndirt.png\n", true);
    EXPECT_TRUE(console_has("Refusing file name '@../../../etc/passwd' in 'texturelist'"));
    ASSERT_EQ(t->tile_count, 3);
    EXPECT_EQ(t->tile_textures[1], 0u);
}

TEST_F(TileSurfaces, TransitionCodesFromNames) {
    const char *names[] = {"sand.png", "grass.png", "sand-grass-0110.png", "sand-alt1.png", "sand-grass.png",
                           "sand", "sand-mud-1111.png", "grass-sand-01x1.png", "sand.png"};
    const int n = int(sizeof names / sizeof names[0]);
    struct Case {
        int tile;
        int code;
    };
    const Case cases[] = {
        {2, 0 << 16 | 1 << 8 | 6},  // from sand, to grass, corners 0110
        {3, 0 << 16 | 0 << 8},      // an alternative picture of sand
        {4, -256},                  // no third part
        {5, -1},                    // no "-": the tile's own plain code
        {6, -256},                  // "mud" names no tile
        {7, 1 << 16 | 0 << 8 | 0},  // digits that are not a mask give mask 0
        {8, -1},                    // same stem as tile 0, but no "-"
    };
    for (const Case &c : cases) EXPECT_EQ(tile_transition_code(names[c.tile], names, n), c.code) << names[c.tile];
    // Read from a file, a name without "-" gets its own plain code.
    Terrain *t = read_tiles("texture @sand.png\naddtile\ntexture @grass.png\naddtile\ntexture @sand.png\naddtile\n"
                            "texture @dirt/sand-grass-1000.png\naddtile\n");
    EXPECT_EQ(t->tile_transitions[2], 2 << 16 | 2 << 8);
    // In a folder the name keeps its "/", so its first part names no tile.
    EXPECT_EQ(t->tile_transitions[3], 3 << 16 | 3 << 8);
}
