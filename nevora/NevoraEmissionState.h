// What the Nevora emission keeps from a hand-over to the mail's outcome: what the mail in flight
// carries, so that the mail-sent event archives exactly that, whatever the description or the
// mode say by then.
#pragma once

#include <optional>

#include "nevora/NevoraMailRecord.h"

struct NevoraEmissionState {
    // Recorded at the hand-over; taken (and cleared) by the mail's outcome.
    std::optional<NevoraMailRecord> inFlight;
};
