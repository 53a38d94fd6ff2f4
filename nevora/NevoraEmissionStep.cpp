#include "nevora/NevoraEmissionStep.h"

#include <optional>

#include "app/GatewayLog.h"
#include "app/LogField.h"
#include "app/WholeFile.h"
#include "nevora/ContainerFolder.h"
#include "nevora/DescriptionScan.h"
#include "nevora/NevoraEmissionNotices.h"
#include "nevora/RoutesFile.h"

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
    for (;;) {
        const std::optional<FolderEntry> found =
            DescriptionScan::next(settings_.emissionRoot, position, now, debug);
        if (!found) return Outcome::NothingLeft;
        if (services_.passesOver(*found)) {
            ++position;
            continue;
        }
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
        if (take(*found, *routes, now) == Taken::HandedOver) return Outcome::HandedOver;
        ++position;
    }
}

NevoraEmissionStep::Taken NevoraEmissionStep::setAside(const FolderEntry& description,
                                                       const QByteArray& why) {
    log_.line("EMISSION ERR\t" + why + '\t' + logField(description.shownName()));
    services_.setAside(description);
    return Taken::LeftInPlace;
}

NevoraEmissionStep::Taken NevoraEmissionStep::hold(const FolderEntry& description,
                                                   const QByteArray& why) {
    log_.line("EMISSION ERR\t" + why + '\t' + logField(description.shownName()) +
              "\tFichier retenu");
    services_.hold(description, why);
    return Taken::LeftInPlace;
}

// The description is read by the bytes of its name, whatever their character set.
MessageDescription::Reading NevoraEmissionStep::read(const FolderEntry& description) const {
    const std::optional<QByteArray> bytes = WholeFile::read(description.path);
    if (!bytes) return {std::nullopt, "Description illisible", true};
    return MessageDescription::read(*bytes, settings_.emissionRoot);
}

NevoraEmissionStep::Taken NevoraEmissionStep::take(const FolderEntry& description,
                                                   const RoutesFile& routes, const QDateTime& now) {
    const MessageDescription::Reading reading = read(description);
    if (!reading.description && reading.retryable &&
        !notices_.waits(description, reading.refusal)) {
        // Still waiting as it was said: passed over without a word.
        services_.setAside(description);
        return Taken::LeftInPlace;
    }
    const QString name = description.displayName();
    log_.line("fichier  exploitable " + logField(name));
    if (!reading.description) {
        return reading.retryable ? setAside(description, reading.refusal)
                                 : hold(description, reading.refusal);
    }
    notices_.read(description);
    // The containers live in a folder of this step alone, removed when the step ends.
    const std::optional<ContainerFolder> containers =
        ContainerFolder::create(settings_.privateTemp);
    if (!containers) return setAside(description, "Dossier temporaire indisponible");
    std::unique_ptr<NevoraCipher> cipher =
        services_.makeCipher ? services_.makeCipher() : std::make_unique<PluginNevoraCipher>();
    NevoraMailBuilder builder(*cipher, settings_.mail, services_.libraryText,
                              [this](const QByteArray& line) { log_.debug(line); });
    NevoraMailBuilder::Refusal refused;
    const std::optional<NevoraMailDraft> draft =
        builder.draft(*reading.description, description.path, routes, *containers, refused);
    if (!draft) {
        return refused.forGood ? hold(description, refused.why)
                               : setAside(description, refused.why);
    }
    QByteArray keyNotFound;
    const std::optional<QByteArray> encrypted =
        builder.encrypt(*draft, services_.keyOf(draft->clearText), name, keyNotFound);
    if (!keyNotFound.isEmpty()) log_.line(keyNotFound);
    if (!encrypted) return setAside(description, "Cryptage impossible");
    QByteArray refusal;
    std::optional<MailMessage> mail =
        NevoraMailBuilder::compose(*draft, settings_.mail.sender, *encrypted, refusal);
    if (!mail) return setAside(description, refusal);
    services_.handOver({std::move(*mail), draft->record, description, now});
    return Taken::HandedOver;
}
