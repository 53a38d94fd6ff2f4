#include "outgoing/SendStep.h"

#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "Clock.h"
#include "ContainerRules.h"
#include "PosixFile.h"
#include "SafeName.h"
#include "SmtpClient.h"
#include "app/DurableFile.h"
#include "app/FileStamp.h"
#include "app/FileVersion.h"
#include "app/FolderListing.h"
#include "app/FolderPlaces.h"
#include "app/GatewayLog.h"
#include "app/KeyFolderStamp.h"
#include "app/LogField.h"
#include "app/MailSize.h"
#include "app/OutsideText.h"
#include "app/Removability.h"
#include "app/TextCompare.h"
#include "app/TextHelpers.h"
#include "app/WholeFile.h"
#include "outgoing/EmissionState.h"
#include "outgoing/HprimPreHeader.h"
#include "outgoing/KeptMails.h"
#include "outgoing/LibraryText.h"
#include "outgoing/TransferName.h"

using namespace Qt::StringLiterals;

namespace {

constexpr double kMinimumAgeSeconds = 300.0;
constexpr int32_t kNoCompression = 0;
constexpr int32_t kLzo = 2;

QByteArray number(qint64 n) {
    return QByteArray::number(n);
}

QByteArray shownName(const FolderEntry& file) {
    return logField(file.shownName());
}

QByteArray libraryPath(const QString& path) {
    return QFile::encodeName(QFileInfo(path).absoluteFilePath());
}

bool isValidUtf8(const QByteArray& data) {
    return QUtf8StringView(data).isValidUtf8();
}

// The container of a document, beside its copy: the name and ".mvz", the part before the
// extension shortened (never inside a character) until it fits the file system's 255 bytes, and
// never the copy's own name.
QString containerNameFor(const QString& name) {
    constexpr qsizetype kMaxNameBytes = 255;
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString tail = (dot > 0 ? name.mid(dot) : QString()) + u".mvz"_s;
    QString stem = name.left(name.size() - (dot > 0 ? name.size() - dot : 0));
    const auto fits = [&] {
        const QString candidate = stem + tail;
        return QFile::encodeName(candidate).size() <= kMaxNameBytes && candidate != name;
    };
    while (!stem.isEmpty() && !fits()) {
        stem.chop(1);
        if (!stem.isEmpty() && stem.back().isHighSurrogate()) stem.chop(1);
    }
    return stem + tail;
}

}  // namespace

SendStep::SendStep(SendStepSettings settings, EmissionState& state, GatewayLog& log,
                   HandOver handOver, ServerReached serverReached)
    : settings_(std::move(settings)),
      state_(state),
      log_(log),
      handOver_(std::move(handOver)),
      serverReached_(std::move(serverReached)) {}

void SendStep::log(const QByteArray& line) const {
    log_.line(line);
}

SendStep::Outcome SendStep::run() {
    log_.debug("Send next one fcurrentfoldernum=" + number(state_.batch().fcurrentfoldernum) +
               " fcurrentfile=" + number(state_.batch().fcurrentfilenum));
    const QList<FolderEntry> folders = FolderListing::entries(gateway_.fTxFolderItems);
    // Whatever the settings say, a folder the program writes is nobody's mailbox.
    const FolderPlaces::OwnFolders own(FolderPlaces::programPlaces(gateway_, settings_.documents),
                                       state_.mounts());
    for (;;) {
        if (state_.batch().fcurrentfoldernum < 1) return Outcome::NothingLeft;
        const qsizetype index = state_.batch().fcurrentfoldernum - 1;
        const FolderEntry folder = index < folders.size() ? folders[index] : FolderEntry();
        if (folder.isDir &&
            own.holdsOrContains(QFile::decodeName(folder.path), folder.stamp.device,
                                folder.stamp.inode)) {
            const QByteArray line =
                "ATTENTION\tDossier de correspondant dans un dossier du programme, pas d'envoi\t" +
                shownName(folder);
            if (state_.firstSaid(folder.path, line)) log(line);
        } else if (folder.isDir) {
            if (const std::optional<Outcome> ended = scanFolder(folder)) return *ended;
        }
        --state_.batch().fcurrentfoldernum;
        state_.batch().fcurrentfilenum = 1;
    }
}

