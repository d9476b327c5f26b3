/*
 * Tests the copying layer under the export without a window. makeExportFile turns a backup folder,
 * a stored key and a tree path into a TExportFile, returns nothing when the key has no copy, and
 * throws when the path leaves the export folder. CopyExportFiles copies a list in order and throws
 * Error at the first failing entry, while CopyExportFilesWithProgress goes on past unwritable
 * files and reports TExportProgress through a callback whose false return cancels. exportReport
 * turns the counts and skips into message text and details, and no scenario may leave a
 * .ferrowick-part file behind.
 */
#include "app/ExportFiles.h"
#include "util/Error.h"
#include "util/FileCopy.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestExportFiles : public QObject
{
    Q_OBJECT
private slots:
    void entryForStoredCopy();
    void pathsLeavingTheFolderAreRefused_data();
    void pathsLeavingTheFolderAreRefused();
    void copiesCreatingFoldersAndReplacing();
    void failureStopsAtTheEntry();
    void unwritableFilesAreSkippedWithTheirReason();
    void progressCountsFilesAndBytes();
    void cancelKeepsWhatIsDone_data();
    void cancelKeepsWhatIsDone();
    void manyFilesStopInOrder_data();
    void manyFilesStopInOrder();
    void insideFolder_data();
    void insideFolder();
};

namespace {

// Creates missing parent folders first; a failed open records a failure through QVERIFY, which
// returns from this helper only, not from the calling test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as "<missing>", so tests compare an absent file against
    // that text.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QByteArray digest(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // A failed open or a failed read both give "<missing>", which never equals a real SHA-1
    // result.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return "<missing>";
    return hash.result();
}

// A file over two copy chunks, mostly a hole, with marks at both ends: an offset gone wrong
// between chunks shows in its digest.
qint64 writeBigFile(const QString& path)
{
    // Two full chunks plus 1000 bytes, so the copy crosses at least two chunk boundaries and takes
    // at least three chunks.
    const qint64 size = 2 * kCopyChunk + 1000;
    QFile file(path);
    // "head" sits at offset 0 and "tail" at size - 4; resize fills the gap with zeros, so a chunk
    // copied to the wrong offset moves a mark and changes the digest.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write("head") != 4 ||
        !file.resize(size) || !file.seek(size - 4) || file.write("tail") != 4)
        return -1;
    return size;
}

QStringList partialFiles(const QString& folder)
{
    QStringList found;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String(".ferrowick-part")))
            found << path;
    }
    return found;
}

} // namespace

// Found by QCOMPARE through the type's namespace.
bool operator==(const TExportProgress& a, const TExportProgress& b)
{
    return a.filesDone == b.filesDone && a.files == b.files && a.bytesDone == b.bytesDone &&
           a.bytes == b.bytes;
}

// QTest calls this to print a mismatching progress value and frees the qstrdup copy itself.
char* toString(const TExportProgress& p)
{
    return qstrdup(QByteArray("files %1 of %2, bytes %3 of %4")
                       .replace("%1", QByteArray::number(p.filesDone))
                       .replace("%2", QByteArray::number(p.files))
                       .replace("%3", QByteArray::number(p.bytesDone))
                       .replace("%4", QByteArray::number(p.bytes))
                       .constData());
}

void TestExportFiles::entryForStoredCopy()
{
    QTemporaryDir backup;
    const QString flatKey = QStringLiteral("aa11");
    const QString splitKey = QStringLiteral("bb22");
    // One copy lies at the backup root, the other under a folder named by its key's first two
    // characters; makeExportFile must find both.
    writeFile(backup.filePath(flatKey), "flat");
    writeFile(backup.filePath("bb/" + splitKey), "split");
    // The export path ends in a separator, and dstFile is it followed by the tree path.
    const QString exportPath = QStringLiteral("/tmp/out/");

    auto flat = makeExportFile(backup.path(), flatKey, exportPath, "Library/SMS/sms.db");
    QVERIFY(flat);
    QCOMPARE(flat->srcFile, backup.filePath(flatKey));
    QCOMPARE(flat->dstFile, QStringLiteral("/tmp/out/Library/SMS/sms.db"));
    // No parentFolder is set for this entry.
    QVERIFY(flat->parentFolder.isEmpty());

    auto split = makeExportFile(backup.path(), splitKey, exportPath, "Applications/app1/a.db");
    QVERIFY(split);
    QCOMPARE(split->srcFile, backup.filePath("bb/" + splitKey));
    QCOMPARE(split->dstFile, QStringLiteral("/tmp/out/Applications/app1/a.db"));

    // A key with no stored copy gives an empty result, not an exception.
    QVERIFY(!makeExportFile(backup.path(), QStringLiteral("cc33"), exportPath, "x/y.txt"));
}

