// A gateway whose emission road is run batch after batch, each step at its tick, with a scripted
// SMTP peer: for the tests of where the emission folder lies and who holds it.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "../../support/MailPeers.h"
#include "EmissionHome.h"
#include "outgoing/OutgoingPipeline.h"

namespace EmissionTest {

class EmissionFolderTest : public ::testing::Test {
protected:
    EmissionFolderTest() {
        app().settings().fsmtp = smtp.host();
        app().settings().femail = "labo@example.test";
        app().settings().faccentsFichierAPoster = 2;
    }
    App& app() { return home.app(); }
    EmissionState& state() { return OutgoingPipeline::stateOf(home.window().emissionPipeline()); }

    // A file written ageSeconds ago at path (its folders made).
    void place(const QString& path, const QByteArray& content, int ageSeconds = 400) {
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
        out.close();
        home.setAge(path, ageSeconds);
    }
    // Batches from start to end, each step at its tick, at most maxSteps in all; the number of
    // batches that ended.
    int runBatches(int batches, int maxSteps = 60) {
        int ended = 0;
        int steps = 0;
        for (int b = 0; b < batches && steps < maxSteps; ++b) {
            app().LancerEmission();
            while (steps < maxSteps) {
                waitFor([this] { return !state().mailInFlight(); });
                if (!app().status().sendInProgress()) {
                    ++ended;
                    break;
                }
                ++steps;
                app().TimerSendNextOne_Action();
            }
        }
        return ended;
    }
    int logCount(const QByteArray& prefix) const {
        int n = 0;
        for (const QByteArray& m : home.logMessages()) n += m.startsWith(prefix) ? 1 : 0;
        return n;
    }

    Home home;
    MailPeers::FakeSmtp smtp;
};

}  // namespace EmissionTest
