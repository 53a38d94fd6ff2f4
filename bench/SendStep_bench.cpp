// What one emission batch costs, from its start to its end: `files` one-line text documents
// waiting in one correspondent's folder, each encrypted, mailed to a scripted SMTP server in the
// benchmark's own process (one session a mail, as the road opens them) and archived, the next
// step run as soon as the mail's outcome is known (no timer wait). The keys are settled (rested,
// and checked once before the measure); the server advertises SIZE or not. A batch should cost what
// its files cost: 3,000 files about three times 1,000, SIZE hardly anything. A batch costs the same
// whatever the number of mounts of the machine: 1,000 files with 21 mounts and with 3,021 (made
// in a private mount namespace of the benchmark's own, as root). Beside it, listing the same
// folder once.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "GatewayBench.h"
#include "app/FolderListing.h"

namespace {

// A limit every one-line document's mail is far under.
constexpr qint64 kServerLimit = 10 * 1024 * 1024;

// A gateway in a temporary home whose emission folder holds one correspondent's folder.
class Gateway : public BenchGateway {
public:
    Gateway() : BenchGateway("Emission/CAB1"), folder_(path("Emission/CAB1")) {}

    void advertiseSize(bool advertised) { smtp().setSizeLimit(kServerLimit, advertised); }

    // `count` one-line documents, old enough to go.
    void fill(int count) {
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("doc-%1.txt").arg(i, 5, 10, QChar('0'));
            QFile file(QDir(folder_).filePath(name));
            file.open(QIODevice::WriteOnly);
            file.write("Glycemie a jeun : 1.02 g/l, document " + QByteArray::number(i) + "\r\n");
            // Flushed first: bytes written at the close would date the file now.
            file.flush();
            file.setFileTime(clock().now().addSecs(-400), QFileDevice::FileModificationTime);
        }
    }

    const QString& folder() const { return folder_; }
    // The log's last line, to tell why a batch fell short.
    std::string lastLogLine() const {
        return log().split('\n').join(" | ").right(3000).toStdString();
    }

private:
    QString folder_;
};

// The mounts of the benchmark's private mount namespace, made up to a count with small tmpfs
// mounts of its own (and taken away again).
class Mounts {
public:
    static Mounts& instance() {
        static Mounts mounts;
        return mounts;
    }
    // Whether the namespace could be made (root only).
    bool ready() const { return ready_; }
    // Mounts or unmounts its own until the table lists count mounts; false when it cannot.
    bool setTo(int count) {
        while (listed() < count) {
            const QString point = QDir(dir_.path()).filePath(QString::number(points_.size()));
            QDir().mkpath(point);
            if (::mount("bench", QFile::encodeName(point).constData(), "tmpfs", 0, "size=4k") != 0)
                return false;
            points_ << point;
        }
        while (listed() > count && !points_.isEmpty())
            ::umount2(QFile::encodeName(points_.takeLast()).constData(), MNT_DETACH);
        return listed() == count;
    }
    ~Mounts() { setTo(0); }

private:
    Mounts() {
        ready_ = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                 ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }
    static int listed() {
        QFile table(QStringLiteral("/proc/self/mountinfo"));
        if (!table.open(QIODevice::ReadOnly)) return -1;
        return static_cast<int>(table.readAll().count('\n'));
    }

    bool ready_ = false;
    QTemporaryDir dir_;
    QStringList points_;
};

void runBatches(benchmark::State& state, int files, bool advertiseSize) {
    for (auto _ : state) {
        state.PauseTiming();
        Gateway gateway;
        gateway.advertiseSize(advertiseSize);
        // The keys read once, as a running gateway has them: one document goes first.
        gateway.fill(1);
        gateway.batch();
        gateway.fill(files);
        if (!gateway.measureBatch(state, files, "file",
                                  [&gateway] { return gateway.lastLogLine(); }))
            break;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * files);
}

// Arguments: the number of waiting files, and whether the server advertises SIZE.
void BM_SendBatch(benchmark::State& state) {
    runBatches(state, static_cast<int>(state.range(0)), state.range(1) != 0);
}
BENCHMARK(BM_SendBatch)
    ->ArgNames({"files", "size"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({3000, 0})
    ->Args({3000, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// Arguments: the number of waiting files, and the number of mounts the machine lists.
void BM_SendBatchMounts(benchmark::State& state) {
    Mounts& mounts = Mounts::instance();
    if (!mounts.ready()) return state.SkipWithError("needs root for a private mount namespace");
    if (!mounts.setTo(static_cast<int>(state.range(1))))
        return state.SkipWithError("the mount count cannot be reached");
    runBatches(state, static_cast<int>(state.range(0)), false);
    mounts.setTo(0);
}
BENCHMARK(BM_SendBatchMounts)
    ->ArgNames({"files", "mounts"})
    ->Args({1000, 21})
    ->Args({1000, 3021})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// Listing the same folder once, for comparison with the growth of the batch.
void BM_ListFolderOnce(benchmark::State& state) {
    Gateway gateway;
    gateway.fill(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(FolderListing::sorted(gateway.folder()));
}
BENCHMARK(BM_ListFolderOnce)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
