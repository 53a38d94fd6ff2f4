#include "nevora/NevoraEmissionStep.h"

#include <QDir>
#include <QFile>
#include <optional>
#include <utility>

#include "SafeName.h"
#include "app/GatewayLog.h"
#include "app/KeyFolderStamp.h"
#include "app/LibraryCharacters.h"
#include "app/LogField.h"
#include "app/OutsideText.h"
#include "app/Removability.h"
#include "app/WholeFile.h"
#include "nevora/ContainerFolder.h"
#include "nevora/DescriptionScan.h"
#include "nevora/MessageDescription.h"
#include "nevora/NevoraEmissionNotices.h"
#include "nevora/RoutesFile.h"

namespace {

QByteArray errorLine(const QByteArray& why, const FolderEntry& description) {
    return "EMISSION ERR\t" + why + '\t' + logField(description.shownName());
}

// Each file that is there, as it stands before the mail reads it.
void carry(FileVersions& versions, const QByteArray& path) {
    if (const std::optional<FileVersion> now = FileVersion::read(path)) versions.insert(path, *now);
}

// The library reads the documents again to build the mail: a file whose stamp moved meanwhile is
// judged by its content, as everywhere. The same bytes are the bytes the mail was built from
// (a chmod, an on-access scanner's attribute, a new hard link change no byte); a file written to
// meanwhile may have gone into it either way, and is known by its stamp alone, which tells it
// changed.
void keepWhatStood(FileVersions& versions) {
    for (auto it = versions.begin(); it != versions.end(); ++it)
        if (!it->standsAt(it.key())) it->digest.clear();
}

// Said with the mail, once for each participant no route names: a recipient's documents go to
// the postmaster, and an emitter's answers have nowhere to go.
QList<QByteArray> unroutedLines(const MessageDescription& description, const NevoraMailDraft& draft,
                                const QString& name) {
    const QByteArray tail = '\t' + logField(name);
    QList<QByteArray> lines;
    if (!draft.emitter.routed)
        lines << "EMISSION SANS ROUTE\temetteur\t" + logField(description.idEmetteur) + tail;
    for (const QByteArray& id : draft.recipients.unrouted)
        lines << "EMISSION SANS ROUTE\tdestinataire\t" + logField(id) + tail;
    return lines;
}

}  // namespace

NevoraEmissionStep::NevoraEmissionStep(NevoraEmissionSettings settings,
                                       NevoraEmissionServices services, GatewayLog& log,
                                       NevoraEmissionNotices& notices)
    : settings_(std::move(settings)),
      services_(std::move(services)),
      log_(log),
      notices_(notices) {}

NevoraEmissionStep::Outcome NevoraEmissionStep::run(qsizetype& position, const QDateTime& now) {
    log_.debug("Send next one fcurrentfile=" + QByteArray::number(position));
    if (settings_.emissionRoot.isEmpty() || !QFileInfo(settings_.emissionRoot).isDir())
        return Outcome::NothingLeft;
    // Read once per step, when a description needs it.
    std::optional<RoutesFile> routes;
    const auto debug = [this](const QByteArray& line) { log_.debug(line); };
    const auto keptBack = [this](const FolderEntry& passed, const DescriptionScan::KeptBack& why) {
        sayKeptBack(passed, why);
    };
    // What the descriptions list, read again by each scan only where they changed.
    ListedDocuments ownListing;
    ListedDocuments* listed = services_.listed ? services_.listed : &ownListing;
    QList<FolderEntry> ownEntries;
    if (!services_.listing) ownEntries = FolderListing::entries(settings_.emissionRoot);
    const QList<FolderEntry>& entries = services_.listing ? services_.listing() : ownEntries;
    if (services_.seen && !services_.listing) services_.seen->look(entries);
    bool listedUpToDate = services_.listing && services_.listed;
    for (;;) {
        const std::optional<FolderEntry> found = DescriptionScan::next(
            entries, position, now, debug, *listed, keptBack, services_.seen, listedUpToDate);
        if (!found) return Outcome::NothingLeft;
        if (services_.passesOver(*found)) {
            ++position;
            continue;
        }
        // Rewritten since it was seen: it waits its time again, as a new file does (the scan
        // looks at it again as it stands, at the same position).
        if (services_.standsAsListed && !services_.standsAsListed(*found)) continue;
        if (found->displayName().isEmpty()) {
            // Neither UTF-8 nor Windows-1252: no log line could say which description it is.
            hold(*found, "Nom de fichier illisible");
            ++position;
            continue;
        }
        if (!routes) routes = RoutesFile::read(settings_.routesFile);
        if (!routes) {
            // Without routes every description would go to the postmaster: they wait instead.
            if (notices_.routesMissing()) log_.line(RoutesFile::kMissingWarning);
            return Outcome::RoutesMissing;
        }
        if (notices_.routesFound()) log_.line(RoutesFile::kFoundAgain);
        switch (take(*found, *routes, now)) {
            case Taken::HandedOver:
                return Outcome::HandedOver;
            case Taken::AwaitsServer:
                return Outcome::AwaitsServer;
            case Taken::LeftInPlace:
                break;
        }
        ++position;
    }
}

