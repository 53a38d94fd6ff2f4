#include "nevora/PatientPreHeader.h"

#include <gtest/gtest.h>

#include "outgoing/HprimPreHeader.h"

namespace {

PatientPreHeader::Values values() {
    NevoraPatient p;
    p.id = "P9";
    p.nom = "Martin";
    p.prenom = "Jean";
    p.adresse1 = "1 rue";
    p.adresse2 = "bat B";
    p.codePostal = "750";
    p.ville = "Paris";
    p.dateNais = "19800102";
    return {p, "M42", "20240315101500", "labo", "cab1,cab2"};
}

QStringList linesOf(const QString& text) {
    // split gives one piece more than there are lines, the empty one after the last LF. Taking it
    // off makes the list size equal the line count.
    QStringList lines = text.split(u'\n');
    EXPECT_EQ(lines.takeLast(), QString());  // every line ends with LF
    return lines;
}

TEST(PatientPreHeader, LaysOutTwelveLines) {
    const QStringList lines = linesOf(PatientPreHeader::lines(values()));
    EXPECT_EQ(lines,
              (QStringList{"P9", "Martin", "Jean", "1 rue", "bat B", "  750 Paris", "02/01/1980",
                           "", "M42", "15/03/2024", ".          labo", ".          cab1,cab2"}));
}

TEST(PatientPreHeader, LineBreaksInsideValuesBecomeBlanks) {
    PatientPreHeader::Values v = values();
    v.patient.nom = "Mar\r\ntin";
    v.patient.adresse1 = "1\nrue";
    v.idMessage = "M\r42";
    const QStringList lines = linesOf(PatientPreHeader::lines(v));
    // The indexes below need all twelve lines, so the test stops here if one is missing.
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(lines[1], "Mar  tin");
    EXPECT_EQ(lines[3], "1 rue");
    EXPECT_EQ(lines[8], "M 42");
    // So the line-11 key of the outgoing side still finds the emitter mailbox.
    QByteArray text = PatientPreHeader::lines(v).toUtf8() + "body\nmore\n";
    EXPECT_EQ(HprimPreHeader::keyOnLine11(text), "labo");
}

struct DateCase {
    QString postal;
    QString line6;
    QString birth;
    QString line7;
    QString event;
    QString line10;
};

TEST(PatientPreHeader, PostalCodesAndDates) {
    // Postal codes are padded on the left to five characters, and longer ones are kept whole.
    // Dates are cut by position, as year, month and day, and what follows the eighth character is
    // dropped: 202612150830 gives 15/12/2026. A date of four characters has only its year, hence
    // //1980.
    const QList<DateCase> cases = {
        {"750", "  750 Paris", "19800102", "02/01/1980", "20240315", "15/03/2024"},
        {"75001", "75001 Paris", "", "//", "20240315101500", "15/03/2024"},
        {"750010", "750010 Paris", "1980", "//1980", "", "//"},
        // A birth date written with its time, as the event date may be.
        {"", "      Paris", "19800102X", "02/01/1980", "2024", "//2024"},
        {"750", "  750 Paris", "202612150830", "15/12/2026", "20240315", "15/03/2024"},
        {"750", "  750 Paris", "19800102000000", "02/01/1980", "20240315", "15/03/2024"},
    };
    for (const DateCase& c : cases) {
        PatientPreHeader::Values v = values();
        v.patient.codePostal = c.postal;
        v.patient.dateNais = c.birth;
        v.dateEvenement = c.event;
        const QStringList lines = linesOf(PatientPreHeader::lines(v));
        EXPECT_EQ(lines[5], c.line6) << c.postal.toStdString();
        EXPECT_EQ(lines[6], c.line7) << c.birth.toStdString();
        EXPECT_EQ(lines[9], c.line10) << c.event.toStdString();
    }
}

}  // namespace
