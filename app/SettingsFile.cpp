#include "app/SettingsFile.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <variant>

#include "app/GatewaySettings.h"
#include "app/LogField.h"
#include "app/PasswordVault.h"

namespace {

struct Password {};  // the account password: a text stored protected

using Member = std::variant<QString GatewaySettings::*, QByteArray GatewaySettings::*,
                            bool GatewaySettings::*, qint32 GatewaySettings::*, Password>;

struct Field {
    const char* name;
    Member member;
};

// The file's order; note fClefHPRIM before fDestHPRIM.
const Field kFields[SettingsFile::kFieldCount] = {
    {"fTxFolderItems", &GatewaySettings::fTxFolderItems},
    {"fRxFolderItems", &GatewaySettings::fRxFolderItems},
    {"fsmtp", &GatewaySettings::fsmtp},
    {"fpop3", &GatewaySettings::fpop3},
    {"fcomptepop3", &GatewaySettings::fcomptepop3},
    {"fpassword", Password{}},
    {"femail", &GatewaySettings::femail},
    {"fAutoSendAtLaunch", &GatewaySettings::fAutoSendAtLaunch},
    {"fAutoReceiveAtLaunch", &GatewaySettings::fAutoReceiveAtLaunch},
    {"fCheckBoxCrypted", &GatewaySettings::fCheckBoxCrypted},
    {"fAutoAFNORVQS", &GatewaySettings::fAutoAFNORVQS},
    {"fCheckBoxAuth", &GatewaySettings::fCheckBoxAuth},
    {"fCheckBoxHPRIM", &GatewaySettings::fCheckBoxHPRIM},
    {"fClefHPRIM", &GatewaySettings::fClefHPRIM},
    {"fDestHPRIM", &GatewaySettings::fDestHPRIM},
    {"fCheckBoxTxPJ", &GatewaySettings::fCheckBoxTxPJ},
    {"fmonitoringOK", &GatewaySettings::fmonitoringOK},
    {"fOpenStatAtLaunch", &GatewaySettings::fOpenStatAtLaunch},
    {"f1dossierParExp", &GatewaySettings::f1dossierParExp},
    {"fFxNevora", &GatewaySettings::fFxNevora},
    {"fTxTXTouMVZ", &GatewaySettings::fTxTXTouMVZ},
    {"fCR", &GatewaySettings::fCR},
    {"fgenererxmlksw", &GatewaySettings::fgenererxmlksw},
    {"faccents", &GatewaySettings::faccents},
    {"fproxymorvella", &GatewaySettings::fproxymorvella},
    {"fLZO", &GatewaySettings::fLZO},
    {"faccentsFichierAPoster", &GatewaySettings::faccentsFichierAPoster},
    {"fprehprim", &GatewaySettings::fprehprim},
    {"fquotedprintable", &GatewaySettings::fquotedprintable},
    {"fClefLigne11", &GatewaySettings::fClefLigne11},
    {"fcheckboxinfo", &GatewaySettings::fcheckboxinfo},
    {"fdeletecodepatient", &GatewaySettings::fdeletecodepatient},
    {"fdecodequotedprintable", &GatewaySettings::fdecodequotedprintable},
    {"fPrefsubmit", &GatewaySettings::fPrefsubmit},
    {"fKeyFolderPath", &GatewaySettings::fKeyFolderPath},
    {"fNFichierSujet", &GatewaySettings::fNFichierSujet},
    {"fext", &GatewaySettings::fext},
};

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

QByteArray tooLong(const Field& field) {
    return QByteArray("ATTENTION\tPréférences non enregistrées : texte trop long\t") + field.name;
}

bool appendText(QByteArray& out, const QByteArray& text) {
    if (text.size() > SettingsFile::kMaxTextBytes) return false;
    out.append(static_cast<char>(text.size()));
    out.append(text);
    return true;
}

void appendInteger(QByteArray& out, qint32 value) {
    char be[4];
    qToBigEndian(value, be);
    out.append(be, 4);
}

// Reads the record field by field without going past its end.
class Reader {
public:
    explicit Reader(const QByteArray& data) : data_(data) {}