void NevoraEmissionStep::say(const QByteArray& line) {
    if (!announcement_.isEmpty()) log_.line(std::exchange(announcement_, {}));
    log_.line(line);
}

// Another that cannot tell yet holds the others back for 300 seconds at most; one that another
// lists never goes by itself: either is said once as it stands, with the descriptions at cause.
void NevoraEmissionStep::sayKeptBack(const FolderEntry& passed,
                                     const DescriptionScan::KeptBack& why) {
    if (why.by == DescriptionScan::KeptBack::By::NotAMessage) {
        // One passed over already says so itself (a document of a message mailed, say).
        if (services_.passesOver(passed)) return;
        const QByteArray line = errorLine(MessageDescription::kNotAMessage, passed);
        if (notices_.waits(passed, line)) log_.line(line);
        return;
    }
    if (why.by == DescriptionScan::KeptBack::By::Unsure) {
        for (const FolderEntry& holder : why.descriptions) {
            if (notices_.holdsBack(holder))
                log_.line(
                    errorLine("Description en cours d'écriture, les autres attendent", holder));
        }
        return;
    }
    QList<QByteArray> listers;
    for (const FolderEntry& lister : why.descriptions) listers << logField(lister.shownName());
    const QByteArray line =
        errorLine("Description listée comme document par\t" + listers.join(", "), passed);
    if (notices_.waits(passed, line)) log_.line(line);
}

NevoraEmissionStep::Taken NevoraEmissionStep::setAside(const FolderEntry& description,
                                                       const QByteArray& why) {
    notices_.over(description);
    say(errorLine(why, description));
    services_.setAside(description);
    return Taken::LeftInPlace;
}

NevoraEmissionStep::Taken NevoraEmissionStep::hold(const FolderEntry& description,
                                                   const QByteArray& why) {
    notices_.over(description);
    say(errorLine(why, description) + "\tFichier retenu");
    services_.hold(description, why, listedDocuments(description));
    return Taken::LeftInPlace;
}

// A document replaced by one that can go (smaller, readable) lets the description go as it stands.
QList<QByteArray> NevoraEmissionStep::listedDocuments(const FolderEntry& description) const {
    QList<QByteArray> paths;
    const std::optional<QByteArray> bytes = WholeFile::read(description.path);
    if (!bytes) return paths;
    const QByteArray root = QFile::encodeName(QDir(settings_.emissionRoot).absolutePath());
    for (const QByteArray& name : MessageDescription::documentNames(*bytes)) {
        // Only a name within the root: any other refuses the description as it stands.
        if (!SafeName::check(std::string_view(name.constData(), static_cast<size_t>(name.size())),
                             SafeName::Origin::Identifier))
            continue;
        const QByteArray path = root + '/' + name;
        if (path != description.path && !paths.contains(path)) paths << path;
    }
    return paths;
}