std::optional<SendStep::Folder> SendStep::folderFor(const FolderEntry& item) {
    Folder folder;
    folder.name = item.displayName();
    folder.monitoring = TextCompare::equalsIgnoringAsciiCase(folder.name, u"Monitoring"_s);
    const Recipient::Rules rules{folder.monitoring, gateway_.fDestHPRIM, gateway_.fproxymorvella};
    const std::optional<Recipient> recipient = Recipient::forFolder(folder.name, rules);
    if (!recipient) {
        if (state_.firstRefusalOfFolder(item.path))
            log("EMISSION ERR\tNom de dossier inutilisable comme adresse\t" + shownName(item));
        return std::nullopt;
    }
    folder.recipient = *recipient;
    return folder;
}

// The folder is listed once per batch (EmissionState::listingOf); each file is looked at again
// as it stands before it is judged, and one gone since is taken out of the listing.
std::optional<SendStep::Outcome> SendStep::scanFolder(const FolderEntry& item) {
    const std::optional<Folder> folder = folderFor(item);
    if (!folder) return std::nullopt;
    QList<FolderEntry>& files = state_.listingOf(item.path);
    for (;;) {
        const qsizetype position = state_.batch().fcurrentfilenum - 1;
        if (position < 0 || position >= files.size()) return std::nullopt;
        const FolderEntry listed = files[position];
        if (listed.isDir || listed.name.startsWith('.')) {
            log_.debug("point K");
            ++state_.batch().fcurrentfilenum;
            continue;
        }
        if (state_.passesOver(listed) || state_.refusedForSize(listed, settings_.server)) {
            ++state_.batch().fcurrentfilenum;
            continue;
        }
        const std::optional<FolderEntry> now = FolderEntry::at(listed.path);
        if (!now) {
            state_.left(listed.path);
            continue;
        }
        const FolderEntry& file = *now;
        const QDateTime stepDate = Clock::current().now();
        const double age =
            (stepDate.toMSecsSinceEpoch() - file.modified.toMSecsSinceEpoch()) / 1000.0;
        if (!(age > kMinimumAgeSeconds)) {
            log_.debug("fichier trop jeune " + QByteArray::number(age) +
                       " s attente jusqu'à 300 s par securite");
            ++state_.batch().fcurrentfilenum;
            continue;
        }
        if (file.displayName().isEmpty()) {
            // Neither UTF-8 nor Windows-1252: no mail or log could show the name.
            hold(file, "Nom de fichier illisible");
            ++state_.batch().fcurrentfilenum;
            continue;
        }
        switch (take(file, stepDate, *folder)) {
            case Taken::HandedOver:
                return Outcome::HandedOver;
            case Taken::AwaitsServer:
                return Outcome::AwaitsServer;
            case Taken::MovedAway:
                state_.left(file.path);
                break;
            case Taken::LeftInPlace:
                ++state_.batch().fcurrentfilenum;
                break;
        }
    }
}

bool SendStep::nameInUse(const QString& name) const {
    for (const QString& folder : {gateway_.fsentfolder, gateway_.fPepinTXFolder}) {
        if (!folder.isEmpty() && QFileInfo::exists(QDir(folder).filePath(name))) return true;
    }
    return false;
}

SendStep::Taken SendStep::setAside(const FolderEntry& file, const QByteArray& why) {
    log("EMISSION ERR\t" + why + '\t' + shownName(file));
    state_.setAside(file.path);
    return Taken::LeftInPlace;
}

void SendStep::setAsideOrWait(const FolderEntry& file, const QByteArray& why, qint32 code) {
    logUnlessWaitingStill(file, "EMISSION ERR\t" + why + '\t' + shownName(file), code);
    state_.setAside(file.path);
}

