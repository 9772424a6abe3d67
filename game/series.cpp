#include "game/series.h"

SeriesDef *series_list = nullptr;
int series_count = 0;
int series_selected = 0;
int series_racing_index = -1;
int series_racing_event = -1;