// Retrying helps once something outside the description is there (a document, a sound key): the
// lines are said once while it waits as it stands, and the batch passes over it.
NevoraEmissionStep::Taken NevoraEmissionStep::wait(const FolderEntry& description,
                                                   const QList<QByteArray>& lines) {
    if (notices_.waits(description, lines.join('\n'))) {
        for (const QByteArray& line : lines) say(line);
    }
    announcement_.clear();
    services_.setAside(description);
    return Taken::LeftInPlace;
}

NevoraEmissionStep::Taken NevoraEmissionStep::refuse(const FolderEntry& description,
                                                     const NevoraMailBuilder::Refusal& refusal,
                                                     const QByteArray& before) {
    if (refusal.forGood) return hold(description, refusal.why);
    if (refusal.waitsForKey) {
        notices_.waitsOnKeys(description, keysStamp_);
        QList<QByteArray> lines;
        if (!before.isEmpty()) lines << before;
        lines << errorLine(refusal.why, description);
        return wait(description, lines);
    }
    if (!before.isEmpty()) say(before);
    return setAside(description, refusal.why);
}

NevoraEmissionStep::Taken NevoraEmissionStep::take(const FolderEntry& description,
                                                   const RoutesFile& routes, const QDateTime& now) {
    const QString name = description.displayName();
    std::optional<NevoraOutgoingMail> kept =
        services_.keptMail ? services_.keptMail(description) : std::nullopt;
    // A description set aside whoever the server is costs it nothing; one that can go is
    // announced once the server is reached, so that the step taken again then says it once.
    // The key files as they stand before the library is asked: a wait is known by them.
    keysStamp_ = KeyFolderStamp::of(settings_.mail.keyFolder, settings_.mail.defaultKey,
                                    QFile::encodeName(settings_.recordsFolder));
    if (!kept && services_.serverReached && !services_.serverReached(description)) {
        if (const std::optional<Taken> refused = refusedBeforeServer(description, routes))
            return *refused;
        return Taken::AwaitsServer;
    }
    // A description said to wait, as it stands, is announced again only when it no longer waits
    // as it was said to.
    announcement_ = "fichier  exploitable " + logField(name);
    if (!notices_.saidToWait(description)) log_.line(std::exchange(announcement_, {}));
    if (kept) {
        log_.debug("Message déjà crypté renvoyé\t" + logField(name));
        kept->stepDate = now;
        return handOver(description, std::move(*kept));
    }
    FileVersions versions;
    carry(versions, description.path);
    const MessageDescription::Reading reading =
        MessageDescription::readFile(description.path, settings_.emissionRoot);
    if (!reading.description) {
        if (!reading.retryable) return hold(description, reading.refusal);
        return wait(description, {errorLine(reading.refusal, description)});
    }
    for (const NevoraDocument& document : reading.description->documents)
        carry(versions, document.path);
    // The containers live in a folder of this step alone, removed when the step ends.
    const std::optional<ContainerFolder> containers =
        ContainerFolder::create(settings_.privateTemp);
    if (!containers) return setAside(description, "Dossier temporaire indisponible");
    std::unique_ptr<NevoraCipher> cipher =
        services_.makeCipher ? services_.makeCipher() : std::make_unique<PluginNevoraCipher>();
    NevoraMailBuilder builder(*cipher, settings_.mail, services_.libraryText,
                              [this](const QByteArray& line) { log_.debug(line); });
    NevoraMailBuilder::Refusal refused;
    if (settings_.serverSizeLimit) {
        const std::optional<NevoraMailDraft> planned =
            builder.plan(*reading.description, description.path, routes, *containers, refused);
        if (!planned) return refuse(description, refused);
        const qint64 size = NevoraMailBuilder::plannedMailSize(*planned, settings_.mail.sender);
        if (size > *settings_.serverSizeLimit) {
            return wait(
                description,
                {errorLine("Trop gros pour le serveur\t" + QByteArray::number(description.size) +
                               " octets, message de " + QByteArray::number(size) +
                               " octets, limite " + QByteArray::number(*settings_.serverSizeLimit),
                           description)});
        }
    }
    const std::optional<NevoraMailDraft> draft =
        builder.draft(*reading.description, description.path, routes, *containers, refused);
    if (!draft) return refuse(description, refused);
    QByteArray keyNotFound;
    const std::optional<QByteArray> encrypted =
        builder.encrypt(*draft, services_.keyOf(draft->clearText), name, keyNotFound, &refused);
    if (!encrypted) return refuse(description, refused, keyNotFound);
    if (!keyNotFound.isEmpty()) say(keyNotFound);
    if (draft->strayBytes)
        say(OutsideText::kStrayBytesLine +
            OutsideText::nameOf(OutsideText::byteSetOf(settings_.mail.accents)) + '\t' +
            logField(name));
    if (!draft->spelledOut.isEmpty())
        say(LibraryCharacters::kSpelledOutLine + draft->spelledOut + '\t' + logField(name));
    QByteArray refusal;
    std::optional<MailMessage> mail =
        NevoraMailBuilder::compose(*draft, settings_.mail.sender, *encrypted, refusal);
    if (!mail) return setAside(description, refusal);
    for (const QByteArray& line : unroutedLines(*reading.description, *draft, name)) say(line);
    keepWhatStood(versions);
    return handOver(description, {std::move(*mail), draft->record, description, now, versions});
}

