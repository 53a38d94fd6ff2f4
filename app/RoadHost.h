// What the program lends its two roads: the settings as they stand (a copy, taken at the start of
// each step or handler), the log, the working folders, the transfer status, the statistics, the
// unique identifiers and the quit. The roads reach the program through this alone.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "app/GatewaySettings.h"

class Folders;
class GatewayLog;
class TransferStatus;

class RoadHost {
public:
    virtual ~RoadHost() = default;

    virtual GatewaySettings currentSettings() const = 0;
    // The debug lines follow the debug box live.
    virtual GatewayLog& log() = 0;
    virtual const Folders& folders() const = 0;
    virtual TransferStatus& status() = 0;
    // One more file sent from the named emission sub-folder.
    virtual void statistiquesAdd(const QString& folderName) = 0;
    // The next unique identifier, or nothing (logged) when the counter cannot be kept.
    virtual std::optional<QString> getnevorauniqueid() = 0;
    // Once quitting has begun no new message or file is taken. A road registers a predicate that
    // is true while a step is in flight; the quit waits for it.
    virtual bool quitting() const = 0;
    virtual void addQuitWait(std::function<bool()> busy) = 0;
    // Whether the emission folder of the current settings lies where the road may take from it
    // (app/FolderPlaces.h); a clash is logged once, until it is mended.
    virtual bool emissionFolderUsable() = 0;
    // Whether the road may take from that emission folder now: this program holds its Documents,
    // the folder lies where it may, and this program holds it (taken at the first batch, kept until
    // the program ends), not another gateway (app/EmissionHold.h).
    virtual bool holdEmissionFolder() = 0;
    // Whether this program holds its Documents lock now (confirmed, or taken back where it was
    // lost): without it a road touches neither the mailbox nor the records, since another program
    // may run on the same Documents.
    virtual bool holdsDocuments() = 0;
};
