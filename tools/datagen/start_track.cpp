// The start track's name: the track list names each folder by the first line
// of its "desc".
#include "tools/datagen/datagen.h"

static void write_start_track_desc(DatagenArchive *archive) {
    datagen_add_text(archive, "rabbithill/desc", "Rabbit Hill\n");
}
DATAGEN_CONTENT(start_track_desc, write_start_track_desc);
