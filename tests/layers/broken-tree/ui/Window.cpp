// The windows may use the application object.
#include "App.h"
#include "app/Window1.h"
