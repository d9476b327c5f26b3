// Times the table window on a message database of 100,000 messages: from creation until the
// window is on screen with every row loaded, and the CSV export. Runs offscreen by default.
#include "PhoneDatabases.h"
#include "app/DmGlobal.h"
#include "tables/FormSQL.h"
#include "tables/PersonalDataQueries.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTableView>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Takes v by value, so sorting leaves the caller's vector as it was. For an even count it returns
// the upper of the two middle values: {3,1,4,2} sorts to {1,2,3,4}, and index 2 gives 3. An empty
// vector would index past its end; main fills each vector with one value per run.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    // Only an unset or empty QT_QPA_PLATFORM becomes offscreen, so a platform the caller chose is
    // kept. It has to be set before the QApplication below is built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // An optional first argument sets the message count; toInt gives 0 for text that is not a
    // number.
    const int messages = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    const int runs = 5;

    QTemporaryDir dir;
    const QString db = QDir(dir.path()).filePath(QStringLiteral("sms.db"));
    {
        // The file is closed at the end of this block, so the form reads a fully written database.
        QFile file(db);
        if (!file.open(QIODevice::WriteOnly) || file.write(PhoneDatabases::sms(messages)) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(db));
            return 1;
        }
    }
    const QString csv = QDir(dir.path()).filePath(QStringLiteral("export.csv"));

    TdmGlobal dm;
    const QStringList statements = smsStatements();
    std::vector<double> showTimes;
    std::vector<double> saveTimes;
    std::vector<double> sortTextTimes;
    std::vector<double> sortDateTimes;
    int rows = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        TFormSQL form(dm, db, statements);
        form.initGUI();
        form.show();
        // Polls in 5 ms slices until the window has a native handle and is exposed, because show()
        // alone does not put it on screen yet.
        while (!form.windowHandle() || !form.windowHandle()->isExposed())
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        // repaint() paints at once instead of scheduling a paint, so the time includes drawing the
        // first visible rows.
        form.lvSQL->viewport()->repaint(); // the first screen of rows drawn
        showTimes.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Taken on every run; the printed row count is the last run's.
        rows = form.lvSQL->model()->rowCount();

        timer.restart();
        form.saveCsv(csv);
        saveTimes.push_back(double(timer.nsecsElapsed()) / 1e6);

        // As a click on a header does: the text column, then the dates the other way.
        timer.restart();
        form.lvSQL->sortByColumn(2, Qt::AscendingOrder);
        form.lvSQL->viewport()->repaint();
        sortTextTimes.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        form.lvSQL->sortByColumn(0, Qt::DescendingOrder);
        form.lvSQL->viewport()->repaint();
        sortDateTimes.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Each run builds a new form inside the loop body, so no run reuses the previous window or
        // its model.
        form.close();
    }
    std::printf("table window, %d rows (%d messages + fixed ones), %d runs\n", rows, messages,
                runs);
    std::printf("  shown with every row loaded: median %.0f ms, best %.0f ms\n", median(showTimes),
                *std::min_element(showTimes.begin(), showTimes.end()));
    // The size is read from the export file, which every run overwrites, so it is the last run's
    // CSV.
    std::printf("  saved as CSV (%.1f MB):        median %.0f ms, best %.0f ms\n",
                double(QFileInfo(csv).size()) / 1e6, median(saveTimes),
                *std::min_element(saveTimes.begin(), saveTimes.end()));
    std::printf("  sorted by its text column:   median %.0f ms, best %.0f ms\n",
                median(sortTextTimes), *std::min_element(sortTextTimes.begin(), sortTextTimes.end()));
    std::printf("  sorted by date, newest first: median %.0f ms, best %.0f ms\n",
                median(sortDateTimes), *std::min_element(sortDateTimes.begin(), sortDateTimes.end()));
    return 0;
}