// A key that cannot be used yet: the file waits, logged once until it goes, changes or fails
// otherwise, and the batch after a sound key's installation sends it.
void SendStep::logUnlessWaitingStill(const FolderEntry& file, const QByteArray& line, qint32 code) {
    if (!PluginBindings::keyUnusable(code)) {
        state_.waitOver(file.path);
        log(line);
    } else {
        state_.waitsOnKeys(file.path, keysStamp_);
        if (state_.firstWaitForKey(file, line)) log(line);
    }
}

void SendStep::hold(const FolderEntry& file, const QByteArray& why) {
    log("EMISSION ERR\t" + why + '\t' + shownName(file) + "\tFichier retenu");
    const QByteArray problem = state_.hold(file, why);
    if (!problem.isEmpty()) log(problem);
}

void SendStep::holdOversized(const FolderEntry& file) {
    constexpr qint32 code = MorvResult::kContainerTooLarge;
    hold(file, "CONTENEUR ERR\t" + number(code) + GatewayLog::meaningOf(code));
}

// What the container can never take (a "|" that the library reads as its list separator, a
// name it refuses, a path or a size over its bounds) is held before any key byte is taken.
bool SendStep::breaksContainerRules(const FolderEntry& file, const QString& copy,
                                    const QByteArray& data) {
    const QByteArray path = libraryPath(copy);
    const std::optional<ContainerRules::Refusal> refused = ContainerRules::sourceRefusal(
        std::string_view(path.constData(), static_cast<size_t>(path.size())),
        static_cast<quint64>(data.size()));
    if (!refused) return false;
    hold(file, "CONTENEUR ERR\t" + GatewayLog::codeWithCause(refused->code, refused->why));
    return true;
}

std::optional<QByteArray> SendStep::readDocument(const FolderEntry& file) {
    std::optional<QByteArray> data = WholeFile::read(file.path);
    log_.debug(data ? "ouverture " : "bs=nil ");
    return data;
}

// Two batches in one second would give the same name: the serial moves past names already
// archived or set aside, so that no archive move has to fail.
QString SendStep::nextName(const QDateTime& stepDate, const QString& name) {
    QString newName;
    do {
        newName = TransferName::make(stepDate, state_.batch().fserial, name);
        ++state_.batch().fserial;
    } while (nameInUse(newName));
    state_.batch().fnewname = newName;
    return newName;
}

// A mail built at an earlier step that could not go, handed over again as it is: nothing is read
// or encrypted again. Its name was free when it was built; one taken since builds it afresh.
std::optional<OutgoingMail> SendStep::keptMail(const FolderEntry& file, const QDateTime& stepDate) {
    std::optional<OutgoingMail> kept =
        state_.keptMails().take<OutgoingMail>(file.path, KeptMails::Shape::of(gateway_));
    if (!kept || nameInUse(kept->record.newName)) return std::nullopt;
    log_.debug("Message déjà crypté renvoyé\t" + shownName(file));
    kept->stepDate = stepDate;
    state_.batch().fnewname = kept->record.newName;
    return kept;
}

