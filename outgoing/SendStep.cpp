#include "outgoing/SendStep.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "Clock.h"
#include "SafeName.h"
#include "SmtpClient.h"
#include "app/App.h"
#include "app/DurableFile.h"
#include "app/FolderListing.h"
#include "app/GatewayLog.h"
#include "app/RoadHost.h"
#include "app/TextCompare.h"
#include "app/TransferPipelines.h"
#include "app/TransferStatus.h"
#include "outgoing/EmissionState.h"
#include "outgoing/HprimPreHeader.h"
#include "outgoing/LibraryText.h"
#include "outgoing/TransferName.h"

using namespace Qt::StringLiterals;

namespace {

constexpr quint16 kSubmissionPort = 587;
constexpr quint16 kSmtpPort = 25;
constexpr double kMinimumAgeSeconds = 300.0;
constexpr qint32 kHprimFailed = -111;
constexpr int32_t kNoCompression = 0;
constexpr int32_t kLzo = 2;

QByteArray number(qint64 n) {
    return QByteArray::number(n);
}

QByteArray libraryPath(const QString& path) {
    return QFile::encodeName(QFileInfo(path).absoluteFilePath());
}

bool isValidUtf8(const QByteArray& data) {
    return QUtf8StringView(data).isValidUtf8();
}

}  // namespace

SendStep::SendStep(RoadHost& host, SmtpClient& smtp, EmissionState& state)
    : host_(host),
      log_(host.log()),
      settings_(host.currentSettings()),
      smtp_(smtp),
      state_(state) {}

void SendStep::log(const QByteArray& line) const {
    log_.line(line);
}

void SendStep::configureClient() {
    smtp_.setHost(QString::fromUtf8(settings_.fsmtp));
    smtp_.setPort(settings_.fPrefsubmit ? kSubmissionPort : kSmtpPort);
    if (settings_.fCheckBoxAuth) {
        smtp_.setUsername(QString::fromUtf8(settings_.fcomptepop3));
        smtp_.setPassword(QString::fromUtf8(settings_.fpassword));
        log_.debug("SMTP Auth ON");
    } else {
        // Without authentication no account of an earlier setting goes to the server.
        smtp_.clearCredentials();
    }
}

void SendStep::run() {
    host_.status().setSendInProgress(true);
    configureClient();
    log_.debug("Send next one fcurrentfoldernum=" + number(state_.batch().fcurrentfoldernum) +
               " fcurrentfile=" + number(state_.batch().fcurrentfilenum));
    const QFileInfoList folders = FolderListing::sorted(settings_.fTxFolderItems);
    for (;;) {
        if (state_.batch().fcurrentfoldernum < 1) {
            host_.status().setSendInProgress(false);
            return;
        }
        const qsizetype index = state_.batch().fcurrentfoldernum - 1;
        state_.batch().fcurrentfolder = index < folders.size() ? folders[index] : QFileInfo();
        if (state_.batch().fcurrentfolder.isDir() && scanFolder(state_.batch().fcurrentfolder))
            return;
        --state_.batch().fcurrentfoldernum;
        state_.batch().fcurrentfilenum = 1;
    }
}

std::optional<SendStep::Folder> SendStep::folderFor(const QFileInfo& item) {
    Folder folder;
    folder.name = item.fileName();
    folder.monitoring = TextCompare::equalsIgnoringAsciiCase(folder.name, u"Monitoring"_s);
    const Recipient::Rules rules{folder.monitoring, settings_.fDestHPRIM, settings_.fproxymorvella};
    const std::optional<Recipient> recipient = Recipient::forFolder(folder.name, rules);
    if (!recipient) {
        if (state_.firstRefusalOfFolder(item.absoluteFilePath()))
            log("EMISSION ERR\tNom de dossier inutilisable comme adresse\t" +
                logField(folder.name));
        return std::nullopt;
    }
    folder.recipient = *recipient;
    return folder;
}

