// The twelve-line patient pre-header that opens the clear text of a Nevora mail, laid out like an
// HPRIM header: lines 11 and 12 carry an 11-character prefix, then the emitter mailbox (the key
// name when line-11 keys are on) and the recipients list. A line break inside a value becomes a
// blank, so the pre-header always keeps its 12 lines and line 11 its key.
#pragma once

#include <QString>

#include "nevora/MessageDescription.h"

namespace PatientPreHeader {

// A full stop and ten blanks.
inline constexpr const char* kLinePrefix = ".          ";

struct Values {
    NevoraPatient patient;
    QString idMessage;
    QString dateEvenement;
    QString emitterMailbox;
    QString recipientList;
};

// The twelve lines, each followed by LF.
QString lines(const Values& values);

// YYYYMMDD... as DD/MM/YYYY (characters past the eighth ignored): the event date and the birth
// date alike, either of which may be written with its time.
QString dayMonthYear(const QString& date);

}  // namespace PatientPreHeader