SendStep::Taken SendStep::take(const FolderEntry& file, const QDateTime& stepDate,
                               const Folder& folder) {
    if (std::optional<OutgoingMail> kept = keptMail(file, stepDate)) {
        state_.waitOver(file.path);
        handOver_(std::move(*kept));
        return Taken::HandedOver;
    }
    // The key files as they stand before the library is asked: a wait is known by them.
    keysStamp_ =
        KeyFolderStamp::of(gateway_.fKeyFolderPath,
                           gateway_.fdefaultKey + '\t' + number(gateway_.fCheckBoxTxPJ) +
                               number(gateway_.fproxymorvella) + number(gateway_.fcheckboxinfo) +
                               number(gateway_.fClefLigne11) + number(gateway_.fCheckBoxHPRIM) +
                               number(gateway_.fLZO),
                           QFile::encodeName(settings_.documents));
    // Before the name, the read and any decoding, so that the step taken again once the server
    // is reached does each once. A file set aside whoever the server is costs it nothing.
    if (serverReached_ && !serverReached_(file)) {
        if (const std::optional<Taken> refused = refusedBeforeServer(file)) return *refused;
        return Taken::AwaitsServer;
    }
    const QString name = file.displayName();
    OutgoingMailRecord record{file, folder.name, nextName(stepDate, name), {}, 0, {}, {}};
    // Taken before the read: a write during or after it leaves another stamp.
    const std::optional<FileStamp> stamp = FileStamp::of(file.path);
    std::optional<QByteArray> read = readDocument(file);
    if (!read || !stamp) return setAside(file, "Fichier illisible");
    record.version = FileVersion::of(*stamp, *read);
    contentDigest_ = record.version.digest;
    QByteArray data = std::move(*read);
    if (gateway_.fprehprim && data.size() > HprimPreHeader::kPreHeaderBytes) {
        QByteArray first;
        QByteArray second;
        data = HprimPreHeader::fold(data, gateway_.faccentsFichierAPoster == 1, first, second);
        log_.debug("preentete\t" + logField(first) + '\t' + logField(second));
    }
    record.size = static_cast<qint32>(data.size());
    log_.debug("lenmessage = " + number(data.size()) + '(' + logField(name) + ')');
    record.md5 = QCryptographicHash::hash(data, QCryptographicHash::Md5);
    if (gateway_.fCheckBoxHPRIM && !folder.monitoring) {
        if (const std::optional<Taken> failed = decodeHprim(data, file, folder, record.newName))
            return *failed;
    }
    log_.debug("Point 3, RBMorcrypter(..,..,(" + logField(gateway_.fdefaultKey) + "),(" +
               logField(gateway_.fKeyFolderPath) + ") )");
    // Copies and containers live in a folder of this step alone, removed when the step ends.
    std::unique_ptr<QTemporaryDir> workFolder;
    if (gateway_.fCheckBoxTxPJ && !settings_.privateTemp.isEmpty())
        workFolder =
            std::make_unique<QTemporaryDir>(QDir(settings_.privateTemp).filePath(u"step-XXXXXX"_s));
    const std::optional<Body> body = prepareBody(data, file, folder, workFolder.get());
    if (!body) return Taken::LeftInPlace;
    // The identifier of the data as mailed: the decoded result when HPRIM decoding applies.
    record.extra = gateway_.fAutoAFNORVQS && !folder.monitoring
                       ? '\t' + TextHelpers::GetAFNORMESID(data)
                       : QByteArray();
    std::optional<MailMessage> mail = buildMail(file, folder, record.newName, *body);
    if (!mail) return setAside(file, "Pièce jointe illisible");
    state_.waitOver(file.path);
    handOver_(OutgoingMail{std::move(*mail), std::move(record), stepDate});
    return Taken::HandedOver;
}

// What sets the file aside at every attempt as it stands, whoever the server is: a file that
// cannot be opened, one still waiting for a key that the key files cannot give yet, a name or
// a size that no container takes.
std::optional<SendStep::Taken> SendStep::refusedBeforeServer(const FolderEntry& file) {
    if (state_.waitsForKeyStill(file, keysStamp_)) {
        state_.setAside(file.path);
        return Taken::LeftInPlace;
    }
    // Opened as the read will open it: a named pipe or a device never blocks the step.
    struct stat info {};
    const PosixFile::Descriptor probe = PosixFile::openToRead(file.path, info);
    if (probe.get() < 0 || !S_ISREG(info.st_mode)) return setAside(file, "Fichier illisible");
    // Mailed, it could not leave the folder: every later batch, this gateway's or another's,
    // would mail it again.
    if (const std::optional<QByteArray> why =
            Removability::obstacle(file.path, gateway_.fsentfolder)) {
        const QByteArray line = "EMISSION ERR\t" + *why + '\t' + shownName(file);
        if (state_.firstSaid(file.path, line)) log(line);
        state_.setAside(file.path);
        return Taken::LeftInPlace;
    }
    if (!gateway_.fCheckBoxTxPJ || gateway_.fproxymorvella) return std::nullopt;
    const QString name = file.displayName();
    if (QFile::encodeName(name).size() > static_cast<qsizetype>(SafeName::kMaxNameBytes)) {
        hold(file, "Nom de plus de 255 octets en UTF-8");
        return Taken::LeftInPlace;
    }
    // The copy's path as the step makes it: a folder "step-" and six characters in the
    // private temporary folder.
    const QString copy = QDir(settings_.privateTemp).filePath(u"step-XXXXXX/"_s + name);
    const QByteArray path = libraryPath(copy);
    const std::optional<ContainerRules::Refusal> refused = ContainerRules::sourceRefusal(
        std::string_view(path.constData(), static_cast<size_t>(path.size())),
        static_cast<quint64>(file.size));
    if (!refused) return std::nullopt;
    hold(file, "CONTENEUR ERR\t" + GatewayLog::codeWithCause(refused->code, refused->why));
    return Taken::LeftInPlace;
}

