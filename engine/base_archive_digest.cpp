// The expected digest of the base archive's first MiB. The build writes the
// header after generating the default data, so only this file recompiles
// when the data changes.
#include "base_archive_digest.h"
#include "engine/datafile.h"

const char base_archive_digest[] = KS_BASE_ARCHIVE_DIGEST_HEX;