// The folder is listed once per step; items that left it during the step are counted so that
// the file index keeps meaning "position in the folder as it is now".
bool SendStep::scanFolder(const QFileInfo& item) {
    const std::optional<Folder> folder = folderFor(item);
    if (!folder) return false;
    const QFileInfoList files = FolderListing::sorted(item.absoluteFilePath());
    qsizetype gone = 0;
    for (;;) {
        const qsizetype position = state_.batch().fcurrentfilenum - 1 + gone;
        if (position < 0 || position >= files.size()) return false;
        const QFileInfo& file = files[position];
        state_.batch().fcurrentfile = file;
        if (file.isDir() || file.fileName().startsWith(u'.')) {
            log_.debug("point K");
            ++state_.batch().fcurrentfilenum;
            continue;
        }
        if (state_.passesOver(file)) {
            ++state_.batch().fcurrentfilenum;
            continue;
        }
        const QDateTime stepDate = Clock::current().now();
        const double age =
            (stepDate.toMSecsSinceEpoch() - file.lastModified().toMSecsSinceEpoch()) / 1000.0;
        if (!(age > kMinimumAgeSeconds)) {
            log_.debug("fichier trop jeune " + QByteArray::number(age) +
                       " s attente jusqu'à 300 s par securite");
            ++state_.batch().fcurrentfilenum;
            continue;
        }
        switch (take(file, stepDate, *folder)) {
            case Outcome::Queued:
                return true;
            case Outcome::MovedAway:
                ++gone;
                break;
            case Outcome::LeftInPlace:
                ++state_.batch().fcurrentfilenum;
                break;
        }
    }
}

bool SendStep::nameInUse(const QString& name) const {
    for (const QString& folder : {settings_.fsentfolder, settings_.fPepinTXFolder}) {
        if (!folder.isEmpty() && QFileInfo::exists(QDir(folder).filePath(name))) return true;
    }
    return false;
}

SendStep::Outcome SendStep::setAside(const QFileInfo& file, const QByteArray& why) {
    log("EMISSION ERR\t" + why + '\t' + logField(file.fileName()));
    state_.setAside(file.absoluteFilePath());
    return Outcome::LeftInPlace;
}

void SendStep::hold(const QFileInfo& file, const QByteArray& why) {
    log("EMISSION ERR\t" + why + '\t' + logField(file.fileName()) + "\tFichier retenu");
    const QByteArray problem = state_.hold(file, why);
    if (!problem.isEmpty()) log(problem);
}

std::optional<QByteArray> SendStep::readDocument(const QFileInfo& file) {
    QFile stream(file.absoluteFilePath());
    if (!stream.open(QIODevice::ReadOnly)) {
        log_.debug("bs=nil ");
        return std::nullopt;
    }
    log_.debug("ouverture ");
    const qint64 length = stream.size();
    QByteArray data = stream.readAll();
    if (data.size() != length || stream.error() != QFileDevice::NoError) return std::nullopt;
    return data;
}

SendStep::Outcome SendStep::take(const QFileInfo& file, const QDateTime& stepDate,
                                 const Folder& folder) {
    const QString name = file.fileName();
    // Two batches in one second would give the same name: the serial moves past names already
    // archived or set aside, so that no archive move has to fail.
    do {
        state_.batch().fnewname = TransferName::make(stepDate, state_.batch().fserial, name);
        ++state_.batch().fserial;
    } while (nameInUse(state_.batch().fnewname));
    std::optional<QByteArray> read = readDocument(file);
    if (!read) return setAside(file, "Fichier illisible");
    QByteArray data = std::move(*read);
    if (settings_.fprehprim && data.size() > HprimPreHeader::kPreHeaderBytes) {
        QByteArray first;
        QByteArray second;
        data = HprimPreHeader::fold(data, settings_.faccentsFichierAPoster == 1, first, second);
        log_.debug("preentete\t" + logField(first) + '\t' + logField(second));
    }
    state_.batch().fcurrentdataUtilsize = static_cast<qint32>(data.size());
    log_.debug("lenmessage = " + number(data.size()) + '(' + logField(name) + ')');
    state_.batch().fmd5 = QCryptographicHash::hash(data, QCryptographicHash::Md5);
    code_ = 0;
    if (settings_.fCheckBoxHPRIM && !folder.monitoring && !decodeHprim(data, file, folder))
        return code_ == kHprimFailed ? Outcome::MovedAway : Outcome::LeftInPlace;
    log_.debug("Point 3, RBMorcrypter(..,..,(" + settings_.fdefaultKey + "),(" +
               settings_.fKeyFolderPath + ") )");
    // Copies and containers live in a folder of this step alone, removed when the step ends.
    std::unique_ptr<QTemporaryDir> workFolder;
    const QString temp = host_.folders().temp();
    if (settings_.fCheckBoxTxPJ && !temp.isEmpty())
        workFolder = std::make_unique<QTemporaryDir>(QDir(temp).filePath(u"step-XXXXXX"_s));
    const std::optional<Body> body = prepareBody(data, file, folder, workFolder.get());
    if (!body) return Outcome::LeftInPlace;
    if (!buildMail(data, file, folder, *body)) return setAside(file, "Pièce jointe illisible");
    handOver(stepDate);
    return Outcome::Queued;
}