std::optional<NevoraEmissionStep::Taken> NevoraEmissionStep::refusedBeforeServer(
    const FolderEntry& description, const RoutesFile& routes) {
    // Said only when it is set aside: the step taken again once the server is reached
    // announces a description that goes.
    if (notices_.waitsForKeyStill(description, keysStamp_)) {
        services_.setAside(description);
        return Taken::LeftInPlace;
    }
    announcement_ = "fichier  exploitable " + logField(description.displayName());
    const auto setAsideSaid = [&](Taken taken) {
        announcement_.clear();
        return std::optional<Taken>(taken);
    };
    const MessageDescription::Reading reading =
        MessageDescription::readFile(description.path, settings_.emissionRoot);
    if (!reading.description) {
        if (!reading.retryable) return setAsideSaid(hold(description, reading.refusal));
        return setAsideSaid(wait(description, {errorLine(reading.refusal, description)}));
    }
    // Mailed, its files could not leave the folder: every later batch, this gateway's or
    // another's, would mail them again.
    QList<QByteArray> leaving{description.path};
    for (const NevoraDocument& document : reading.description->documents) leaving << document.path;
    for (const QByteArray& path : leaving) {
        if (const std::optional<QByteArray> why = Removability::obstacle(path, settings_.archive))
            return setAsideSaid(wait(description, {errorLine(*why, description)}));
    }
    const std::optional<ContainerFolder> containers =
        ContainerFolder::create(settings_.privateTemp);
    if (!containers) return setAsideSaid(setAside(description, "Dossier temporaire indisponible"));
    // Nothing is packed or encrypted: the cipher is never called.
    std::unique_ptr<NevoraCipher> cipher =
        services_.makeCipher ? services_.makeCipher() : std::make_unique<PluginNevoraCipher>();
    NevoraMailBuilder builder(*cipher, settings_.mail, services_.libraryText);
    NevoraMailBuilder::Refusal refused;
    if (!builder.plan(*reading.description, description.path, routes, *containers, refused))
        return setAsideSaid(refuse(description, refused));
    announcement_.clear();
    return std::nullopt;
}

NevoraEmissionStep::Taken NevoraEmissionStep::handOver(const FolderEntry& description,
                                                       NevoraOutgoingMail&& mail) {
    notices_.over(description);
    if (!announcement_.isEmpty()) log_.line(std::exchange(announcement_, {}));
    services_.handOver(std::move(mail));
    return Taken::HandedOver;
}
