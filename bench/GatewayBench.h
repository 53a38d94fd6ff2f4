// A whole gateway for the batch benchmarks, in a temporary home: its keys written and rested, the
// plug-ins bound from the benchmark's own folder, a scripted SMTP server in the benchmark's own
// process, the timers stopped so that the benchmark runs each step itself.
#pragma once

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <string>

// The test kit's key writer; the plug-ins are bound from the benchmark's own folder instead.
#define MORV_BINARY_DIR "."
#include "../tests/incoming/support/ReceptionKit.h"
#include "../tests/support/MailPeers.h"

#include "Clock.h"
#include "app/App.h"
#include "app/PluginBindings.h"
#include "app/Window1.h"
#include "outgoing/OutgoingPipeline.h"
#include "wiring/GatewayWiring.h"

class BenchGateway {
public:
    // Room for every mail of a run: each takes a few hundred key bytes of each key.
    static constexpr std::size_t kKeyBytes = 4u * 1024 * 1024;
    static constexpr int kBatchTimeoutMs = 30 * 60 * 1000;

    // `emissionFolder`, under the home, is made with the emission folder ("Emission").
    explicit BenchGateway(const char* emissionFolder)
        : clock_(QDateTime::currentDateTime()), scoped_(clock_) {
        QDir root(dir_.path());
        for (const char* name : {"Documents", "program/Clefs", "config", "tmp", emissionFolder})
            root.mkpath(QString::fromLatin1(name));
        const QString clefs = root.filePath(QStringLiteral("program/Clefs"));
        reception_kit::writeKey(clefs, "Master", kKeyBytes, 1);
        reception_kit::writeKey(clefs, "LABO", kKeyBytes, 3);
        // Keys written this moment are read whole at each use until they have rested (the
        // library keeps a key's check only for a file unchanged for 2 seconds).
        QThread::msleep(2500);

        app_ = std::make_unique<App>(Folders::Paths{
            root.filePath(QStringLiteral("Documents")), root.filePath(QStringLiteral("program")),
            root.filePath(QStringLiteral("config")), root.filePath(QStringLiteral("tmp"))});
        wireGateway(*app_);
        app_->setPluginBinder([](const QString&) {
            PluginBindings::bindAll(QCoreApplication::applicationDirPath());
            return QList<QByteArray>();
        });
        app_->Event_Open();
        app_->stopTimers();
        app_->settings().fTxFolderItems = root.filePath(QStringLiteral("Emission"));
        app_->settings().faccentsFichierAPoster = 2;
        app_->settings().femail = "labo@example.test";
        app_->settings().fsmtp = smtp_.host();
    }
    BenchGateway(const BenchGateway&) = delete;
    BenchGateway& operator=(const BenchGateway&) = delete;

    // One batch from its start to its end; the mails the server took in it.
    qsizetype batch() {
        const qsizetype before = smtp_.mails().size();
        EmissionState& state = OutgoingPipeline::stateOf(app_->window1().emissionPipeline());
        app_->LancerEmission();
        for (;;) {
            if (!MailPeers::waitUntil([&state] { return !state.mailInFlight(); }, kBatchTimeoutMs))
                break;
            if (!app_->status().sendInProgress()) break;
            app_->TimerSendNextOne_Action();
        }
        return smtp_.mails().size() - before;
    }

    // One batch measured, from its start to its end, in a benchmark whose timing is paused and
    // stays paused; false, the benchmark told why with `logEnd()`, when the server took fewer than
    // the `expected` mails, one a `what`.
    template <typename LogEnd>
    bool measureBatch(benchmark::State& state, qsizetype expected, const char* what,
                      LogEnd logEnd) {
        state.ResumeTiming();
        const qsizetype mailed = batch();
        state.PauseTiming();
        if (mailed == expected) return true;
        const std::string why = "not every " + std::string(what) +
                                " was mailed: " + std::to_string(mailed) +
                                " mails; log: " + logEnd();
        state.SkipWithError(why.c_str());
        return false;
    }

    // A path under the home.
    QString path(const char* relative) const {
        return QDir(dir_.path()).filePath(QString::fromLatin1(relative));
    }
    // The gateway's log, trimmed (empty when there is none), to tell why a batch fell short.
    QByteArray log() const {
        QFile file(path("Documents/ZoreviMV_Devav.log"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return file.readAll().trimmed();
    }

    App& app() { return *app_; }
    FixedClock& clock() { return clock_; }
    MailPeers::FakeSmtp& smtp() { return smtp_; }

private:
    QTemporaryDir dir_;
    FixedClock clock_;
    ScopedClock scoped_;
    MailPeers::FakeSmtp smtp_;
    std::unique_ptr<App> app_;
};
