/*
 * Holds the lineup, menu and quit state; race_state_clear_slots only drops the rider pointers,
 * while race_slot_free destroys the riders.
 */
#include "game/race_state.h"

LineupCode lineup[rider_slot_count];
int32_t quit_requested = 0;
MenuScreen menu_screen = menu_main;
int32_t menu_focus = 0;
int32_t menu_screen_changed = 0;

void race_state_clear_slots() {
    for (int i = 0; i < rider_slot_count; i++) {
        rider_slots[i] = nullptr;
        rider_kinds[i] = rider_kind_frames;
        lineup[i] = lineup_empty;
    }
    race_order_count = 0;
}