void TestExportFiles::pathsLeavingTheFolderAreRefused_data()
{
    QTest::addColumn<QString>("treePath");
    QTest::addColumn<bool>("refused");
    // Only a path that climbs above the export folder is refused: "a/../b.txt" stays inside, while
    // "../b.txt" and "a/../../etc/b.txt" leave it; empty components and a leading separator stay
    // inside.
    QTest::newRow("plain") << "a/b.txt" << false;
    QTest::newRow("empty components") << "a//b.txt" << false;
    QTest::newRow("leading separator") << "/b.txt" << false;
    QTest::newRow("dot-dot within") << "a/../b.txt" << false;
    QTest::newRow("dot-dot out") << "../b.txt" << true;
    QTest::newRow("dot-dot out deeper") << "a/../../etc/b.txt" << true;
}

void TestExportFiles::pathsLeavingTheFolderAreRefused()
{
    QFETCH(QString, treePath);
    QFETCH(bool, refused);
    QTemporaryDir backup;
    writeFile(backup.filePath("k1"), "x");
    QTemporaryDir out;
    const QString exportPath = out.path() + '/';
    if (refused)
        QVERIFY_THROWS_EXCEPTION(Error, makeExportFile(backup.path(), "k1", exportPath, treePath));
    else
        QVERIFY(makeExportFile(backup.path(), "k1", exportPath, treePath));
}

void TestExportFiles::copiesCreatingFoldersAndReplacing()
{
    QTemporaryDir src;
    QTemporaryDir out;
    writeFile(src.filePath("one"), "first");
    writeFile(src.filePath("two"), "second");
    // The empty braces leave parentFolder empty.
    const std::vector<TExportFile> list = {
        {src.filePath("one"), out.filePath("Library/SMS/sms.db"), {}},
        {src.filePath("two"), out.filePath("Applications/app1/Documents/a.db"), {}}};
    CopyExportFiles(list);
    QCOMPARE(readFile(out.filePath("Library/SMS/sms.db")), QByteArray("first"));
    QCOMPARE(readFile(out.filePath("Applications/app1/Documents/a.db")), QByteArray("second"));

    // The destination is changed and the source rewritten, so the second run must replace an
    // existing file rather than keep it.
    writeFile(out.filePath("Library/SMS/sms.db"), "changed since");
    writeFile(src.filePath("one"), "new content");
    CopyExportFiles(list);
    QCOMPARE(readFile(out.filePath("Library/SMS/sms.db")), QByteArray("new content"));
    // Replacing leaves no other file, partial or renamed, beside the destination.
    QCOMPARE(QDir(out.filePath("Library/SMS")).entryList(QDir::Files), QStringList{"sms.db"});
}

void TestExportFiles::failureStopsAtTheEntry()
{
    QTemporaryDir src;
    QTemporaryDir out;
    writeFile(src.filePath("one"), "first");
    writeFile(src.filePath("three"), "third");
    writeFile(out.filePath("b/two.txt"), "earlier export");
    // The middle source does not exist: entries go in list order, so the first is copied, the
    // second throws and the third is never reached.
    const std::vector<TExportFile> list = {
        {src.filePath("one"), out.filePath("a/one.txt"), {}},
        {src.filePath("gone"), out.filePath("b/two.txt"), {}},
        {src.filePath("three"), out.filePath("c/three.txt"), {}}};
    try {
        CopyExportFiles(list);
        QFAIL("a missing source must fail the export");
    } catch (const Error& e) {
        // The error names the missing source path.
        QVERIFY2(e.message().contains(src.filePath("gone")), qPrintable(e.message()));
    }
    QCOMPARE(readFile(out.filePath("a/one.txt")), QByteArray("first"));
    // The file of an earlier export is not lost to the failed copy.
    QCOMPARE(readFile(out.filePath("b/two.txt")), QByteArray("earlier export"));
    QVERIFY(!QFile::exists(out.filePath("c/three.txt")));
    // The failed copy left nothing beside the earlier file in b.
    QCOMPARE(QDir(out.filePath("b")).entryList(QDir::Files), QStringList{"two.txt"});
}

