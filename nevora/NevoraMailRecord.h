// What one Nevora mail carries, recorded when the mail is handed over: the description and the
// documents that went into it, each once. The archive after the send moves exactly these files
// and no others, whatever the description says by then.
#pragma once

#include <QString>
#include <QStringList>

struct NevoraMailRecord {
    QString description;    // absolute path in the emission root
    QStringList documents;  // absolute paths in the emission root, in the description's order
};
