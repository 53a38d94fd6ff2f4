// What a road may include: its host, and a platform header outside the layers.
#include "Clock.h"
#include "app/RoadHost.h"
