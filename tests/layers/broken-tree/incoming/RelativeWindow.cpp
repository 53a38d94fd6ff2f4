// A relative include of the transfer controller.
#include "../app/Window1.h"
