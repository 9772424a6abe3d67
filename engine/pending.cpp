// Least bodies for the calls declared in engine/pending.h.
#include "engine/pending.h"