// A failed decoding sends the file, under its new name, to the outgoing error folder.
bool SendStep::decodeHprim(QByteArray& data, const QFileInfo& file, const Folder& folder) {
    QByteArray result;
    code_ = private_.RBDHPRIM(data, result, settings_.fClefHPRIM, labo_, destinataire_);
    const QByteArray fields = '\t' + logField(state_.batch().fnewname) + '\t' + logField(labo_) +
                              '\t' + logField(destinataire_) + '\t' + logField(folder.name);
    if (code_ == 0) {
        data = result;
        log("DECODAGE HPRIM OK" + fields);
        return true;
    }
    log("DECODAGE HPRIM ERR" + fields);
    QString why;
    const QString target = QDir(settings_.fPepinTXFolder).filePath(state_.batch().fnewname);
    if (settings_.fPepinTXFolder.isEmpty() ||
        !DurableFile::move(file.absoluteFilePath(), target, &why)) {
        setAside(file, "Déplacement impossible vers " + logField(settings_.fPepinTXFolder) + '\t' +
                           logField(why));
        return false;
    }
    code_ = kHprimFailed;
    return false;
}

std::optional<SendStep::Body> SendStep::prepareBody(const QByteArray& data, const QFileInfo& file,
                                                    const Folder& folder,
                                                    const QTemporaryDir* workFolder) {
    if (folder.monitoring) return Body{data, isValidUtf8(data) ? "utf-8" : "iso-8859-1", {}};
    if (settings_.fCheckBoxTxPJ) return binaryBody(data, file, folder, workFolder);
    return textBody(data, file, folder);
}

std::optional<SendStep::Body> SendStep::binaryBody(const QByteArray& data, const QFileInfo& file,
                                                   const Folder& folder,
                                                   const QTemporaryDir* workFolder) {
    log_.debug("app.fCheckBoxTxPJ");
    const QString name = file.fileName();
    const QString copy =
        workFolder && workFolder->isValid() ? workFolder->filePath(name) : QString();
    QFile out(copy);
    if (copy.isEmpty() || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        out.write(data) != data.size() || !out.flush()) {
        setAside(file, "Copie temporaire impossible");
        return std::nullopt;
    }
    out.close();
    Body body{{}, "us-ascii", copy};
    if (!settings_.fproxymorvella) {
        body.attachment = workFolder->filePath(name + u".mvz"_s);
        code_ = morvella_.RBCrypterPieceJointe2(libraryPath(copy), libraryPath(body.attachment),
                                                settings_.fdefaultKey, settings_.fKeyFolderPath,
                                                folder.recipient.cipherRecipient,
                                                settings_.fLZO ? kLzo : kNoCompression);
        QFile::remove(copy);
        if (code_ != 0) {
            setAside(file, "CONTENEUR ERR\t" + number(code_) + GatewayLog::meaningOf(code_));
            return std::nullopt;
        }
    }
    if (!settings_.fcheckboxinfo) return body;
    const QByteArray info =
        "Date :" + Clock::current().now().toString(u"yyyy-MM-dd HH:mm:ss"_s).toLatin1();
    QByteArray messageId;
    code_ =
        morvella_.RBCrypterMem4(info, body.text, settings_.fdefaultKey, settings_.fKeyFolderPath,
                                folder.recipient.cipherRecipient, {}, messageId);
    if (code_ != 0) {
        setAside(file, "CRYPT INFO ERR\t" + number(code_) + GatewayLog::meaningOf(code_));
        return std::nullopt;
    }
    return body;
}

std::optional<SendStep::Body> SendStep::textBody(const QByteArray& data, const QFileInfo& file,
                                                 const Folder& folder) {
    if (settings_.fproxymorvella && !settings_.fCheckBoxHPRIM) {
        code_ = 0;
        log_.debug("RBMorcrypter done, err=0");
        return Body{data, settings_.faccentsFichierAPoster == 1 ? "macintosh" : "windows-1252", {}};
    }
    const std::optional<QByteArray> text = libraryText(data, file);
    if (!text) return std::nullopt;
    if (settings_.fproxymorvella) {
        // The decoded result goes in clear, in the one character set it now has.
        code_ = 0;
        log_.debug("RBMorcrypter done, err=0");
        return Body{*text, "windows-1252", {}};
    }
    std::optional<QByteArray> encrypted = encryptWithLine11Key(*text, file, folder);
    log_.debug("RBMorcrypter done, err=" + number(code_) + GatewayLog::meaningOf(code_));
    if (!encrypted) {
        state_.setAside(file.absoluteFilePath());
        return std::nullopt;
    }
    return Body{*encrypted, "us-ascii", {}};
}

