// Writes the seed corpus of every fuzz target into FOLDER/<target>/, from the project's own
// sample-backup generator (and the real keybag beside the clone, when it is there).
#include "AttributedBody.h"
#include "CurrentDatabases.h"
#include "CurrentPhotos.h"
#include "SampleBackup.h"
#include "SampleEncryption.h"
#include "WechatData.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <cstdio>

namespace {

// Writes one seed under FOLDER/target/, named by the SHA-1 hex of its bytes, so identical seeds
// share one file. A file that can't be opened is skipped without notice.
void seed(const QString& folder, const QString& target, const QByteArray& bytes)
{
    const QDir dir(QDir(folder).filePath(target));
    QDir().mkpath(dir.path());
    QFile out(dir.filePath(
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex())));
    if (out.open(QIODevice::WriteOnly))
        out.write(bytes);
}

// A file that is missing or can't be read gives an empty array, which seed still writes.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Builds a minimal sample backup with the given catalog form: filler entries, the SMS database
// file and one directory.
SampleBackup small(SampleBackup::Catalog catalog)
{
    SampleBackup b;
    b.catalog = catalog;
    b.addFiller(40, 3);
    b.addFile("HomeDomain", "Library/SMS/sms.db", "sms");
    b.addDirectory("HomeDomain", "Library");
    return b;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Exactly one argument, the output folder, is accepted; anything else exits with status 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir tmp;
    int n = 0;
    // Eight backups in all (plain or encrypted × Mbdb or Db × XML or binary Info.plist). n gives
    // each its own temporary folder and, for encrypted ones, a different last SampleEncryption
    // value.
    for (bool encrypted : {false, true}) {
        for (auto catalog : {SampleBackup::Catalog::Mbdb, SampleBackup::Catalog::Db}) {
            for (auto form : {SampleBackup::InfoForm::Xml, SampleBackup::InfoForm::Binary}) {
                SampleBackup b = small(catalog);
                b.infoForm = form;
                if (encrypted)
                    b.encryption = SampleEncryption{"pw", 1, 1, quint32(n)};
                const QString folder = tmp.filePath(QString::number(n++));
                b.write(folder);
                const QDir dir(folder);
                seed(out, "plist", readFile(dir.filePath("Info.plist")));
                if (encrypted)
                    seed(out, "plist", readFile(dir.filePath("Manifest.plist")));
                // An Mbdb backup contributes only its Manifest.mbdb; the Db-only steps below are
                // skipped.
                if (catalog == SampleBackup::Catalog::Mbdb) {
                    seed(out, "mbdb", readFile(dir.filePath("Manifest.mbdb")));
                    continue;
                }
                // Only the two unencrypted Db backups have their Manifest.db queried.
                if (encrypted)
                    continue;
                // Every pass reuses the connection name "seeds". The handle must be closed and
                // released before removeDatabase, or Qt reports the connection as still in use.
                QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "seeds");
                db.setDatabaseName(dir.filePath("Manifest.db"));
                if (db.open()) {
                    QSqlQuery q(db);
                    // Takes at most 12 'file' blobs per backup as mbfile seeds.
                    q.exec("select file from Files limit 12");
                    while (q.next())
                        seed(out, "mbfile", q.value(0).toByteArray());
                }
                db.close();
                db = QSqlDatabase();
                QSqlDatabase::removeDatabase("seeds");
            }
        }
    }
    // One generated keybag in each form, modern and not.
    for (bool modern : {false, true})
        seed(out, "keybag", SampleKeys(SampleEncryption{"pw", 1, 1, 9}, modern).keybag());
    // The real keybag beside the clone; when it is absent, an empty seed is written instead.
    seed(out, "keybag",
         readFile(
             QStringLiteral(FERROWICK_SOURCE_DIR "/../shared/real-data/keybags/keybag-zeros.bin")));
    for (const char* payload :
         {"<msg><voicemsg voicelength=\"2400\" length=\"3000\"/></msg>",
          "<msg><appmsg><title>Trip report</title><des>Ten days</des>"
          "<url>https://example.com/trip</url></appmsg></msg>",
          "<msg><appmsg><title>Where I am</title><type>17</type></appmsg></msg>",
          "<voipmsg><duration>3725</duration></voipmsg>",
          "wxid_abc:\n<msg><voicemsg voicelength=\"1499\"/></msg>"})
        seed(out, "chatpayload", QByteArray(payload));
    // Short ASCII text, 200 CJK characters, and an object-replacement character followed by text.
    for (const QString& text : {QStringLiteral("hi"), QString(200, QChar(0x4F60)),
                                QStringLiteral("\uFFFC photo")})
        seed(out, "typedstream", attributedBodyFor(text));
    seed(out, "contactremark", wechat::contactRemark(QStringLiteral("Grace"), QStringLiteral("g"),
                                                     QStringLiteral("Gracie")));
    seed(out, "contactremark", wechat::contactRemark({}, QStringLiteral("ivy_88"), {}));
    for (const char* card :
         {"BEGIN:VCARD\r\nVERSION:3.0\r\nN:Mustermann;Erika;;;\r\nFN:Erika Mustermann\r\n"
          "item1.TEL;type=CELL;waid=491701234567:+49 170\r\n  1234567\r\nEND:VCARD\r\n",
          "BEGIN:VCARD\nFN;X-A=\"a:b\":A\\, B\nTEL:1\nEND:VCARD\nBEGIN:VCARD\nFN:Two\nEND:VCARD"})
        seed(out, "vcardcontact", QByteArray(card));
    // If the real-data folder is absent, entryList is empty and nothing more is seeded here.
    const QDir real(QStringLiteral(FERROWICK_SOURCE_DIR "/../shared/real-data/typedstream"));
    for (const QString& name : real.entryList({QStringLiteral("*.bin")}))
        seed(out, "typedstream", readFile(real.filePath(name)));
    for (const QString& text : {QStringLiteral("Shopping\nMilk"), CurrentDatabases::longNoteText()})
        seed(out, "notestore", CurrentDatabases::noteBody(text));
    // The real notes' bodies, plain and locked.
    {
        // The scope ensures this handle is destroyed before removeDatabase("notes") runs after the
        // block. The URI options open the database read-only and immutable.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "notes");
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY"));
        db.setDatabaseName(QStringLiteral("file:" FERROWICK_SOURCE_DIR
                                          "/../shared/real-data/notes-ios15/NoteStore.sqlite"
                                          "?mode=ro&immutable=1"));
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("SELECT ZDATA FROM ZICNOTEDATA WHERE ZDATA IS NOT NULL"));
            while (q.next())
                seed(out, "notestore", q.value(0).toByteArray());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("notes");
    // One recording with a title and one with an empty title, so both paths of the title reader
    // get a seed.
    seed(out, "mp4title", CurrentDatabases::titledRecording(0.2, 440, QStringLiteral("Idea")));
    seed(out, "mp4title", CurrentDatabases::titledRecording(0.2, 440, QString()));
    // Small HEIC files: a phone-like grid of tiles (turned, with a thumbnail), one image turned
    // and mirrored.
    seed(out, "heic",
         media::heicGridPicture(media::markedPicture(600, 520, QStringLiteral("seed")), 6, 64, 30));
    seed(out, "heic",
         media::heicPicture(media::markedPicture(96, 64, QStringLiteral("seed")), 5, 32, 30));
    // Individual write failures never change the exit status; only a wrong argument count does.
    return 0;
}