// A failed decoding sends the file, under its new name, to the outgoing error folder.
std::optional<SendStep::Taken> SendStep::decodeHprim(QByteArray& data, const FolderEntry& file,
                                                     const Folder& folder, const QString& newName) {
    QByteArray result;
    const qint32 code = private_.RBDHPRIM(data, result, gateway_.fClefHPRIM, labo_, destinataire_);
    const QByteArray fields = '\t' + logField(newName) + '\t' + logField(labo_) + '\t' +
                              logField(destinataire_) + '\t' + logField(folder.name);
    if (code == 0) {
        data = result;
        log("DECODAGE HPRIM OK" + fields);
        return std::nullopt;
    }
    log("DECODAGE HPRIM ERR" + fields);
    QString why;
    const QString target = QDir(gateway_.fPepinTXFolder).filePath(newName);
    if (gateway_.fPepinTXFolder.isEmpty() || !DurableFile::move(file.path, target, &why)) {
        return setAside(file, "Déplacement impossible vers " + logField(gateway_.fPepinTXFolder) +
                                  '\t' + logField(why));
    }
    return Taken::MovedAway;
}

std::optional<SendStep::Body> SendStep::prepareBody(const QByteArray& data, const FolderEntry& file,
                                                    const Folder& folder,
                                                    const QTemporaryDir* workFolder) {
    if (folder.monitoring) return Body{data, isValidUtf8(data) ? "utf-8" : "iso-8859-1", {}};
    if (gateway_.fCheckBoxTxPJ) return binaryBody(data, file, folder, workFolder);
    return textBody(data, file, folder);
}

std::optional<SendStep::Body> SendStep::binaryBody(const QByteArray& data, const FolderEntry& file,
                                                   const Folder& folder,
                                                   const QTemporaryDir* workFolder) {
    log_.debug("app.fCheckBoxTxPJ");
    const QString name = file.displayName();
    // The copy bears the name as read: a Windows-1252 name may take twice its bytes in UTF-8,
    // more than a file name may hold, at every attempt.
    if (QFile::encodeName(name).size() > static_cast<qsizetype>(SafeName::kMaxNameBytes)) {
        hold(file, "Nom de plus de 255 octets en UTF-8");
        return std::nullopt;
    }
    const QString copy =
        workFolder && workFolder->isValid() ? workFolder->filePath(name) : QString();
    if (!gateway_.fproxymorvella && !copy.isEmpty() && breaksContainerRules(file, copy, data))
        return std::nullopt;
    // "Date :" and the date and time.
    constexpr qint64 kInfoBytes = 25;
    if (!gateway_.fproxymorvella &&
        overServerLimit(file, folder,
                        gateway_.fcheckboxinfo
                            ? MailSize::encryptedText(kInfoBytes,
                                                      folder.recipient.cipherRecipient.size())
                            : MailSize::Armoured{},
                        MailSize::containerBytes(data.size(), QFile::encodeName(name).size(),
                                                 folder.recipient.cipherRecipient.size())))
        return std::nullopt;
    QFile out(copy);
    if (copy.isEmpty() || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        out.write(data) != data.size() || !out.flush()) {
        setAside(file, "Copie temporaire impossible");
        return std::nullopt;
    }
    out.close();
    Body body{{}, "us-ascii", copy};
    if (!gateway_.fproxymorvella) {
        body.attachment = workFolder->filePath(containerNameFor(name));
        const qint32 code = morvella_.RBCrypterPieceJointe2(
            libraryPath(copy), libraryPath(body.attachment), gateway_.fdefaultKey,
            gateway_.fKeyFolderPath, folder.recipient.cipherRecipient,
            gateway_.fLZO ? kLzo : kNoCompression);
        // The copy was checked and written just now: a key may be missing, never the copy.
        const bool copyUnreadable = code == MorvResult::kFileNotFound &&
                                    !PluginBindings::packingWaitsForKey(code, libraryPath(copy));
        QFile::remove(copy);
        if (copyUnreadable) {
            setAside(file, "Copie temporaire illisible");
            return std::nullopt;
        }
        if (code == MorvResult::kContainerTooLarge) {
            // The container's own framing took it over the bound: no later attempt does better.
            holdOversized(file);
            return std::nullopt;
        }
        if (code != 0) {
            setAsideOrWait(file, "CONTENEUR ERR\t" + number(code) + GatewayLog::meaningOf(code),
                           code);
            return std::nullopt;
        }
    }
    if (!gateway_.fcheckboxinfo) return body;
    const QByteArray info =
        "Date :" + Clock::current().now().toString(u"yyyy-MM-dd HH:mm:ss"_s).toLatin1();
    QByteArray messageId;
    const qint32 code =
        morvella_.RBCrypterMem4(info, body.text, gateway_.fdefaultKey, gateway_.fKeyFolderPath,
                                folder.recipient.cipherRecipient, {}, messageId);
    if (code != 0) {
        setAsideOrWait(file, "CRYPT INFO ERR\t" + number(code) + GatewayLog::meaningOf(code), code);
        return std::nullopt;
    }
    return body;
}

