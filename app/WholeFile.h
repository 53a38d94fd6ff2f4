// Whole files read into memory. The reader sits with the platform, whose mail-message type reads
// attachment files with it; the layers include it from here.
#pragma once

#include "platform/WholeFile.h"