    std::optional<QByteArray> text() {
        if (left() < 1) return std::nullopt;
        const int n = static_cast<unsigned char>(data_[pos_]);
        if (left() < 1 + n) return std::nullopt;
        QByteArray value = data_.mid(pos_ + 1, n);
        pos_ += 1 + n;
        return value;
    }
    // A flag byte other than 0 or 1 means the record is out of step: it is damaged from here.
    std::optional<bool> flag() {
        if (left() < 1) return std::nullopt;
        const char byte = data_[pos_];
        if (byte != 0 && byte != 1) {
            damaged_ = true;
            return std::nullopt;
        }
        ++pos_;
        return byte == 1;
    }
    // Big-endian; a record written little-endian is recognised by its values, which are 0 to 2.
    std::optional<qint32> integer() {
        if (left() < 4) return std::nullopt;
        const char* p = data_.constData() + pos_;
        pos_ += 4;
        const qint32 big = qFromBigEndian<qint32>(p);
        const qint32 little = qFromLittleEndian<qint32>(p);
        const auto plausible = [](qint32 v) { return v >= 0 && v <= 2; };
        return !plausible(big) && plausible(little) ? little : big;
    }
    // The record stopped at a damaged field rather than at its end.
    bool damaged() const { return damaged_; }

private:
    qsizetype left() const { return data_.size() - pos_; }
    const QByteArray& data_;
    qsizetype pos_ = 0;
    bool damaged_ = false;
};

// A stored folder path is used when it names an existing folder, and kept when it names nothing
// yet (a share not mounted at start-up): the roads wait for the folder, and the next save keeps
// the path.
void readFolder(GatewaySettings& settings, QString GatewaySettings::*member, const Field& field,
                const QByteArray& stored, QList<QByteArray>& problems) {
    settings.*member = QString();
    if (stored.isEmpty()) return;
    const QString path = QFile::decodeName(stored);
    const QFileInfo info(path);
    if (info.isAbsolute() && info.isDir()) {
        settings.*member = info.absoluteFilePath();
        return;
    }
    if (info.isAbsolute() && !info.exists()) {
        settings.*member = info.absoluteFilePath();
        problems << QByteArray("ATTENTION\tDossier introuvable, en attente\t") + field.name + '\t' +
                        logField(stored);
        return;
    }
    problems << QByteArray("ATTENTION\tDossier inutilisable, laissé vide\t") + field.name + '\t' +
                    logField(stored);
}

void readPassword(GatewaySettings& settings, const PasswordVault& vault, const QByteArray& stored,
                  QList<QByteArray>& problems) {
    QString why;
    const auto password = vault.reveal(stored, &why);
    settings.fpassword = password.value_or(QByteArray());
    if (!password) problems << "ATTENTION\tMot de passe illisible\t" + logField(why);
}

// Reads one field into the application object; false when the record ends or is damaged here.
bool readField(Reader& reader, const Field& field, GatewaySettings& settings,
               const PasswordVault& vault, QList<QByteArray>& problems) {
    return std::visit(Overloaded{
                          [&](QString GatewaySettings::*m) {
                              const auto v = reader.text();
                              if (v) readFolder(settings, m, field, *v, problems);
                              return v.has_value();
                          },
                          [&](QByteArray GatewaySettings::*m) {
                              const auto v = reader.text();
                              if (v) settings.*m = *v;
                              return v.has_value();
                          },
                          [&](bool GatewaySettings::*m) {
                              const auto v = reader.flag();
                              if (v) settings.*m = *v;
                              return v.has_value();
                          },
                          [&](qint32 GatewaySettings::*m) {
                              const auto v = reader.integer();
                              if (v) settings.*m = *v;
                              return v.has_value();
                          },
                          [&](Password) {
                              const auto v = reader.text();
                              if (v) readPassword(settings, vault, *v, problems);
                              return v.has_value();
                          },
                      },
                      field.member);
}

}  // namespace

std::optional<QByteArray> SettingsFile::encode(const GatewaySettings& settings,
                                               const PasswordVault& vault,
                                               QList<QByteArray>& problems) {
    QByteArray out;
    bool passwordFailed = false;
    for (const Field& field : kFields) {
        const bool fits = std::visit(
            Overloaded{
                [&](QString GatewaySettings::*m) {
                    return appendText(out, QFile::encodeName(settings.*m));
                },
                [&](QByteArray GatewaySettings::*m) { return appendText(out, settings.*m); },
                [&](bool GatewaySettings::*m) {
                    out.append(settings.*m ? '\1' : '\0');
                    return true;
                },
                [&](qint32 GatewaySettings::*m) {
                    appendInteger(out, settings.*m);
                    return true;
                },
                [&](Password) {
                    QString why;
                    const auto stored = vault.protect(settings.fpassword, &why);
                    if (stored) return appendText(out, *stored);
                    problems << "ATTENTION\tPréférences non enregistrées : mot de passe\t" +
                                    logField(why);
                    passwordFailed = true;
                    return false;
                },
            },
            field.member);
        if (fits) continue;
        if (!passwordFailed) problems << tooLong(field);
        return std::nullopt;
    }
    return out;
}

int SettingsFile::decode(const QByteArray& record, GatewaySettings& settings,
                         const PasswordVault& vault, QList<QByteArray>& problems) {
    Reader reader(record);
    int read = 0;
    for (const Field& field : kFields) {
        if (!readField(reader, field, settings, vault, problems)) break;
        ++read;
    }
    if (read < kFieldCount) {
        const char* why = reader.damaged() ? "endommagé" : "incomplet";
        problems << QByteArray("ATTENTION\tFichier de préférences ") + why + '\t' +
                        QByteArray::number(read) + " champs lus sur " +
                        QByteArray::number(kFieldCount);
    }
    if (settings.fext.isEmpty()) settings.fext = ".txt";
    return read;
}