std::optional<SendStep::Body> SendStep::textBody(const QByteArray& data, const FolderEntry& file,
                                                 const Folder& folder) {
    if (gateway_.fproxymorvella && !gateway_.fCheckBoxHPRIM) {
        log_.debug("RBMorcrypter done, err=0");
        LibraryText::ClearText clear =
            LibraryText::clearText(data, gateway_.faccentsFichierAPoster);
        return Body{std::move(clear.bytes), std::move(clear.charset), {}};
    }
    const std::optional<QByteArray> text = libraryText(data, file);
    if (!text) return std::nullopt;
    if (gateway_.fproxymorvella) {
        // The decoded result goes in clear, in the one character set it now has.
        log_.debug("RBMorcrypter done, err=0");
        return Body{*text, "windows-1252", {}};
    }
    if (text->contains('\0')) {
        // No key helps, and the key named on line 11 cannot be read past the NUL either: the
        // library takes no text that holds a NUL byte.
        hold(file, "Document contenant un octet nul");
        return std::nullopt;
    }
    if (overServerLimit(
            file, folder,
            MailSize::encryptedText(text->size(), folder.recipient.cipherRecipient.size())))
        return std::nullopt;
    std::optional<QByteArray> encrypted = encryptWithLine11Key(*text, file, folder);
    if (!encrypted) {
        state_.setAside(file.path);
        return std::nullopt;
    }
    return Body{*encrypted, "us-ascii", {}};
}

// The document (or the library's HPRIM result, whose labels are UTF-8 and whose decoded text is
// Mac OS Roman) as Windows-1252 with LF; a file that cannot be converted is held.
std::optional<QByteArray> SendStep::libraryText(const QByteArray& data, const FolderEntry& file) {
    LibraryText::Conversion text =
        gateway_.fCheckBoxHPRIM ? LibraryText::fromHprimResult(data)
                                : LibraryText::fromDocument(data, gateway_.faccentsFichierAPoster);
    if (!text.text) {
        // Retrying cannot help: the same bytes give the same character at every batch.
        hold(file, "Caractère sans équivalent Windows\t" + text.unconvertible);
        return std::nullopt;
    }
    if (text.strayBytes)
        log(OutsideText::kStrayBytesLine +
            OutsideText::nameOf(OutsideText::byteSetOf(gateway_.faccentsFichierAPoster)) + '\t' +
            shownName(file));
    if (!text.spelledOut.isEmpty())
        log(LibraryCharacters::kSpelledOutLine + text.spelledOut + '\t' + shownName(file));
    return std::move(text.text);
}

