// What the Nevora emission step keeps between its steps, as plain values: the scan position in
// the emission root, the description under examination, what the mail in flight carries (for the
// archive after the send) and whether the routes warning was already written in this step.
#pragma once

#include <QFileInfo>
#include <optional>

#include "nevora/NevoraMailRecord.h"

struct NevoraEmissionState {
    // 1-based position of the next entry of the emission root to examine; 1 at a batch start.
    qsizetype scanPosition = 1;
    // The entry under examination; after a step that took one, the description being sent.
    QFileInfo currentFile;
    // Recorded at the hand-over; the mail-sent event archives exactly this, then clears it.
    std::optional<NevoraMailRecord> inFlight;
    // The missing-routes warning is written once per step.
    bool routesWarned = false;
};
