/*
 * Lays out a fixed list of twelve rows; an empty value still takes its line, so no later row moves
 * up.
 */
#include "nevora/PatientPreHeader.h"

#include <QStringList>

#include "nevora/NevoraText.h"

QString PatientPreHeader::dayMonthYear(const QString& date) {
    // "20240315" gives "15/03/2024"; an empty date gives "//", since mid() and left() return what
    // there is.
    return date.mid(6, 2) + u'/' + date.mid(4, 2) + u'/' + date.left(4);
}

QString PatientPreHeader::lines(const Values& v) {
    const NevoraPatient& p = v.patient;
    const QString prefix = QString::fromLatin1(kLinePrefix);
    // A postcode under five characters is padded on the left; a longer one is not cut.
    const QStringList rows = {
        p.id,
        p.nom,
        p.prenom,
        p.adresse1,
        p.adresse2,
        p.codePostal.rightJustified(5, u' ') + u' ' + p.ville,
        dayMonthYear(p.dateNais),
        QString(),
        v.idMessage,
        dayMonthYear(v.dateEvenement),
        prefix + v.emitterMailbox,
        prefix + v.recipientList,
    };
    QString text;
    for (const QString& row : rows) text += NevoraText::oneLine(row) + u'\n';
    return text;
}