// The document (or the library's HPRIM result, whose labels are UTF-8 and whose decoded text is
// Mac OS Roman) as Windows-1252 with LF; a file that cannot be converted is held.
std::optional<QByteArray> SendStep::libraryText(const QByteArray& data, const QFileInfo& file) {
    LibraryText::Conversion text =
        settings_.fCheckBoxHPRIM
            ? LibraryText::fromHprimResult(data)
            : LibraryText::fromDocument(data, settings_.faccentsFichierAPoster);
    if (!text.text) {
        // Retrying cannot help: the same bytes give the same character at every batch.
        hold(file, "Caractère sans équivalent Windows\t" + text.unconvertible);
        return std::nullopt;
    }
    if (!text.spelledOut.isEmpty())
        log("ATTENTION\tCaractères écrits en toutes lettres\t" + text.spelledOut + '\t' +
            logField(file.fileName()));
    return std::move(text.text);
}

// The key named on line 11 first, then the default key; the line that names the failed key is
// written whatever the retry gives.
std::optional<QByteArray> SendStep::encryptWithLine11Key(const QByteArray& text,
                                                         const QFileInfo& file,
                                                         const Folder& folder) {
    const QByteArray key =
        HprimPreHeader::keyFor(text, settings_.fClefLigne11, settings_.fdefaultKey);
    const bool keyIsSafe =
        SafeName::check(std::string_view(key.constData(), key.size()), SafeName::Origin::Identifier)
            .has_value();
    QByteArray encrypted;
    QByteArray messageId;
    code_ = keyIsSafe ? morvella_.RBCrypterMem4(text, encrypted, key, settings_.fKeyFolderPath,
                                                folder.recipient.cipherRecipient, {}, messageId)
                      : PluginBindings::kMethodMissing;
    if (code_ == 0) {
        log_.debug("CRYPTAGE message \t" + logField(file.fileName()) + "\twith\t" + logField(key));
        return encrypted;
    }
    code_ =
        morvella_.RBCrypterMem4(text, encrypted, settings_.fdefaultKey, settings_.fKeyFolderPath,
                                folder.recipient.cipherRecipient, {}, messageId);
    log("KeyNotFound (using " + settings_.fdefaultKey + ") \t" + logField(key) + '\t' +
        logField(file.fileName()));
    if (code_ != 0) return std::nullopt;
    return encrypted;
}

bool SendStep::buildMail(const QByteArray& data, const QFileInfo& file, const Folder& folder,
                         const Body& body) {
    log_.debug("Point 4, RBMorcrypter=" + number(code_) + " keypath=" + settings_.fKeyFolderPath);
    state_.batch().fextra = settings_.fAutoAFNORVQS && !folder.monitoring
                                ? '\t' + App::GetAFNORMESID(data)
                                : QByteArray();
    MailMessage mail;
    mail.addTo(QString::fromUtf8(folder.recipient.address));
    mail.setFrom(QString::fromUtf8(settings_.femail));
    mail.setSubject(settings_.fNFichierSujet ? file.fileName() + ' ' + state_.batch().fnewname
                                             : u"Message "_s + state_.batch().fnewname);
    mail.setPlainTextBody(body.text, body.charset);
    if (!body.attachment.isEmpty() && QFileInfo::exists(body.attachment)) {
        if (!mail.addAttachmentFile(body.attachment)) return false;
        QFile::remove(body.attachment);
    }
    state_.batch().fmessage = mail;
    return true;
}

void SendStep::handOver(const QDateTime& stepDate) {
    state_.batch().fmailsent = false;
    smtp_.appendMessage(state_.batch().fmessage);
    state_.batch().fsenterror = false;
    state_.batch().flastsendmailtime = static_cast<double>(stepDate.toSecsSinceEpoch());
    state_.handedOver(Clock::current().monotonicMs());
    smtp_.sendMail();
    log_.debug("sendmail");
}
