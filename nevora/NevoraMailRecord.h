// What one Nevora mail carries, recorded when the mail is handed over: the description and the
// documents that went into it, each once. The archive after the send moves exactly these files
// and no others, whatever the description says by then.
#pragma once

#include <QByteArray>
#include <QList>

// Paths are absolute in the emission root, as the file system spells them: names may be in any
// character set.
struct NevoraMailRecord {
    QByteArray description;
    QList<QByteArray> documents;  // in the description's order
};