// The export of the main window goes on past a file it cannot write and names it, whatever
// kept it from being written.
void TestExportFiles::unwritableFilesAreSkippedWithTheirReason()
{
    QTemporaryDir src;
    QTemporaryDir out;
    writeFile(src.filePath("one"), "first");
    writeFile(src.filePath("two"), "second");
    // A plain file named "taken" blocks creating the folder taken/ for a later entry.
    writeFile(out.filePath("taken"), "a file where a folder is needed");
    // A name with a NUL in it, which no file can be created under.
    const QString nul = out.filePath("x") + QChar(0) + QStringLiteral("y.txt");
    // Two writable entries around three that fail for different reasons: a missing source, a file
    // where a folder is needed, and the NUL name.
    const std::vector<TExportFile> list = {
        {src.filePath("one"), out.filePath("a/one.txt"), {}},
        {src.filePath("gone"), out.filePath("b/gone.txt"), {}},
        {src.filePath("one"), out.filePath("taken/one.txt"), {}},
        {src.filePath("one"), nul, {}},
        {src.filePath("two"), out.filePath("a/two.txt"), {}}};
    const TExportOutcome outcome =
        CopyExportFilesWithProgress(list, nullptr, [](const TExportProgress&) { return true; });
    QCOMPARE(outcome.exported, 2);
    QCOMPARE(outcome.skipped, 3);
    QVERIFY(!outcome.cancelled);
    QCOMPARE(readFile(out.filePath("a/one.txt")), QByteArray("first"));
    QCOMPARE(readFile(out.filePath("a/two.txt")), QByteArray("second"));
    // Nothing is created under the part of the name before the NUL.
    QCOMPARE(readFile(out.filePath("x")), QByteArray("<missing>"));
    QCOMPARE(readFile(out.filePath("taken")), QByteArray("a file where a folder is needed"));
    QCOMPARE(partialFiles(out.path()), QStringList());
    QCOMPARE(int(outcome.skips.size()), 3);
    for (const TExportSkip& skip : outcome.skips) {
        // All three failures share the reason srNotWritten, and each carries a non-empty detail.
        QCOMPARE(skip.reason, TSkipReason::srNotWritten);
        QVERIFY2(!skip.detail.isEmpty(), qPrintable(skip.path));
    }
    // Skips keep list order and name the destination, not the source.
    QCOMPARE(outcome.skips[0].path, out.filePath("b/gone.txt"));
    QCOMPARE(outcome.skips[1].path, out.filePath("taken/one.txt"));

    // The message names how many were not written, and each of them in the details.
    const TExportReport report = exportReport(5, 2, outcome.skips, out.path() + '/');
    QVERIFY2(report.text.startsWith("2 of 5 checked files were exported; 3 were not:\n"
                                    "3 that could not be written\n"),
             qPrintable(report.text));
    QVERIFY2(report.details.startsWith("b/gone.txt: could not be written ("),
             qPrintable(report.details));
    // Three detail lines joined by two newlines, with none after the last.
    QCOMPARE(report.details.count('\n'), 2);
    // With nothing skipped the text is the plain success message.
    QCOMPARE(exportReport(2, 2, {}, out.path() + '/').text, QStringLiteral("Export Files sucessfully"));
}

