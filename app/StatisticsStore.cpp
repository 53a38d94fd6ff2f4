#include "app/StatisticsStore.h"

#include "app/TextCompare.h"

void StatisticsStore::add(const QString& folderName, const QDateTime& at) {
    qsizetype i = 1;
    while (i < fDossiers.size() && !TextCompare::equalsIgnoringAsciiCase(fDossiers[i], folderName))
        ++i;
    if (i == fDossiers.size()) append(folderName, 0, QDateTime());
    fDossierQte[i] += 1;
    fDossierMin[i] = at;
}

void StatisticsStore::append(const QString& folderName, qint32 count, const QDateTime& last) {
    fDossiers.append(folderName);
    fDossierQte.append(count);
    fDossierMin.append(last);
}

void StatisticsStore::clear() {
    fDossiers.resize(1);
    fDossierQte.resize(1);
    fDossierMin.resize(1);
}
