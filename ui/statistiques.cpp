/*
 * Shows one row per counted emission sub-folder, mixing figures from the application object's
 * store with a count read from disk. The constructor builds the window and its controls, registers
 * the reset command, then sets the sort and loads the list. After that, each change signal from
 * the application object and each reset goes through the same full reload, which discards the rows
 * and makes them anew. The application object is held by a guarded pointer, so the methods that
 * use it check first that it still exists. Closing reports back to it, because opening asks it
 * whether a window already exists.
 */
#include "ui/statistiques.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Clock.h"
#include "app/App.h"
#include "app/FolderListing.h"
#include "app/Log.h"
#include "ui/MenuBar1.h"
#include "ui/PixelFont.h"
#include "ui/WindowControls.h"

namespace {

constexpr int kTextSize = 12;
constexpr int kPaddedWidth = 5;

// The list keeps its distance to the four edges of the client area as the window is resized.
constexpr QMargins kListMargins{9, 34, statistiques::kWidth - 9 - 365,
                                statistiques::kHeight - 34 - 337};

struct Column {
    const char* heading;
    int width;
};
// The order is tied to ReloadValues, which writes the folder name in column 0 and its three
// figures in columns 1 to 3.
const Column kColumns[] = {{"Dossier", 150}, {"Qté", 80}, {"Min.", 60}, {"Att.", 60}};

// The client area asks for its stated size; the user may make it larger or smaller.
class StatisticsArea : public QWidget {
public:
    using QWidget::QWidget;
    // The main window takes its first size from this hint of its central widget, so the menu bar's
    // height comes on top of it.
    QSize sizeHint() const override { return {statistiques::kWidth, statistiques::kHeight}; }
};

// A name that stays inside the emission folder: no separator, not "." or "..".
bool isPlainName(const QString& name) {
    // An empty name is refused too: joined to the emission folder it would give that folder
    // itself.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

}  // namespace

bool statistiques::openFor(App& app) {
    return openOrBringToFront(
        app.statisticsWindowOpen(), app.statisticsWindow(),
        [&app] { return new statistiques(app); },
        [&app](QWidget* window) { app.statisticsWindowOpened(window); });
}

statistiques::statistiques(App& app, QWidget* parent) : QMainWindow(parent), app_(&app) {
    Layout();
    CreateControls();
    AddMenuHandlers();
    Event_Open();
}

void statistiques::Layout() {
    setObjectName(QStringLiteral("statistiques"));
    // Qt deletes the window once a close is accepted, so no pointer to it may be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Statistiques"));
    // Close box and minimize box, no zoom box; resizable.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    MenuBar1::instance().attachTo(*this);
    area_ = new StatisticsArea(this);
    area_->setObjectName(QStringLiteral("area"));
    area_->setMinimumSize(64, 64);
    setCentralWidget(area_);
}

void statistiques::CreateControls() {
    _CreateControls0();
}

void statistiques::_CreateControls0() {
    listBox1_ = new QTreeWidget(area_);
    listBox1_->setObjectName(QStringLiteral("ListBox1"));
    listBox1_->setFont(systemFontOfPixels(kTextSize));
    listBox1_->setColumnCount(static_cast<int>(std::size(kColumns)));
    QStringList headings;
    for (const Column& column : kColumns) headings << QString::fromUtf8(column.heading);
    listBox1_->setHeaderLabels(headings);
    listBox1_->header()->setSectionsMovable(false);
    listBox1_->header()->setStretchLastSection(false);
    // The fixed widths add up to 350 of the list's initial 365 pixels, which leaves 15 for the
    // frame and the vertical scroll bar.
    for (int i = 0; i < listBox1_->columnCount(); ++i) {
        listBox1_->header()->setSectionResizeMode(i, QHeaderView::Fixed);
        listBox1_->setColumnWidth(i, kColumns[i].width);
    }
    listBox1_->setSelectionMode(QAbstractItemView::SingleSelection);
    listBox1_->setRootIsDecorated(false);
    listBox1_->setItemsExpandable(false);
    listBox1_->setDragEnabled(false);
    listBox1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    listBox1_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // At the initial 386 by 393 area the right margin is 386 - 9 - 365 = 12 and the bottom one 393
    // - 34 - 337 = 22, so the list starts at 365 by 337 and takes up all later growth.
    auto* anchors = new QVBoxLayout(area_);
    anchors->setContentsMargins(kListMargins);
    anchors->addWidget(listBox1_);

    staticText1_ =
        newLabel(area_, QStringLiteral("StaticText1"), QStringLiteral("Statistiques Emission :"),
                 {9, 2, 158, 20}, Qt::AlignLeft);
    staticTextnbdossiers_ = newLabel(area_, QStringLiteral("StaticTextnbdossiers"), {},
                                     {144, 2, 85, 20}, Qt::AlignLeft);
    staticTexttime_ =
        newLabel(area_, QStringLiteral("StaticTexttime"), {}, {234, 2, 80, 20}, Qt::AlignRight);
}

void statistiques::AddMenuHandlers() {
    MenuBar1::instance().setWindowHandler(*this, QStringLiteral("ResetStat"),
                                          [this] { return _ResetStat_Action(); });
}

void statistiques::Event_Open() {
    // The sort must be set before the first reload, which reads column and order back from the
    // header.
    listBox1_->setSortingEnabled(true);
    listBox1_->sortByColumn(1, Qt::AscendingOrder);
    if (!app_.isNull()) {
        connect(app_.data(), &App::statisticsChanged, this, &statistiques::ReloadValues);
    }
    ReloadValues();
}

void statistiques::Event_Close() {
    // Reported before the event is accepted, while the window still exists.
    if (!app_.isNull()) app_->statisticsWindowClosed();
}

void statistiques::closeEvent(QCloseEvent* event) {
    Event_Close();
    event->accept();
}

void statistiques::ReloadValues() {
    if (app_.isNull()) return;
    const App& app = *app_;
    const StatisticsStore& store = app.statistics();
    // Read once, so that the time label and the minutes of every row refer to the same moment.
    const QDateTime now = Clock::current().now();
    const qsizetype n = store.count();
    listBox1_->clear();
    staticTextnbdossiers_->setText(QString::number(n) + QStringLiteral(" dossier") +
                                   (n >= 2 ? QStringLiteral("s") : QString()));
    staticTexttime_->setText(LogWriter::longTime(now));
    // Taken from the header at each reload, so a column the user clicked stays the sort column
    // after the rows are rebuilt.
    const int sortColumn = listBox1_->header()->sortIndicatorSection();
    const Qt::SortOrder sortOrder = listBox1_->header()->sortIndicatorOrder();
    // Positions in the store are read from 1 up to and including the count.
    for (qsizetype i = 1; i <= n; ++i) {
        auto* row = new QTreeWidgetItem(listBox1_);
        row->setText(0, store.folders().value(i));
        const qint64 seconds = store.lastTimes().value(i).secsTo(now);
        // Rounds to the nearest minute: 89 seconds give 1, 90 seconds give 2.
        const auto minutes = static_cast<qint32>(qRound64(static_cast<double>(seconds) / 60.0));
        const qint32 figures[] = {
            store.quantities().value(i), minutes,
            waitingItems(app.settings().fTxFolderItems, store.folders().value(i))};
        for (int column = 1; column <= 3; ++column) {
            row->setText(column, Addspacepadding(figures[column - 1]));
            row->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
        }
        listBox1_->sortItems(sortColumn, sortOrder);
    }
}

bool statistiques::_ResetStat_Action() {
    if (!app_.isNull()) {
        app_->statistics().clear();
    }
    ReloadValues();
    return false;
}

QString statistiques::Addspacepadding(qint32 value) {
    // The list compares its cells as text, and the padding makes that agree with numeric order: "
    // 9" sorts before "   12", whereas "9" would sort after "12". This holds for non-negative
    // values of up to five digits.
    return QString::number(value).rightJustified(kPaddedWidth, QLatin1Char(' '));
}

int statistiques::waitingItems(const QString& emissionFolder, const QString& subFolderName) {
    // Without the name check, ".." would count the items of the folder above the emission folder.
    if (emissionFolder.isEmpty() || !isPlainName(subFolderName)) return 0;
    const QString folder = emissionFolder + QLatin1Char('/') + subFolderName;
    if (!QFileInfo(folder).isDir()) return 0;
    int waiting = 0;
    for (const QFileInfo& item : FolderListing::sorted(folder))
        if (item.fileName() != QLatin1String(".DS_Store")) ++waiting;
    return waiting;
}