// The key named on line 11 first, then the default key; the line that names the failed key is
// written whatever the retry gives.
std::optional<QByteArray> SendStep::encryptWithLine11Key(const QByteArray& text,
                                                         const FolderEntry& file,
                                                         const Folder& folder) {
    const QByteArray key =
        HprimPreHeader::keyFor(text, gateway_.fClefLigne11, gateway_.fdefaultKey);
    const bool keyIsSafe =
        SafeName::check(std::string_view(key.constData(), key.size()), SafeName::Origin::Identifier)
            .has_value();
    QByteArray encrypted;
    QByteArray messageId;
    const auto done = [this](qint32 code) {
        log_.debug("RBMorcrypter done, err=" + number(code) + GatewayLog::meaningOf(code));
    };
    qint32 code = keyIsSafe
                      ? morvella_.RBCrypterMem4(text, encrypted, key, gateway_.fKeyFolderPath,
                                                folder.recipient.cipherRecipient, {}, messageId)
                      : PluginBindings::kMethodMissing;
    if (code == 0) {
        log_.debug("CRYPTAGE message \t" + shownName(file) + "\twith\t" + logField(key));
        done(code);
        return encrypted;
    }
    code = morvella_.RBCrypterMem4(text, encrypted, gateway_.fdefaultKey, gateway_.fKeyFolderPath,
                                   folder.recipient.cipherRecipient, {}, messageId);
    const QByteArray keyNotFound = "KeyNotFound (using " + logField(gateway_.fdefaultKey) + ") \t" +
                                   logField(key) + '\t' + shownName(file);
    logUnlessWaitingStill(file, keyNotFound, code);
    done(code);
    if (code != 0) return std::nullopt;
    return encrypted;
}

// Every failure has been dealt with by now: the library's last code is 0.
std::optional<MailMessage> SendStep::buildMail(const FolderEntry& file, const Folder& folder,
                                               const QString& newName, const Body& body) {
    log_.debug("Point 4, RBMorcrypter=0 keypath=" + logField(gateway_.fKeyFolderPath));
    MailMessage mail = composeMail(file, folder, newName, body);
    if (!body.attachment.isEmpty() && QFileInfo::exists(body.attachment)) {
        if (!mail.addAttachmentFile(body.attachment)) return std::nullopt;
        QFile::remove(body.attachment);
    }
    return mail;
}

MailMessage SendStep::composeMail(const FolderEntry& file, const Folder& folder,
                                  const QString& newName, const Body& body) const {
    MailMessage mail;
    mail.addTo(QString::fromUtf8(folder.recipient.address));
    mail.setFrom(QString::fromUtf8(gateway_.femail));
    mail.setSubject(gateway_.fNFichierSujet ? file.displayName() + ' ' + newName
                                            : u"Message "_s + newName);
    mail.setPlainTextBody(body.text, body.charset);
    return mail;
}

bool SendStep::overServerLimit(const FolderEntry& file, const Folder& folder,
                               const MailSize::Armoured& text, qint64 containerBytes) {
    const std::optional<qint64> limit = settings_.server.limit;
    if (!limit) return false;
    // The mail's frame: its headers and parts as the mail will have them, their contents empty.
    MailMessage frame = composeMail(file, folder, state_.batch().fnewname, {{}, "us-ascii", {}});
    QList<qint64> attachments;
    if (containerBytes >= 0) {
        frame.addAttachment(containerNameFor(file.displayName()), {});
        attachments << containerBytes;
    }
    const qint64 size = MailSize::mailBytes(frame, text, attachments);
    if (size <= *limit) return false;
    if (state_.firstTooBigForServer(file.path, contentDigest_, *limit)) {
        log("EMISSION ERR\tTrop gros pour le serveur\t" + number(file.size) +
            " octets, message de " + number(size) + " octets, limite " + number(*limit) + '\t' +
            shownName(file));
    }
    state_.setAside(file.path);
    return true;
}
