// A bare include of the application object, as an added include path would allow.
#include "App.h"
