// A bare include of the other road.
#include "Other.h"