void TestExportFiles::progressCountsFilesAndBytes()
{
    QTemporaryDir src;
    QTemporaryDir out;
    writeFile(src.filePath("one"), "one");
    const qint64 big = writeBigFile(src.filePath("big"));
    QVERIFY(big > 0);
    writeFile(src.filePath("three"), "third file");
    const std::vector<TExportFile> list = {{src.filePath("one"), out.filePath("a/one.txt"), {}},
                                           {src.filePath("big"), out.filePath("b/big.bin"), {}},
                                           {src.filePath("three"), out.filePath("a/three.txt"), {}}};
    // "one" is 3 bytes and "third file" 10, so total is 13 plus the big file's size.
    const qint64 total = 3 + big + 10;
    std::vector<TExportProgress> reports;
    const TExportOutcome outcome = CopyExportFilesWithProgress(
        list, nullptr, [&reports](const TExportProgress& p) {
            reports.push_back(p);
            return true;
        });
    QCOMPARE(outcome.exported, 3);
    QCOMPARE(outcome.skipped, 0);
    QVERIFY(!outcome.cancelled);
    QCOMPARE(digest(out.filePath("b/big.bin")), digest(src.filePath("big")));
    QCOMPARE(readFile(out.filePath("a/three.txt")), QByteArray("third file"));

    // At least the opening report, the closing one and two inside the big file.
    QVERIFY(reports.size() >= 4);
    // The opening report comes before any copying, with both totals already known.
    QCOMPARE(reports.front(), (TExportProgress{0, 3, 0, total}));
    QCOMPARE(reports.back(), (TExportProgress{3, 3, total, total}));
    int withinBig = 0;
    for (size_t i = 1; i < reports.size(); ++i) {
        QVERIFY(reports[i].bytesDone >= reports[i - 1].bytesDone);
        QVERIFY(reports[i].filesDone >= reports[i - 1].filesDone);
        QVERIFY(reports[i].bytesDone <= total);
        // A report made while the big file is being copied: the first file done, and bytes
        // strictly between its 3 bytes and the end of the big file.
        if (reports[i].filesDone == 1 && reports[i].bytesDone > 3 && reports[i].bytesDone < 3 + big)
            ++withinBig;
    }
    // The big file reports each chunk, not only its end.
    QVERIFY2(withinBig >= 2, qPrintable(QString::number(withinBig)));
}

void TestExportFiles::cancelKeepsWhatIsDone_data()
{
    // The export is cancelled at the first report that matches; big.bin is the second file.
    QTest::addColumn<int>("cancelFiles"); // files done at the report that cancels
    QTest::addColumn<bool>("withinFile"); // the report is one of the big file's chunks
    QTest::addColumn<int>("exported");
    QTest::addColumn<bool>("cancelled");
    // Traces: row 2 cancels at the first chunk of big.bin, so only a/one.txt exists and b/big.bin
    // keeps "earlier export"; row 4 cancels at the closing report with all three done, which does
    // not count as cancelled.
    QTest::newRow("before the first file") << 0 << false << 0 << true;
    QTest::newRow("within the big file") << 1 << true << 1 << true;
    QTest::newRow("after the big file") << 2 << false << 2 << true;
    QTest::newRow("after the last file") << 3 << false << 3 << false;
}

void TestExportFiles::cancelKeepsWhatIsDone()
{
    QFETCH(int, cancelFiles);
    QFETCH(bool, withinFile);
    QFETCH(int, exported);
    QFETCH(bool, cancelled);
    QTemporaryDir src;
    QTemporaryDir out;
    writeFile(src.filePath("one"), "one");
    const qint64 big = writeBigFile(src.filePath("big"));
    QVERIFY(big > 0);
    writeFile(src.filePath("three"), "third file");
    // An earlier export at big.bin's place, which a copy cut short must leave whole.
    writeFile(out.filePath("b/big.bin"), "earlier export");
    const std::vector<TExportFile> list = {{src.filePath("one"), out.filePath("a/one.txt"), {}},
                                           {src.filePath("big"), out.filePath("b/big.bin"), {}},
                                           {src.filePath("three"), out.filePath("c/three.txt"), {}}};
    bool first = true;
    const TExportOutcome outcome =
        CopyExportFilesWithProgress(list, nullptr, [&](const TExportProgress& p) {
            // A chunk report is one after the first whose bytes lie strictly inside the big file.
            const bool chunk = !first && p.bytesDone > 3 && p.bytesDone < 3 + big;
            first = false;
            // Returns false, which cancels, only at a report matching both the row's files-done
            // count and its chunk flag.
            return !(p.filesDone == cancelFiles && chunk == withinFile);
        });
    QCOMPARE(outcome.exported, exported);
    QCOMPARE(outcome.cancelled, cancelled);
    QCOMPARE(readFile(out.filePath("a/one.txt")),
             exported >= 1 ? QByteArray("one") : QByteArray("<missing>"));
    // A file cut short leaves no trace: the earlier export's file at its place stays whole.
    if (exported >= 2)
        QCOMPARE(digest(out.filePath("b/big.bin")), digest(src.filePath("big")));
    else
        QCOMPARE(readFile(out.filePath("b/big.bin")), QByteArray("earlier export"));
    // three.txt exists only when every file was done.
    QCOMPARE(QFile::exists(out.filePath("c/three.txt")), exported == 3);
    QCOMPARE(partialFiles(out.path()), QStringList());
}

