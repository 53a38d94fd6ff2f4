// The statistics of the files sent since start-up: for each emission sub-folder (letter case
// aside, in the order the folders first sent), how many files it sent and when it sent the last.
// Index 0 of each list is a placeholder; the folders use 1..count().
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

class StatisticsStore {
public:
    // One more file sent from the folder at the given time.
    void add(const QString& folderName, const QDateTime& at);
    // A folder's figures as they are (a folder not yet in the store).
    void append(const QString& folderName, qint32 count, const QDateTime& last);
    // Forgets every folder.
    void clear();

    qsizetype count() const { return fDossiers.size() - 1; }
    const QList<QString>& folders() const { return fDossiers; }
    const QList<qint32>& quantities() const { return fDossierQte; }
    const QList<QDateTime>& lastTimes() const { return fDossierMin; }

private:
    QList<QString> fDossiers{QString()};
    QList<qint32> fDossierQte{0};
    QList<QDateTime> fDossierMin{QDateTime()};
};
