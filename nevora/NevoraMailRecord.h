// What one Nevora mail carries, recorded when the mail is handed over: the description and the
// documents that went into it, each once. The archive after the send moves exactly these files
// and no others, whatever the description says by then.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct NevoraMailRecord {
    // Absolute path in the emission root, as the file system spells it: the description's name
    // may be in any character set.
    QByteArray description;
    QStringList documents;  // absolute paths in the emission root, in the description's order
};