void TestExportFiles::manyFilesStopInOrder_data()
{
    // Files are copied ahead of their naming: whatever stops the export at one file, no file
    // after it may show, and no partial copy anywhere.
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<bool>("byFailure"); // an unreadable source, else Cancel after stopAt files
    QTest::newRow("cancel early") << 3 << false;
    QTest::newRow("cancel late") << 57 << false;
    QTest::newRow("failure early") << 2 << true;
    QTest::newRow("failure late") << 41 << true;
}

void TestExportFiles::manyFilesStopInOrder()
{
    QFETCH(int, stopAt);
    QFETCH(bool, byFailure);
    QTemporaryDir src;
    QTemporaryDir out;
    // 64 files spread over folders d0 to d6 by i / 10, so stops fall in different folders.
    const int files = 64;
    std::vector<TExportFile> list;
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("f%1").arg(i);
        // In the failure rows the source at stopAt is never written, so its copy fails.
        if (!(byFailure && i == stopAt))
            writeFile(src.filePath(name), name.toLatin1());
        list.push_back(
            {src.filePath(name), out.filePath(QStringLiteral("d%1/%2.txt").arg(i / 10).arg(name)), {}});
    }
    int exported = 0;
    if (byFailure) {
        try {
            // Throws at entry stopAt; the stopAt files before it are already copied.
            CopyExportFiles(list);
            QFAIL("a missing source did not stop the copy");
        } catch (const Error& e) {
            QVERIFY2(e.message().contains(list[size_t(stopAt)].srcFile), qPrintable(e.message()));
        }
        exported = stopAt;
        // The export of the main window goes on past it, in order.
        QTemporaryDir again;
        // The same list, pointed at a fresh folder, goes through the progress variant, which must
        // skip only the entry at stopAt.
        for (TExportFile& file : list)
            file.dstFile.replace(out.path(), again.path());
        const TExportOutcome outcome =
            CopyExportFilesWithProgress(list, nullptr, [](const TExportProgress&) { return true; });
        // 63 exported with the single skip naming stopAt's destination, now inside again.
        QCOMPARE(outcome.exported, files - 1);
        QCOMPARE(int(outcome.skips.size()), 1);
        QCOMPARE(outcome.skips[0].path, list[size_t(stopAt)].dstFile);
    } else {
        int lastDone = -1;
        bool ordered = true;
        const TExportOutcome outcome =
            CopyExportFilesWithProgress(list, nullptr, [&](const TExportProgress& p) {
                // filesDone must never go down from one report to the next.
                ordered = ordered && p.filesDone >= lastDone;
                lastDone = p.filesDone;
                // The first report with stopAt files done cancels, so exactly stopAt files are
                // exported.
                return p.filesDone < stopAt;
            });
        QVERIFY(ordered);
        QVERIFY(outcome.cancelled);
        QCOMPARE(outcome.exported, stopAt);
        exported = stopAt;
    }
    // Every file before the stop is whole and none after it exists, whichever way the export
    // stopped.
    for (int i = 0; i < files; ++i) {
        const QString target = out.filePath(QStringLiteral("d%1/f%2.txt").arg(i / 10).arg(i));
        QCOMPARE(readFile(target),
                 i < exported ? QStringLiteral("f%1").arg(i).toLatin1() : QByteArray("<missing>"));
    }
    QCOMPARE(partialFiles(out.path()), QStringList());
}

void TestExportFiles::insideFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("inside");
    // A trailing separator on either side makes no difference.
    QTest::newRow("same") << "/a/b"
                          << "/a/b" << true;
    QTest::newRow("same with separator") << "/a/b/"
                                         << "/a/b" << true;
    QTest::newRow("below") << "/a/b/c"
                           << "/a/b/" << true;
    QTest::newRow("sibling with common prefix") << "/a/bc"
                                                << "/a/b" << false;
    QTest::newRow("above") << "/a"
                           << "/a/b" << false;
    // A path whose ".." leads out to /a/c is not inside /a/b, though its text starts with it.
    QTest::newRow("dot-dot") << "/a/b/../c"
                             << "/a/b" << false;
}

void TestExportFiles::insideFolder()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(bool, inside);
    QCOMPARE(isInsideFolder(path, folder), inside);
}

QTEST_GUILESS_MAIN(TestExportFiles)
#include "tst_exportfiles.moc"
