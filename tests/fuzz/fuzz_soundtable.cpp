// Engine sound files: the input is read both as a ".braap" set-up (which may
// name a table) and as a "SOUNDTABLE" file, whose cells may name the small
// raw recording written beside it, and the engine is then played for a few
// frames with whatever was loaded.
#include "fuzz/fuzz_checks.h"
#include "fuzz/fuzz_support.h"
#include "sim/engine_sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool raw_written = false;
    if (!raw_written) {
        const uint8_t raw[] = {0x10, 0x27, 0xf0, 0xd8, 0x00, 0x40, 0x00, 0xc0, 0x88, 0x13, 0x78, 0xec};
        fuzz_write_data_file("a.raw", raw, sizeof raw);
        raw_written = true;
    }
    fuzz_write_data_file("fuzz.table", data, size);
    fuzz_write_data_file("fuzz.braap", data, size);
    engine_sound_tables_free();
    if (const SoundTable *table = sound_table_get("@fuzz.table")) {
        fuzz_require(table->row_count >= 1 && table->column_count >= 1 && table->row_count <= sound_table_side_max &&
                         table->column_count <= sound_table_side_max,
                     "table size out of range");
        for (int i = 0; i < table->row_count * table->column_count; i++) {
            const SoundCell &cell = table->cells[i];
            fuzz_require(cell.period >= 1 && cell.period <= cell.sample_count, "cell period out of range");
            for (int k = 0; k < cell.remap_count; k++)
                fuzz_require(cell.remap[k] >= 0 && cell.remap[k] < cell.period, "remap entry out of range");
        }
    }
    static EngineSound record;
    engine_sound_load_class(&record, "125", "@fuzz.png");
    for (int frame = 0; frame < 4; frame++)
        engine_sound_render(&record, (record.write_position + 700 * frame) & (engine_sound_ring_size - 1), 3000.0f * frame,
                            frame - 1.5f);
    engine_sound_tables_free();
    return 0;
}
